/*
 * Decides texts, visibility and enabled states for the downloads views from plain values. For an
 * active row, activeLook() first turns the record's state into a look, and hoverText() and
 * canPlay() then judge by that look, so the text and the click agree with what is drawn. The cloud
 * functions work from the working flag and the count alone.
 */
#include "torrents/views/QVDownloadsViewsRules.h"

#include "torrents/QVTraitsParser.h"

#include <QCoreApplication>

#include <cmath>

using namespace Qt::StringLiterals;

namespace QVDownloadsViewsRules {

namespace {
QString tr(const char* text) { return QCoreApplication::translate("QVDownloadsViews", text); }
} // namespace

QString offerTitle(const QString& episodeName, const std::optional<QString>& date) {
    QStringList parts;
    if (!episodeName.isEmpty())
        parts << episodeName;
    if (date && !date->isEmpty())
        parts << *date;
    return parts.join(u" \u00b7 "_s);
}

QList<QualityItem> qualityItems(const QList<qint64>& qualities) {
    QList<QualityItem> items;
    // Walking the codes rather than the offer's list fixes the order and drops duplicates: 3, 1, 3
    // gives the items 1 and 3.
    for (qint64 code = 1; code <= 3; ++code) {
        if (!qualities.contains(code))
            continue;
        if (const auto title = QVTraitsParser::stringWithQuality(code))
            items.append({code, *title});
    }
    return items;
}

int preferredQualityIndex(const QList<QualityItem>& items, const QVariant& preferred) {
    bool ok = false;
    const qint64 code = preferred.toLongLong(&ok);
    // A missing or non-numeric preference selects the first item; 0 is also returned for an empty
    // list, where it is no valid index.
    if (!ok)
        return 0;
    for (int i = 0; i < items.size(); ++i) {
        if (items[i].code == code)
            return i;
    }
    return 0;
}

std::optional<double> barProgress(float progress) {
    // NaN is tested first because every comparison with it is false: it would pass the next test
    // and come out of std::min unchanged.
    if (std::isnan(progress))
        return 0.0;
    if (progress < 0)
        return std::nullopt;
    return std::min(double(progress), 1.0);
}

ActiveLook activeLook(const RecordState& state) {
    ActiveLook look;
    if (!state.complete) {
        const auto value = barProgress(state.progress);
        // No value means an indeterminate bar, and the 0 stored as progress is then just a
        // placeholder.
        look.indeterminate = !value;
        look.progress = value.value_or(0);
        return look;
    }
    look.finished = true;
    look.stopAlpha = 0;
    look.barAlpha = 0;
    const bool succeeded = !state.failed;
    look.playAlpha = succeeded ? 0.6 : 0;
    look.playEnabled = succeeded;
    // A record that succeeded keeps reveal enabled even when its file is gone; canPlay() does
    // check the file.
    look.revealEnabled = succeeded || state.fileExists;
    look.progress = 1;
    return look;
}

QString hoverText(HoverTarget target, const ActiveLook& look, bool failed, const QString& progressText) {
    switch (target) {
    case HoverTarget::Stop:
        // Play lies over the stop button, so this target means play once that button is visible. A
        // failed finished record matches neither case and falls through to its progress text.
        if (look.playAlpha > 0)
            return tr("Play");
        if (!look.finished && !failed)
            return tr("Cancel");
        break;
    case HoverTarget::Reveal:
        if (look.revealEnabled)
            return tr("Show in Folder");
        break;
    case HoverTarget::Elsewhere:
        break;
    }
    return progressText;
}

bool canPlay(const ActiveLook& look, const RecordState& state) {
    return look.playAlpha > 0 && state.complete && !state.failed && state.fileExists;
}

QString cloudTooltip(bool working, qint64 count) {
    if (working)
        return tr("Searching...");
    // Singular and plural are two separate texts to translate, chosen by the count being exactly
    // 1.
    if (count > 0)
        return (count == 1 ? tr("%1 download available") : tr("%1 downloads available")).arg(count);
    return tr("No downloads available");
}

CloudMark cloudMark(bool working, qint64 count, bool showError) {
    if (working || count >= 1)
        return CloudMark::None;
    // Reached when idle with no downloads, so an error does not cover a search or a result.
    return showError ? CloudMark::Error : CloudMark::Refresh;
}

bool cloudShowsDownloads(bool working, qint64 count) { return !working && count != 0; }

} // namespace QVDownloadsViewsRules
