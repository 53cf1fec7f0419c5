#pragma once
// An identified movie, played by the item it wraps (a file or torrent item). The
// wrapped item may be read and replaced from any thread.

#include "catalogue/QVIMDBItem.h"

class QVMovieItem : public QVIMDBItem {
public:
    using QVIMDBItem::QVIMDBItem;

    // The item that plays the movie: a QVPlayableItem, or an item that leads to one.
    std::shared_ptr<QVItem> item() const;
    void setItem(std::shared_ptr<QVItem> item);

    qint64 itemType() const override { return QVItem::TypePlayable; }
    std::shared_ptr<QVItem> playableItem() const override { return item(); }

    qint64 imdbType() const override { return QVIMDBItemProtocol::TypeMovie; }
    qint64 imdbSeason() const override { return NoSeason; }
    std::optional<QList<qint64>> imdbEpisodes() const override { return std::nullopt; }

private:
    mutable std::mutex m_itemMutex;
    std::shared_ptr<QVItem> m_item;
};
