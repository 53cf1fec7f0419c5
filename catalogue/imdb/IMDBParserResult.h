#pragma once
// The release-name parser's outcome for one name: the catalogue item and, for an
// episode, its season and episode numbers. Immutable; safe to share between threads.

#include "catalogue/imdb/IMDBItem.h"

#include <QList>

#include <memory>

class IMDBParserResult {
public:
    IMDBParserResult(std::shared_ptr<IMDBItem> item, qint64 season, QList<qint64> episodes)
        : m_item(std::move(item))
        , m_season(season)
        , m_episodes(std::move(episodes)) {}

    const std::shared_ptr<IMDBItem>& item() const { return m_item; }
    // 0 for a movie.
    qint64 season() const { return m_season; }
    // The episode numbers in the order found; empty for a movie.
    const QList<qint64>& episodes() const { return m_episodes; }

    // "<IMDBParserResult: 0x... <item> season 2, episodes 5,6>"
    QString description() const;

private:
    std::shared_ptr<IMDBItem> m_item;
    qint64 m_season = 0;
    QList<qint64> m_episodes;
};
