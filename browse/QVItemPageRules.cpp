/*
 * Turns the page's data into values ready to draw or act on: rectangles, colours, lines of text
 * and the outcome of a click. The functions work from their arguments, with the current time
 * passed in as now. infoLines passes its three episode lines through episodeLine, which gives
 * nothing for a null episode.
 */
#include "browse/QVItemPageRules.h"

#include "browse/QVColorArt.h"
#include "catalogue/QVTitleInfo.h"
#include "catalogue/QVTitleInfoEpisode.h"
#include "core/ColorQV.h"
#include "core/ErrorQV.h"

#include <QCoreApplication>

#include <cmath>

namespace QVItemPageRules {

namespace {

int rounded(double value) {
    return static_cast<int>(std::lround(value));
}

// The context must stay equal to the one in the QT_TRANSLATE_NOOP marks below, or the marked texts
// would not be found in the translations.
QString tr(const char* text) {
    return QCoreApplication::translate("QVItemInfoView", text);
}

} // namespace

std::optional<ArtworkPlacement> artworkPlacement(QSize image, QSize bounds) {
    const int W = bounds.width();
    const int H = bounds.height();
    const int room = W - ArtworkLeftLimit;
    if (image.width() <= 0 || image.height() <= 0 || room <= 0 || H <= 0)
        return std::nullopt;
    const double w = image.width();
    const double h = image.height();
    // Width of the picture once scaled to the full page height: 800 x 400 on a height of 300 gives
    // 600. A very thin picture can round to 0 and is then not placed.
    const int d = rounded(w / h * H);
    if (d <= 0)
        return std::nullopt;
    if (d <= room)
        return ArtworkPlacement{QRect(std::max(ArtworkLeftLimit, W - d), 0, d, H), QRect(QPoint(0, 0), image)};
    // Source pixels per page pixel. On a 1000 x 400 page a 3000 x 800 picture would be 1500 wide
    // against 800 of room; s is 2, so 1600 x 800 source pixels are shown from x = 700.
    const double s = h / H;
    const int sourceWidth = rounded(room * s);
    const int sourceHeight = rounded(H * s);
    const int x = rounded((w - sourceWidth) * 0.5);
    return ArtworkPlacement{QRect(ArtworkLeftLimit, 0, room, H), QRect(x, 0, sourceWidth, sourceHeight)};
}

NavigationColors navigationColors(const QVColorArt* art, const QColor& windowBackground) {
    const auto either = [](const QColor& colour, const QColor& fallback) { return colour.isValid() ? colour : fallback; };
    if (!art)
        return {ColorQV::qvDarkTextPrimaryColor(), windowBackground, QColor(Qt::white)};
    return {either(art->primaryColor(), ColorQV::qvDarkTextPrimaryColor()),
            either(art->backgroundColor(), windowBackground), either(art->secondaryColor(), QColor(Qt::white))};
}

std::optional<QString> episodeLine(const QString& prefix, const std::shared_ptr<QVTitleInfoEpisode>& episode,
                                   const std::optional<QString>& suffix) {
    if (!episode)
        return std::nullopt;
    QString text = prefix + QStringLiteral(": ") + episode->name();
    if (suffix)
        text += QStringLiteral(" \u00b7 ") + *suffix;
    return text;
}

QList<InfoLine> infoLines(const QVTitleInfo& titleInfo, const std::shared_ptr<QVTitleInfoEpisode>& lastPlayed,
                          qint64 behind, const QDateTime& now) {
    QList<InfoLine> lines;
    if (const auto status = titleInfo.airTypeString(now); status && !status->isEmpty())
        lines.append({*status, true});
    const auto dated = [&](const char* prefix, const std::shared_ptr<QVTitleInfoEpisode>& episode) {
        const auto date = episode ? QVTitleInfo::stringFromEpisodeDate(episode->released(), now) : std::nullopt;
        if (const auto line = episodeLine(tr(prefix), episode, date))
            lines.append({*line, false});
    };
    dated(QT_TRANSLATE_NOOP("QVItemInfoView", "Next"), titleInfo.nextEpisode(now));
    dated(QT_TRANSLATE_NOOP("QVItemInfoView", "Previous"), titleInfo.lastAiredEpisode(now));
    const auto suffix = behind >= 1 ? std::optional(tr("%1 behind").arg(behind)) : std::nullopt;
    if (const auto line = episodeLine(tr("Last Watched"), lastPlayed, suffix))
        lines.append({*line, false});
    return lines;
}

// Moving both rectangles right by 3 cancels the left padding, so the badge starts at the origin's
// x. A 40 x 12 text at (10, 20) gets a 46 x 14 badge at (10, 19) and is drawn at (13, 20).
Badge badgeForText(QPoint origin, QSize textSize) {
    const QRect text = QRect(origin, textSize).translated(3, 0);
    return {QRect(origin, textSize).adjusted(-3, -1, 3, 1).translated(3, 0), text};
}

// Found downloads win over an error: the list stays reachable even when a search also failed.
DownloadsClick downloadsClick(qsizetype downloads, const std::optional<platform::Error>& error) {
    if (downloads > 0)
        return DownloadsClick::TogglePopover;
    if (!error)
        return DownloadsClick::Search;
    if (error->domain() == QVErrorDomain && error->code() == QVErrorCodeNoTorrentSearchSites)
        return DownloadsClick::OfferPreferences;
    return DownloadsClick::ShowError;
}

} // namespace QVItemPageRules
