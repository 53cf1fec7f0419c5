#pragma once
// Several playable items that play as one: the content URLs are those of its items,
// in order. Built and extended on the main thread; the resolution may start on any
// thread and completes on the main queue.

#include "catalogue/QVItem.h"
#include "catalogue/QVPlayableItem.h"

#include <QList>

#include <memory>

class QVPlayableItemsGroup : public QVItem, public QVPlayableItem {
public:
    using PlayableList = QList<std::shared_ptr<QVPlayableItem>>;

    // The item itself when it is a group, else a new group holding just the item.
    static std::shared_ptr<QVPlayableItemsGroup> groupWithItem(const std::shared_ptr<QVPlayableItem>& item);
    // groupWithItem(item) extended by addItem(addingItem); a group given first grows in place.
    static std::shared_ptr<QVPlayableItemsGroup> groupWithItem(const std::shared_ptr<QVPlayableItem>& item,
                                                               const std::shared_ptr<QVPlayableItem>& addingItem);

    const PlayableList& items() const { return m_mutableItems; }
    PlayableList& mutableItems() { return m_mutableItems; }
    // A group's items are appended one by one (groups never nest); any other item as it is.
    void addItem(const std::shared_ptr<QVPlayableItem>& item);

    // The titles of the items that are items, joined with " - ".
    QString title() const override;
    qint64 itemType() const override { return TypePlayable; }

    // Both resolve every item in turn (QVItem::resolveItem) and complete on the main
    // queue with all URLs gathered; the error is the last item's, and only when no URL
    // was gathered at all. The player form always answers: items that take no player
    // resolve the same with or without one, so the result is that of the plain form.
    bool contentURLsWithPlayer(const std::shared_ptr<QVPlayer>& player, const URLsCompletion& completion) override;
    bool contentURLsWithCompletion(const URLsCompletion& completion) override;

private:
    PlayableList m_mutableItems;
};
