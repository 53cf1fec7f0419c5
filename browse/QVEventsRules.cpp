/*
 * Works out, from values handed in, which earlier episodes are still unplayed, how a release date
 * reads and whether a title is on a suppression list. Played events and listed episodes are
 * reduced to the same text key, so finding the unplayed ones is a set lookup, and a key can be
 * split back into its numbers. The current time is a parameter too; only the list functions reach
 * stored state.
 */
#include "browse/QVEventsRules.h"

#include "browse/QVSettingsRules.h"
#include "core/DateQV.h"
#include "platform/foundation/UserDefaults.h"

#include <QCoreApplication>
#include <QSet>

namespace QVEventsRules {

namespace {

// Translations are looked up under this context, the class's name and not the namespace's; under
// another one the English text would come back.
QString localizedRuleText(const char* text) {
    return QCoreApplication::translate("QVEventsManager", text);
}

} // namespace

// Both numbers are narrowed to 32 bits first, so episode 4294967297 gives the same key as episode
// 1.
QString makeEpisodeKey(qint64 season, qint64 episode) {
    return QStringLiteral("%1:%2").arg(qint32(season)).arg(qint32(episode));
}

// A part that is not a number reads as 0: "1:x" sets season 1 and episode 0. Either pointer may be
// null.
void splitEpisodeKey(const QString& key, qint64* season, qint64* episode) {
    const QStringList parts = key.split(u':');
    if (parts.size() != 2)
        return;
    if (season)
        *season = parts.at(0).toLongLong();
    if (episode)
        *episode = parts.at(1).toLongLong();
}

QStringList unwatchedEpisodes(const QVTitleInfo& titleInfo, qint64 playedSeason, qint64 playedEpisode,
                              const QList<QVPlayEvent>& events, QVTitleInfo::Episode* current) {
    QSet<QString> played;
    // An event lacking a season or episode counts as 0 there, so one lacking both marks "0:0".
    for (const QVPlayEvent& event : events)
        if (event.played())
            played.insert(makeEpisodeKey(event.season().value_or(0), event.episode().value_or(0)));
    const QVTitleInfo::Episode found = titleInfo.episodeWithSeasonEpisode(playedSeason, playedEpisode);
    if (current)
        *current = found;
    QStringList kept;
    if (!found)
        return kept;
    for (const QVTitleInfo::Episode& earlier : titleInfo.episodesBeforeEpisode(found).value_or(QVTitleInfo::EpisodeList())) {
        const auto season = earlier ? earlier->season() : nullptr;
        if (!season)
            continue;
        // With 2:1 played now and 1:2 played before, an earlier list of 1:2, 1:1 keeps just "1:1".
        const QString key = makeEpisodeKey(season->number(), earlier->number());
        if (!played.contains(key))
            kept.append(key);
    }
    return kept;
}

QString newEpisodeMessage(const QDateTime& released, const QDateTime& now) {
    if (!released.isValid())
        return QString();
    const QString interval = DateQV::formattedAbsoluteTimeIntervalSinceNow(released, now);
    // Tested before the same-day case: at 12:00 an episode released at 11:00 today has aired, and
    // must not read as airing today.
    if (now.msecsTo(released) < 0)
        return localizedRuleText("Aired %1 ago.").arg(interval);
    if (DateQV::isInSameDayAsDate(released, now))
        return localizedRuleText("Airs today.");
    return localizedRuleText("Airs in %1.").arg(interval);
}

bool userDefaultsArrayContainsString(platform::UserDefaults& defaults, const QString& key, const QString& string) {
    if (string.isNull())
        return false;
    return QVSettingsRules::stringsOfList(defaults.objectForKey(key)).contains(string);
}

// Here the string comes before the key, the reverse of the lookup above; both are QString, so a
// swap would still compile.
bool addStringToUserDefaultsArray(platform::UserDefaults& defaults, const QString& string, const QString& key) {
    QStringList strings = QVSettingsRules::stringsOfList(defaults.objectForKey(key));
    if (strings.contains(string))
        return false;
    strings.append(string);
    defaults.setObject(key, strings);
    defaults.synchronize();
    return true;
}

QString notificationText(const QString& text) {
    return text.left(MaximumTextLength);
}

} // namespace QVEventsRules
