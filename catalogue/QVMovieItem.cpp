/*
 * Reads and replaces the wrapped item under one lock, handing out shared ownership.
 */
#include "catalogue/QVMovieItem.h"

std::shared_ptr<QVItem> QVMovieItem::item() const {
    std::lock_guard lock(m_itemMutex);
    return m_item;
}

void QVMovieItem::setItem(std::shared_ptr<QVItem> item) {
    std::lock_guard lock(m_itemMutex);
    m_item = std::move(item);
}
