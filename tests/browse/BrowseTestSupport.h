/*
 * Feeds the grid from plain lists in memory and records the selections it reports. A test fills
 * the public fields, passes the source to the grid as data source and, where selections matter, as
 * delegate too, then reloads after each change. The grid is given a plain pointer, so the source
 * is declared before it and outlives it.
 */
#pragma once
// Items and data sources the browsing tests share. Main thread only.

#include "browse/QVCollectionView.h"
#include "catalogue/QVItem.h"
#include "libraries/QVAnnotation.h"

#include <QUrl>

#include <atomic>

namespace qvtest {

// An item that counts how often it is asked for its picture.
class CountingItem : public QVItem {
public:
    QString name;
    std::optional<QString> list;
    std::optional<QString> sub;
    std::optional<QUrl> url;
    QList<std::shared_ptr<QVAnnotation>> badges;
    // Mutable because imageURL() is const yet has to count. A plain int is enough on a single
    // thread.
    mutable int imageAsks = 0;

    explicit CountingItem(QString title) : name(std::move(title)) {}
    QString title() const override { return name; }
    qint64 itemType() const override { return TypePlayable; }
    std::optional<QString> subtitle() const override { return sub; }
    std::optional<QString> listTitle() const override { return list; }
    std::optional<QString> basename() const override { return name + QStringLiteral(".mkv"); }
    std::optional<QUrl> imageURL() const override {
        // Counted before the answer, so asking an item that has no picture counts too.
        ++imageAsks;
        return url;
    }
    std::optional<QList<std::shared_ptr<QVAnnotation>>> annotations() const override { return badges; }
};

// The number in each title equals the item's index from 0, which lets tests name the expected item
// by its position. A count of 0 gives an empty list.
inline QVItem::ItemList countingItems(int count) {
    QVItem::ItemList items;
    for (int i = 0; i < count; ++i)
        items << std::make_shared<CountingItem>(QStringLiteral("Item %1").arg(i));
    return items;
}

// Sections of items, with optional titles; it records what the grid's delegate hears.
class ListDataSource : public QVCollectionViewDataSource, public QVCollectionViewDelegate {
public:
    QList<QVItem::ItemList> sections;
    // When false, the section count is nullopt however many sections are filled, and the grid
    // falls back to one section.
    bool answersSectionCount = true;
    QList<std::optional<QString>> titles;
    QList<std::optional<QString>> attributedTitles;
    QStringList selections;

    qint64 collectionViewNumberOfItemsInSection(QVCollectionView*, int section) override {
        return sections.value(section).size();
    }
    std::shared_ptr<QVItem> collectionViewItemForRepresentedObjectAtIndexPath(QVCollectionView*,
                                                                              QVIndexPath path) override {
        // value() turns an index out of range into an empty list and then a null item, so no path
        // can read past the lists.
        return sections.value(path.section).value(path.item);
    }
    std::optional<qint64> numberOfSectionsInCollectionView(QVCollectionView*) override {
        return answersSectionCount ? std::optional<qint64>(sections.size()) : std::nullopt;
    }
    std::optional<QString> collectionViewTitleForSection(QVCollectionView*, int section) override {
        return titles.value(section);
    }
    std::optional<QString> collectionViewAttributedTitleForSection(QVCollectionView*, int section) override {
        return attributedTitles.value(section);
    }
    void collectionViewDidSelectItem(QVCollectionView*, const std::shared_ptr<QVItem>& item,
                                     QVIndexPath path) override {
        // One entry per selection, as title, section and item: "Item 2 0,2". A null item is
        // written as "-", so a selection without a cell reads "- 3,7".
        selections << QStringLiteral("%1 %2,%3").arg(item ? item->title() : QStringLiteral("-")).arg(path.section).arg(path.item);
    }
};

} // namespace qvtest
