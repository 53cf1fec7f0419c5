#pragma once
// The base class of titles identified in the catalogue (movies and series): it
// carries the catalogue item that identifies the title and the service's record of
// it, and takes its title, identifier and picture from the catalogue item. The
// catalogue item and the record may be read and replaced from any thread.

#include "catalogue/QVIMDBItemProtocol.h"
#include "catalogue/QVInfoItem.h"
#include "catalogue/QVItem.h"
#include "catalogue/imdb/IMDBItem.h"

#include <memory>
#include <mutex>

class QVTitleInfo;

class QVIMDBItem : public QVItem, public QVIMDBItemProtocol, public QVInfoItem {
public:
    explicit QVIMDBItem(std::shared_ptr<IMDBItem> imdbItem);
    // Identified by a catalogue item built from the record, and carrying the record.
    explicit QVIMDBItem(std::shared_ptr<QVTitleInfo> titleInfo);

    // A fresh catalogue item with the record's identifier, kind (when 1, 2 or 3),
    // title, years, release date and poster address.
    [[nodiscard]] static std::shared_ptr<IMDBItem> imdbItemWithTitleInfo(const QVTitleInfo& titleInfo);

    std::shared_ptr<IMDBItem> imdbItem() const;
    void setImdbItem(std::shared_ptr<IMDBItem> imdbItem);

    std::shared_ptr<QVTitleInfo> titleInfo() const override;
    void setTitleInfo(std::shared_ptr<QVTitleInfo> titleInfo) override;

    // The catalogue item's title, identifier and poster.
    QString title() const override;
    QString imdbID() const override;
    std::optional<QUrl> imageURL() const override;

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<IMDBItem> m_imdbItem;
    std::shared_ptr<QVTitleInfo> m_titleInfo;
};
