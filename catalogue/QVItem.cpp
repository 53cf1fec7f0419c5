/*
 * Finds out what an item can do by casting it to the optional interfaces and asking in a fixed
 * order, the first answer winning. A caller holding any item first gets its playable item from
 * playableItemWithItem() and then hands that to resolveItem() or resolveSubtitlesForItem().
 * Nothing is stored between calls.
 */
#include "catalogue/QVItem.h"

#include "catalogue/QVSeriesItem.h"
#include "catalogue/QVSubtitledItem.h"
#include "catalogue/QVTabularItem.h"
#include "core/ErrorQV.h"

using namespace Qt::StringLiterals;

namespace {

// Wrappers deeper than this are taken as a loop of items that point at each other.
constexpr int MaximumWrapperDepth = 64;

void noContentURL(const QVPlayableItem::URLsCompletion& completion) {
    if (completion)
        completion({}, ErrorQV::qvErrorWithCode(QVErrorCodeNoContentURL));
}

} // namespace

// Examines at most 64 items, the given one included. A movie wrapping a file item that is itself
// playable is settled on the second pass; a null item or a chain that ends gives null.
std::shared_ptr<QVPlayableItem> QVItem::playableItemWithItem(const std::shared_ptr<QVItem>& item) {
    std::shared_ptr<QVItem> current = item;
    for (int depth = 0; current && depth < MaximumWrapperDepth; ++depth) {
        if (auto playable = std::dynamic_pointer_cast<QVPlayableItem>(current))
            return playable;
        current = current->playableItem();
    }
    return nullptr;
}

void QVItem::resolveItem(const std::shared_ptr<QVPlayableItem>& item,
                         const QVPlayableItem::URLsCompletion& completion) {
    resolveItem(item, nullptr, completion);
}

void QVItem::resolveItem(const std::shared_ptr<QVPlayableItem>& item, const std::shared_ptr<QVPlayer>& player,
                         const QVPlayableItem::URLsCompletion& completion) {
    if (!item) {
        noContentURL(completion);
        return;
    }
    // Gives the item a callable function even when the caller's completion is empty, so the item
    // need not check.
    const QVPlayableItem::URLsCompletion forward = [completion](const QList<QUrl>& urls,
                                                                const std::optional<platform::Error>& error) {
        if (completion)
            completion(urls, error);
    };
    // A true result means the item has taken on the answer and will call forward itself; the
    // second form is asked only if the first returns false.
    if (item->contentURLsWithPlayer(player, forward) || item->contentURLsWithCompletion(forward))
        return;
    // A list that the item does answer is passed on as a success, even when it is empty.
    if (const auto urls = item->contentURLs()) {
        forward(*urls, std::nullopt);
        return;
    }
    // An item that answers with no URL has none: that is a failure, not an empty success.
    const auto url = item->contentURL();
    if (url && !url->isEmpty())
        forward({*url}, std::nullopt);
    else
        noContentURL(completion);
}

void QVItem::resolveSubtitlesForItem(const std::shared_ptr<QVPlayableItem>& item,
                                     const QVPlayableItem::URLsCompletion& completion) {
    if (!completion)
        return;
    QVSubtitledItem::resolveSubtitles(std::dynamic_pointer_cast<QVSubtitledItem>(item), completion);
}

std::optional<QVItem::ItemList> QVItem::subitemsOfItem(const std::shared_ptr<QVItem>& item) {
    // Tested before the tabular case so that a series gives its episodes in ascending order, not
    // by section and row.
    if (const auto series = std::dynamic_pointer_cast<QVSeriesItem>(item)) {
        const auto episodes = series->episodesInAscendingOrder();
        return ItemList(episodes.cbegin(), episodes.cend());
    }
    const auto tabular = std::dynamic_pointer_cast<QVTabularItem>(item);
    if (!tabular)
        return std::nullopt;
    ItemList items;
    for (qint64 section = 0; section < tabular->numberOfSections(); ++section) {
        const qint64 rows = tabular->numberOfItemsInSection(section);
        for (qint64 row = 0; row < rows; ++row) {
            if (auto subitem = tabular->itemAtIndex(row, section))
                items.append(std::move(subitem));
        }
    }
    return items;
}

// A missing subtitle counts as empty: "Show" with "Pilot" gives "Show - Pilot", and "Show" alone
// gives "Show".
QString QVItem::stringWithItemTitle(const QVItem& item) {
    QString text = item.title();
    const QString subtitle = item.subtitle().value_or(QString());
    if (!subtitle.isEmpty()) {
        if (!text.isEmpty())
            text += u" - "_s;
        text += subtitle;
    }
    return text;
}
