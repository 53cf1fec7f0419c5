#pragma once
// The new-episode check's decision, without side effects: which subscriptions the
// database does not know yet (made elsewhere) and which titles aired an episode after
// the one last announced. The web API client applies the result. Pure; any thread.

#include "catalogue/QVTitleInfo.h"
#include "catalogue/QVTitleInfoEpisode.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QVariantMap>

namespace QVSubscriptionCheck {

using TitlePtr = std::shared_ptr<QVTitleInfo>;
using EpisodePtr = std::shared_ptr<QVTitleInfoEpisode>;

struct SeasonEpisode {
    qint64 season = 0;
    qint64 episode = 0;
    friend bool operator==(const SeasonEpisode&, const SeasonEpisode&) = default;
};

struct NewEpisode {
    TitlePtr title;
    EpisodePtr episode;
};

struct Decision {
    // Subscriptions without a row: each gets a row at `row` and a did-change, no announcement.
    struct Unknown {
        TitlePtr title;
        SeasonEpisode row;
    };
    QList<Unknown> unknown;
    // Titles whose last aired episode comes after their row.
    QList<NewEpisode> newEpisodes;
};

// The database rows ("imdb-id", "season", "episode") by identifier; rows without one are dropped.
[[nodiscard]] QHash<QString, SeasonEpisode> rowsByIMDBID(const QList<QVariantMap>& rows);
// The season and number of an episode; 0 and 0 for none.
[[nodiscard]] SeasonEpisode seasonEpisodeOf(const EpisodePtr& episode);
// Titles without an identifier are passed over; a title listed twice counts once (the last).
[[nodiscard]] Decision decide(const QList<TitlePtr>& subscriptions, const QHash<QString, SeasonEpisode>& rows,
                              const QDateTime& now);

} // namespace QVSubscriptionCheck
