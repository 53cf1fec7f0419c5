#pragma once
// Anything that a library lists, a grid shows or a player plays. Title and item
// type are required; every other operation is optional and its default means "does
// not answer". The static members turn any item into its playable item, content
// URLs, subtitle URLs, sub-items and display title; they keep no state and may be
// called on any thread. Items are held by std::shared_ptr.

#include "catalogue/QVPlayableItem.h"

#include <QColor>
#include <QList>
#include <QMetaType>
#include <QSizeF>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

class QVAnnotation;
class QVFileProtocol;

class QVItem {
public:
    // Values of itemType().
    enum Type : qint64 { TypeSubtitlesSearch = 0, TypePlayable = 1, TypeSeries = 2, TypeGroup = 3 };

    using ItemList = QList<std::shared_ptr<QVItem>>;

    virtual ~QVItem() = default;

    virtual QString title() const = 0;
    virtual qint64 itemType() const = 0;

    virtual std::optional<QString> subtitle() const { return std::nullopt; }
    virtual std::optional<QList<std::shared_ptr<QVAnnotation>>> annotations() const { return std::nullopt; }
    virtual std::optional<QUrl> imageURL() const { return std::nullopt; }
    virtual std::optional<QUrl> imageURLWithPreferredSize(const QSizeF& size) const {
        (void)size;
        return std::nullopt;
    }
    virtual std::optional<QColor> imageBackgroundColor() const { return std::nullopt; }
    virtual std::optional<bool> resizeImageToFit() const { return std::nullopt; }
    virtual std::optional<QString> listTitle() const { return std::nullopt; }
    virtual std::optional<QString> listSubtitle() const { return std::nullopt; }
    // The item behind this one that plays it: a QVPlayableItem, or another item
    // that leads to one. Null when the item does not answer.
    virtual std::shared_ptr<QVItem> playableItem() const { return nullptr; }
    // The item this one belongs to (an episode's series); null when it does not answer.
    virtual std::shared_ptr<QVItem> parentItem() const { return nullptr; }
    // The file's display name for items that stand for a file; it keys the item's
    // play position in the product database. Nothing when the item does not answer.
    virtual std::optional<QString> basename() const { return std::nullopt; }
    // The file an item wraps (a file item's); null when the item does not answer.
    virtual std::shared_ptr<QVFileProtocol> file() const { return nullptr; }

    // The item itself when it is a QVPlayableItem, else the same rule applied to its
    // playableItem(), so that chains of wrappers are followed; else null.
    [[nodiscard]] static std::shared_ptr<QVPlayableItem>
    playableItemWithItem(const std::shared_ptr<QVItem>& item);

    // Content URLs from the first of contentURLsWithPlayer(), contentURLsWithCompletion(),
    // contentURLs() and contentURL() that the item answers; an item answering none
    // (or answering an empty URL) completes with no URLs and the error of code 0.
    // The asynchronous forms call back on the item's thread, the others before the
    // call returns. An empty completion still asks the item, and reports nothing.
    static void resolveItem(const std::shared_ptr<QVPlayableItem>& item,
                            const QVPlayableItem::URLsCompletion& completion);
    static void resolveItem(const std::shared_ptr<QVPlayableItem>& item,
                            const std::shared_ptr<QVPlayer>& player,
                            const QVPlayableItem::URLsCompletion& completion);

    // The item's own subtitle URLs when it is a QVSubtitledItem that answers; otherwise
    // no URLs and no error. Nothing happens with an empty completion.
    static void resolveSubtitlesForItem(const std::shared_ptr<QVPlayableItem>& item,
                                        const QVPlayableItem::URLsCompletion& completion);

    // A series' episodes in ascending order; every item of every section of another
    // tabular item (rows without an item left out); nothing for any other item.
    [[nodiscard]] static std::optional<ItemList> subitemsOfItem(const std::shared_ptr<QVItem>& item);

    // The title and the subtitle joined by " - ", either alone when the other is empty.
    [[nodiscard]] static QString stringWithItemTitle(const QVItem& item);
};

// Items travel in notifications' user info as QVariant::fromValue(std::shared_ptr<QVItem>).
Q_DECLARE_METATYPE(std::shared_ptr<QVItem>)
