/*
 * Presents a catalogue item through the general item interface, either given directly or built
 * from a title record. The two pointers are guarded by one mutex, and the readers below work on a
 * copy taken under it.
 */
#include "catalogue/QVIMDBItem.h"

#include "catalogue/QVJSONValues.h"
#include "catalogue/QVTitleInfo.h"

QVIMDBItem::QVIMDBItem(std::shared_ptr<IMDBItem> imdbItem)
    : m_imdbItem(std::move(imdbItem)) {}

QVIMDBItem::QVIMDBItem(std::shared_ptr<QVTitleInfo> titleInfo)
    : QVIMDBItem(titleInfo ? imdbItemWithTitleInfo(*titleInfo) : nullptr) {
    // Moved only now, because the delegated constructor had to read the title record first.
    m_titleInfo = std::move(titleInfo);
}

// Copies the values once; later changes to the title record do not reach the item made here.
std::shared_ptr<IMDBItem> QVIMDBItem::imdbItemWithTitleInfo(const QVTitleInfo& titleInfo) {
    auto item = std::make_shared<IMDBItem>();
    item->setImdbId(titleInfo.imdbID());
    // Any other kind reads as 0, which is a fresh catalogue item's kind too.
    item->setType(titleInfo.titleType());
    item->setTitle(titleInfo.title());
    item->setYear(titleInfo.year());
    item->setEndYear(titleInfo.endYear());
    item->setReleased(titleInfo.released());
    item->setImageURL(titleInfo.posterImageURL().toString(QUrl::FullyEncoded));
    return item;
}

std::shared_ptr<IMDBItem> QVIMDBItem::imdbItem() const {
    std::lock_guard lock(m_mutex);
    // The lock covers the pointer only, not the item it points to.
    return m_imdbItem;
}

void QVIMDBItem::setImdbItem(std::shared_ptr<IMDBItem> imdbItem) {
    std::lock_guard lock(m_mutex);
    m_imdbItem = std::move(imdbItem);
}

std::shared_ptr<QVTitleInfo> QVIMDBItem::titleInfo() const {
    std::lock_guard lock(m_mutex);
    return m_titleInfo;
}

void QVIMDBItem::setTitleInfo(std::shared_ptr<QVTitleInfo> titleInfo) {
    std::lock_guard lock(m_mutex);
    // Does not rebuild the catalogue item, so title(), imdbID() and imageURL() keep answering from
    // the old one.
    m_titleInfo = std::move(titleInfo);
}

QString QVIMDBItem::title() const {
    // One copy serves both the test and the read, so a concurrent setImdbItem() cannot come
    // between them.
    const auto item = imdbItem();
    return item ? item->title() : QString();
}

QString QVIMDBItem::imdbID() const {
    const auto item = imdbItem();
    return item ? item->imdbId() : QString();
}

std::optional<QUrl> QVIMDBItem::imageURL() const {
    const auto item = imdbItem();
    const QUrl url = QVJSONValues::urlWithString(item ? item->imageURL() : QString());
    return url.isEmpty() ? std::nullopt : std::optional<QUrl>(url);
}
