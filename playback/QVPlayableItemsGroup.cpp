/*
 * Resolves the content URLs of several playable items into one ordered list. groupWithItem() and
 * addItem() build the item list, unpacking a group they are given into its items. Both contentURLs
 * methods pass a copy of that list through resolveGroup() to resolveRemaining(), which handles one
 * item per step and continues from that item's callback. The final answer is posted to the main
 * queue.
 */
#include "playback/QVPlayableItemsGroup.h"

#include "platform/dispatch/DispatchQueue.h"

#include <QStringList>

using namespace Qt::StringLiterals;

namespace {

using Items = QVPlayableItemsGroup::PlayableList;

// `items` must not be empty, since takeFirst() needs an element; resolveGroup() and the callback
// both check before calling. Lists travel by value, so changing the group meanwhile does not
// affect a resolution under way. With items A and B, A's callback adds its URLs and recurses with
// B alone, then B's callback finds nothing left and completes.
void resolveRemaining(const std::shared_ptr<QVPlayer>& player, Items items, QList<QUrl> urls,
                      const QVPlayableItem::URLsCompletion& completion) {
    const auto item = items.takeFirst();
    QVItem::resolveItem(item, player,
                        [player, items, urls, completion](const QList<QUrl>& found,
                                                          const std::optional<platform::Error>& error) mutable {
                            // An error does not stop the chain: whatever was found is added and
                            // the next item is still tried.
                            urls += found;
                            if (!items.isEmpty()) {
                                resolveRemaining(player, std::move(items), std::move(urls), completion);
                                return;
                            }
                            // If A fails and B gives two URLs, the caller gets two URLs and no
                            // error. If neither gives a URL, only B's error is passed on, which
                            // may be empty even though A had one.
                            const std::optional<platform::Error> failure = urls.isEmpty() ? error : std::nullopt;
                            platform::dispatchAsyncMain([completion, urls, failure] { completion(urls, failure); });
                        });
}

void resolveGroup(const std::shared_ptr<QVPlayer>& player, const Items& items,
                  const QVPlayableItem::URLsCompletion& completion) {
    if (!completion)
        return;
    if (items.isEmpty()) {
        // An empty group still answers, with no URLs and no error, and by the same queue as a full
        // one.
        platform::dispatchAsyncMain([completion] { completion({}, std::nullopt); });
        return;
    }
    resolveRemaining(player, items, {}, completion);
}

} // namespace

std::shared_ptr<QVPlayableItemsGroup> QVPlayableItemsGroup::groupWithItem(const std::shared_ptr<QVPlayableItem>& item) {
    // Casting a null item gives null, so a null item ends up as a new, empty group.
    if (auto group = std::dynamic_pointer_cast<QVPlayableItemsGroup>(item))
        return group;
    auto group = std::make_shared<QVPlayableItemsGroup>();
    if (item)
        group->m_mutableItems.append(item);
    return group;
}

std::shared_ptr<QVPlayableItemsGroup> QVPlayableItemsGroup::groupWithItem(const std::shared_ptr<QVPlayableItem>& item,
                                                                          const std::shared_ptr<QVPlayableItem>& addingItem) {
    auto group = groupWithItem(item);
    group->addItem(addingItem);
    return group;
}

void QVPlayableItemsGroup::addItem(const std::shared_ptr<QVPlayableItem>& item) {
    if (!item)
        return;
    if (const auto group = std::dynamic_pointer_cast<QVPlayableItemsGroup>(item)) {
        // A copy first: a group added to itself doubles once, it does not loop.
        const PlayableList others = group->m_mutableItems;
        for (const auto& other : others)
            m_mutableItems.append(other);
        return;
    }
    m_mutableItems.append(item);
}

QString QVPlayableItemsGroup::title() const {
    QStringList titles;
    for (const auto& item : m_mutableItems) {
        // Entries that are not a QVItem are skipped, so they leave no stray separator: "A", such
        // an entry and "B" give "A - B".
        if (const auto* asItem = dynamic_cast<const QVItem*>(item.get()))
            titles.append(asItem->title());
    }
    return titles.join(u" - "_s);
}

bool QVPlayableItemsGroup::contentURLsWithPlayer(const std::shared_ptr<QVPlayer>& player,
                                                 const URLsCompletion& completion) {
    resolveGroup(player, m_mutableItems, completion);
    return true;
}

bool QVPlayableItemsGroup::contentURLsWithCompletion(const URLsCompletion& completion) {
    // With no player to offer, the items are resolved with a null one.
    resolveGroup(nullptr, m_mutableItems, completion);
    return true;
}
