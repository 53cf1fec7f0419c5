#pragma once
// One episode file of a series as an item: its season, the episode numbers it holds
// (several for a double episode) and the item that plays it. It takes its title and
// catalogue identifier from its series. Not thread-safe: use it on one thread at a
// time, like its series.

#include "catalogue/QVIMDBItemProtocol.h"
#include "catalogue/QVItem.h"

#include <memory>

class QVSeriesItem;

class QVEpisode : public QVItem, public QVIMDBItemProtocol {
public:
    // `item` plays the file: a QVPlayableItem, or an item that leads to one.
    QVEpisode(qint64 season, QList<qint64> episodeNumbers, std::shared_ptr<QVItem> item);

    qint64 season() const { return m_season; }
    const QList<qint64>& episodeNumbers() const { return m_episodeNumbers; }
    const std::shared_ptr<QVItem>& item() const { return m_item; }
    void setItem(std::shared_ptr<QVItem> item) { m_item = std::move(item); }

    // The owning series, set when it adds the episode; null before or once it is gone.
    std::shared_ptr<QVSeriesItem> series() const { return m_series.lock(); }
    void setSeries(const std::shared_ptr<QVSeriesItem>& series) { m_series = series; }

    // The series' title; the episode code (S02E05, S02E05-E06); "Episode 5-6".
    QString title() const override;
    std::optional<QString> subtitle() const override;
    std::optional<QString> listTitle() const override;
    qint64 itemType() const override { return QVItem::TypePlayable; }
    std::shared_ptr<QVItem> playableItem() const override { return m_item; }
    std::shared_ptr<QVItem> parentItem() const override;

    QString imdbID() const override;
    qint64 imdbType() const override { return QVIMDBItemProtocol::TypeEpisode; }
    qint64 imdbSeason() const override { return m_season; }
    std::optional<QList<qint64>> imdbEpisodes() const override { return m_episodeNumbers; }

private:
    qint64 m_season;
    QList<qint64> m_episodeNumbers;
    std::shared_ptr<QVItem> m_item;
    std::weak_ptr<QVSeriesItem> m_series;
};
