/*
 * Keeps the episodes of one series in three containers that must change together: all episodes in
 * order of addition, the season numbers from highest to lowest, and each season's episodes from
 * lowest to highest. Display order is not stored. Section and row lookups go through
 * seasonForSection() and mirror an index according to the current settings. Additions and removals
 * update the containers first and then post a notification on the main thread.
 */
#include "catalogue/QVSeriesItem.h"

#include "catalogue/QVLocalizedText.h"
#include "catalogue/QVTitleInfo.h"
#include "core/QVSettingsManager.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/NotificationCenter.h"

#include <algorithm>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

// The value of a sorting setting that shows the oldest first.
constexpr qint64 OlderFirst = 1;

// An episode without numbers gets the lowest possible value, so it sorts ahead of numbered ones.
qint64 firstEpisodeNumber(const std::shared_ptr<QVEpisode>& episode) {
    const auto& numbers = episode->episodeNumbers();
    return numbers.isEmpty() ? std::numeric_limits<qint64>::min() : numbers.constFirst();
}

bool byFirstEpisode(const std::shared_ptr<QVEpisode>& a, const std::shared_ptr<QVEpisode>& b) {
    return firstEpisodeNumber(a) < firstEpisodeNumber(b);
}

} // namespace

QVSeriesItem::EpisodeList QVSeriesItem::episodesInAscendingOrder() const {
    EpisodeList episodes = m_episodes;
    // The sort starts from the order of addition and is stable, which is what keeps ties in that
    // order.
    std::stable_sort(episodes.begin(), episodes.end(), [](const auto& a, const auto& b) {
        if (a->season() != b->season())
            return a->season() < b->season();
        return byFirstEpisode(a, b);
    });
    return episodes;
}

QVSeriesItem::EpisodeList QVSeriesItem::episodesInDescendingOrder() const {
    EpisodeList episodes = episodesInAscendingOrder();
    // Reversing flips ties as well: of two equal episodes, the one added later comes first here.
    std::reverse(episodes.begin(), episodes.end());
    return episodes;
}

bool QVSeriesItem::settingIsOlderFirst(QLatin1StringView key) const {
    // Without an injected manager the shared one is read. Any value other than 1 means newest
    // first.
    const QVSettingsManager& settings = m_settings ? *m_settings : QVSettingsManager::sharedManager();
    return settings.integerForSetting(key) == OlderFirst;
}

std::optional<qint64> QVSeriesItem::seasonForSection(qint64 section) const {
    const qint64 count = m_seasonNumbers.size();
    if (section < 0 || section >= count)
        return std::nullopt;
    const bool olderFirst = settingIsOlderFirst(QVSettingsKey::SeasonSorting);
    // Seasons are stored highest first, so older first mirrors the index: with 3, 2, 1 stored,
    // section 0 is season 3 by default and 3 - 1 - 0 = 2, season 1, when older first.
    return m_seasonNumbers.at(olderFirst ? count - 1 - section : section);
}

qint64 QVSeriesItem::numberOfItemsInSection(qint64 section) const {
    const auto season = seasonForSection(section);
    return season ? m_episodesBySeason.value(*season).size() : 0;
}

std::shared_ptr<QVItem> QVSeriesItem::itemAtIndex(qint64 row, qint64 section) const {
    const auto season = seasonForSection(section);
    if (!season)
        return nullptr;
    const EpisodeList episodes = m_episodesBySeason.value(*season);
    const qint64 count = episodes.size();
    if (row < 0 || row >= count)
        return nullptr;
    const bool olderFirst = settingIsOlderFirst(QVSettingsKey::EpisodeSorting);
    // Episodes are stored lowest first, the opposite of seasons, so here the default is the
    // mirrored case: row 0 of 10 episodes reads index 9.
    return episodes.at(olderFirst ? row : count - 1 - row);
}

std::optional<QString> QVSeriesItem::titleForSection(qint64 section) const {
    const auto season = seasonForSection(section);
    if (!season)
        return std::nullopt;
    return QVLocalizedText::withObject(u"Season %@"_s, QString::number(*season));
}

std::optional<QString> QVSeriesItem::subtitleForSection(qint64 section) const {
    const auto season = seasonForSection(section);
    const auto info = titleInfo();
    const auto seasonInfo = season && info ? info->seasonWithSeason(*season) : nullptr;
    return seasonInfo ? seasonInfo->dateRangeString() : std::nullopt;
}

void QVSeriesItem::addEpisode(const std::shared_ptr<QVEpisode>& episode) {
    if (!episode)
        return;
    addEpisodeWhileBuilding(episode);
    const qint64 season = episode->season();
    // Positions are looked up after the insertion and refer to the stored order, not to the rows
    // itemAtIndex() shows.
    postNotificationNamed(QVTabularItemDidAddItemNotification, episode, m_seasonNumbers.indexOf(season),
                          m_episodesBySeason[season].indexOf(episode));
}

void QVSeriesItem::addEpisodeWhileBuilding(const std::shared_ptr<QVEpisode>& episode) {
    if (!episode)
        return;
    // The lock gives null unless a shared_ptr already owns the series, so episodes cannot be
    // linked from its constructor.
    episode->setSeries(weak_from_this().lock());
    m_episodes.append(episode);

    const qint64 season = episode->season();
    if (!m_seasonNumbers.contains(season)) {
        m_seasonNumbers.append(season);
        std::sort(m_seasonNumbers.begin(), m_seasonNumbers.end(), std::greater<>());
    }
    EpisodeList& seasonEpisodes = m_episodesBySeason[season];
    seasonEpisodes.append(episode);
    // Sorting after each append keeps the ascending order that itemAtIndex() relies on.
    std::stable_sort(seasonEpisodes.begin(), seasonEpisodes.end(), byFirstEpisode);
}

void QVSeriesItem::removeEpisode(const std::shared_ptr<QVEpisode>& episode) {
    if (!episode || !m_episodes.contains(episode))
        return;
    const qint64 season = episode->season();
    // Both positions are taken before anything is removed, because the notification reports where
    // the episode was. The early returns leave all containers untouched.
    const qsizetype seasonIndex = m_seasonNumbers.indexOf(season);
    const auto found = m_episodesBySeason.find(season);
    if (seasonIndex < 0 || found == m_episodesBySeason.end())
        return;
    const qsizetype episodeIndex = found->indexOf(episode);
    if (episodeIndex < 0)
        return;

    found->removeAt(episodeIndex);
    // A season that loses its last episode goes too, so no empty section remains.
    if (found->isEmpty()) {
        m_episodesBySeason.erase(found);
        m_seasonNumbers.removeAt(seasonIndex);
    }
    m_episodes.removeOne(episode);
    postNotificationNamed(QVTabularItemDidRemoveItemNotification, episode, seasonIndex, episodeIndex);
}

std::shared_ptr<QVEpisode> QVSeriesItem::episodeWithSeason(qint64 season,
                                                           const QList<qint64>& episodeNumbers) const {
    // The number lists must match exactly: a file holding episodes 1 and 2 is not found by asking
    // for 1 alone.
    const auto it = std::find_if(m_episodes.cbegin(), m_episodes.cend(), [&](const auto& episode) {
        return episode->season() == season && episode->episodeNumbers() == episodeNumbers;
    });
    return it == m_episodes.cend() ? nullptr : *it;
}

void QVSeriesItem::postNotificationNamed(const QString& name, const std::shared_ptr<QVEpisode>& episode,
                                         qint64 seasonIndex, qint64 episodeIndex) const {
    const void* sender = this;
    // The item is stored as a QVItem pointer, so observers must extract that type, not QVEpisode.
    const QVariantMap userInfo{
        {u"item"_s, QVariant::fromValue(std::shared_ptr<QVItem>(episode))},
        {u"section"_s, seasonIndex},
        {u"index"_s, episodeIndex},
    };
    // Captured by value because the block may run after this call returns. It keeps the episode
    // alive, but not the series.
    const auto post = [name, sender, userInfo] {
        platform::NotificationCenter::defaultCenter().post(name, sender, userInfo);
    };
    const auto main = platform::DispatchQueue::main();
    if (main->isCurrent())
        post();
    else
        main->async(post);
}
