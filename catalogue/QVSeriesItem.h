#pragma once
// An identified series as one entry that opens into seasons and episodes: it
// collects one QVEpisode per episode file and shows them with one section per
// season, ordered by the "season-sorting" and "episode-sorting" settings (read on
// every call). Additions and removals are announced with the tabular item
// notifications, always on the main thread.
//
// Not thread-safe: add, remove and read on one thread at a time.

#include "catalogue/QVEpisode.h"
#include "catalogue/QVIMDBItem.h"
#include "catalogue/QVTabularItem.h"

#include <QHash>

class QVSettingsManager;

class QVSeriesItem : public QVIMDBItem,
                     public QVTabularItem,
                     public std::enable_shared_from_this<QVSeriesItem> {
public:
    using EpisodeList = QList<std::shared_ptr<QVEpisode>>;

    using QVIMDBItem::QVIMDBItem;

    // The settings the display order is read from; the shared manager by default.
    // The manager must outlive the series.
    void setSettingsManager(const QVSettingsManager* settings) { m_settings = settings; }

    qint64 itemType() const override { return QVItem::TypeSeries; }
    qint64 imdbType() const override { return QVIMDBItemProtocol::TypeSeries; }
    qint64 imdbSeason() const override { return NoSeason; }
    std::optional<QList<qint64>> imdbEpisodes() const override { return std::nullopt; }

    // Every episode in the order of addition.
    const EpisodeList& episodes() const { return m_episodes; }
    // By season, then by first episode number, lowest first; ties keep the order of addition.
    EpisodeList episodesInAscendingOrder() const;
    EpisodeList episodesInDescendingOrder() const;
    // The season numbers present, highest first.
    const QList<qint64>& seasonNumbers() const { return m_seasonNumbers; }

    // One section per season. By default the highest season and, within a season,
    // the latest episode come first; the value 1 ("Older first") of a sorting
    // setting reverses its order. Out of range: 0 items, no item, no title.
    qint64 numberOfSections() const override { return m_seasonNumbers.size(); }
    qint64 numberOfItemsInSection(qint64 section) const override;
    std::shared_ptr<QVItem> itemAtIndex(qint64 row, qint64 section) const override;
    // "Season 3"
    std::optional<QString> titleForSection(qint64 section) const override;
    // The season's date range from the title record, when there is one.
    std::optional<QString> subtitleForSection(qint64 section) const override;

    // Adds `episode` (which then belongs to this series) and announces it with its
    // season's position in seasonNumbers() and its position within its season.
    void addEpisode(const std::shared_ptr<QVEpisode>& episode);
    // As addEpisode(), unannounced: for a series still being built, which nobody else
    // holds yet and so nobody can be watching. A batch of thousands of episodes would
    // otherwise queue one announcement each on the main thread.
    void addEpisodeWhileBuilding(const std::shared_ptr<QVEpisode>& episode);
    // Removes an episode of this series and announces it with the positions it had.
    void removeEpisode(const std::shared_ptr<QVEpisode>& episode);

    // The first episode added with this season and these episode numbers.
    [[nodiscard]] std::shared_ptr<QVEpisode> episodeWithSeason(qint64 season,
                                                               const QList<qint64>& episodeNumbers) const;

    // Posts `name` with the series as sender (the QVSeriesItem pointer) and the user
    // info "item", "section" and "index"; from another thread, posts it on the main thread.
    void postNotificationNamed(const QString& name, const std::shared_ptr<QVEpisode>& episode,
                               qint64 seasonIndex, qint64 episodeIndex) const;

private:
    std::optional<qint64> seasonForSection(qint64 section) const;
    bool settingIsOlderFirst(QLatin1StringView key) const;

    EpisodeList m_episodes;
    QList<qint64> m_seasonNumbers;
    QHash<qint64, EpisodeList> m_episodesBySeason;
    const QVSettingsManager* m_settings = nullptr;
};
