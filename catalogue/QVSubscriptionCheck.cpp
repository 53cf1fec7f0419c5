/*
 * Compares each subscribed title with its database row. Rows are first indexed by identifier;
 * decide() then reduces the subscriptions to one record per identifier and sorts them into titles
 * without a row and titles with a newer aired episode. Titles that are up to date appear in
 * neither list.
 */
#include "catalogue/QVSubscriptionCheck.h"

#include "catalogue/QVTitleInfoSeason.h"
#include "core/DictionaryQV.h"

using namespace Qt::StringLiterals;

namespace QVSubscriptionCheck {

QHash<QString, SeasonEpisode> rowsByIMDBID(const QList<QVariantMap>& rows) {
    QHash<QString, SeasonEpisode> indexed;
    // When two rows share an identifier, the later one replaces the earlier.
    for (const QVariantMap& row : rows) {
        const QString imdbID = row.value(u"imdb-id"_s).toString();
        if (!imdbID.isEmpty())
            indexed.insert(imdbID, {row.value(u"season"_s).toLongLong(), row.value(u"episode"_s).toLongLong()});
    }
    return indexed;
}

SeasonEpisode seasonEpisodeOf(const EpisodePtr& episode) {
    if (!episode)
        return {};
    const auto season = episode->season();
    return {season ? season->number() : 0, episode->number()};
}

namespace {

// A row whose episode is not in the record counts as outdated. A row at S02E04 with S02E05 last
// aired is new; a row at S02E05 is not.
bool hasNewEpisode(const QVTitleInfo& title, const SeasonEpisode& row, const EpisodePtr& lastAired) {
    const auto stored = title.episodeWithSeasonEpisode(row.season, row.episode);
    return !stored || title.episodeAirsBeforeEpisode(*stored, *lastAired);
}

} // namespace

Decision decide(const QList<TitlePtr>& subscriptions, const QHash<QString, SeasonEpisode>& rows,
                const QDateTime& now) {
    QHash<QString, TitlePtr> latest;
    QStringList order;
    for (const TitlePtr& title : subscriptions) {
        if (!title || title->imdbID().isEmpty())
            continue;
        // The first occurrence fixes the position in the result, while the last one supplies the
        // record.
        if (!latest.contains(title->imdbID()))
            order.append(title->imdbID());
        latest.insert(title->imdbID(), title);
    }
    Decision decision;
    for (const QString& imdbID : order) {
        const TitlePtr& title = latest[imdbID];
        const EpisodePtr lastAired = title->lastAiredEpisode(now);
        const auto row = rows.constFind(imdbID);
        if (row == rows.cend())
            decision.unknown.append({title, seasonEpisodeOf(lastAired)});
        else if (lastAired && hasNewEpisode(*title, *row, lastAired))
            decision.newEpisodes.append({title, lastAired});
    }
    return decision;
}

} // namespace QVSubscriptionCheck
