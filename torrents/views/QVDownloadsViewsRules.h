#pragma once
// The downloads views' rules as free functions: what a row or a button shows for a
// state, apart from painting. Pure; any thread.

#include <QList>
#include <QString>
#include <QVariant>

#include <optional>

namespace QVDownloadsViewsRules {

// -- Offers list --------------------------------------------------------------

// The offer's title line: the episode's name and its date, each when present, joined
// by " · "; "" for neither.
[[nodiscard]] QString offerTitle(const QString& episodeName, const std::optional<QString>& date);

struct QualityItem {
    qint64 code = 0;
    QString title;
};
// The quality pop-up's items: codes 1, 2 and 3 in this order, each the offer has;
// any other code is ignored.
[[nodiscard]] QList<QualityItem> qualityItems(const QList<qint64>& qualities);
// The item to select for the preferred quality: its index, or 0 (the first item
// stays selected) when no item has that code.
[[nodiscard]] int preferredQualityIndex(const QList<QualityItem>& items, const QVariant& preferred);

// -- Active downloads list -------------------------------------------------------

// What a record shows. A failed record is complete but has no file behind it, so it
// keeps the running look's hidden play button and offers reveal only when a file
// exists at its output path.
struct ActiveLook {
    bool finished = false;      // the buttons and the text line moved up, the bar hidden
    double stopAlpha = 1;
    double playAlpha = 0;
    bool playEnabled = false;
    double barAlpha = 1;
    bool revealEnabled = false;
    bool indeterminate = false; // the bar has no value
    double progress = 0;        // 0 to 1 when determinate
};
struct RecordState {
    bool complete = false;
    bool failed = false;
    bool fileExists = false;    // a file at the output path
    float progress = -1;
};
[[nodiscard]] ActiveLook activeLook(const RecordState& state);

// A record's progress for a bar: negative (unknown) gives nothing (indeterminate);
// NaN counts as 0 and a value above 1 as 1.
[[nodiscard]] std::optional<double> barProgress(float progress);

enum class HoverTarget { Stop, Reveal, Elsewhere };
// The text line while the pointer is over `target`: "Play" over a visible play
// button, "Cancel" over the stop button of a running record, "Show in Folder" over an
// enabled reveal button, else the record's progress text (its error when it failed).
[[nodiscard]] QString hoverText(HoverTarget target, const ActiveLook& look, bool failed, const QString& progressText);

// Whether a click on play (or Return) opens the file: the play button shows, the
// record is complete without error and its file exists.
[[nodiscard]] bool canPlay(const ActiveLook& look, const RecordState& state);

// -- Buttons ----------------------------------------------------------------------

// The cloud button's tooltip: "Searching..." while working, "%1 download available"
// or "%1 downloads available" for a positive count, else "No downloads available".
[[nodiscard]] QString cloudTooltip(bool working, qint64 count);

enum class CloudMark { None, Error, Refresh };
// What the cloud button draws at its bottom edge.
[[nodiscard]] CloudMark cloudMark(bool working, qint64 count, bool showError);
// Whether the cloud shows its download images (else the empty cloud).
[[nodiscard]] bool cloudShowsDownloads(bool working, qint64 count);

} // namespace QVDownloadsViewsRules
