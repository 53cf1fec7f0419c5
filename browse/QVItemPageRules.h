#pragma once
// The item page's rules as free functions: where the artwork is drawn, which colours the
// navigation bar and controls take from the colour art, the lines of the information
// panel, and what a click on the downloads button does. Reentrant; no shared state.

#include "platform/foundation/Error.h"

#include <QColor>
#include <QDateTime>
#include <QList>
#include <QRect>
#include <QString>

#include <memory>
#include <optional>

class QVColorArt;
class QVTitleInfo;
class QVTitleInfoEpisode;

namespace QVItemPageRules {

// The picture never starts left of this x.
inline constexpr int ArtworkLeftLimit = 200;

// Where a picture of `image` pixels is drawn on a page of `bounds`, and which part of it.
struct ArtworkPlacement {
    QRect destination;
    QRect source;
    bool operator==(const ArtworkPlacement&) const = default;
};
// The picture hugs the right edge at full height; one too wide for the room right of
// x = 200 shows its centred part. Nothing for an empty picture or a page too small to
// hold one (narrower than 200 px or with no height).
[[nodiscard]] std::optional<ArtworkPlacement> artworkPlacement(QSize image, QSize bounds);

// The navigation bar's colours from the art; each missing colour takes its default.
struct NavigationColors {
    QColor text;
    QColor background;
    QColor separator;
    bool operator==(const NavigationColors&) const = default;
};
[[nodiscard]] NavigationColors navigationColors(const QVColorArt* art, const QColor& windowBackground);

// One line of the information panel; an inverted line is drawn as a badge.
struct InfoLine {
    QString text;
    bool inverse = false;
    bool operator==(const InfoLine&) const = default;
};
// The panel's lines, top to bottom: the air status, the next and the previous episode,
// and the last watched one with how many aired episodes came after it.
[[nodiscard]] QList<InfoLine> infoLines(const QVTitleInfo& titleInfo,
                                        const std::shared_ptr<QVTitleInfoEpisode>& lastPlayed, qint64 behind,
                                        const QDateTime& now = QDateTime::currentDateTime());
// "Next: Pilot · Tue Jan 5"; nothing without an episode.
[[nodiscard]] std::optional<QString> episodeLine(const QString& prefix,
                                                 const std::shared_ptr<QVTitleInfoEpisode>& episode,
                                                 const std::optional<QString>& suffix);

// The badge behind an inverted label whose text measures `textSize` at `origin`, and
// where its text then goes.
struct Badge {
    QRect badge;
    QRect text;
    bool operator==(const Badge&) const = default;
};
[[nodiscard]] Badge badgeForText(QPoint origin, QSize textSize);

// What a click on the downloads button does in the page's state.
enum class DownloadsClick {
    TogglePopover,    // downloads found: open the list, or close it when open
    Search,           // nothing found: search again
    OfferPreferences, // no torrent sites: the sheet that leads to the preferences
    ShowError,        // any other failure: the error alert
};
[[nodiscard]] DownloadsClick downloadsClick(qsizetype downloads, const std::optional<platform::Error>& error);

} // namespace QVItemPageRules
