#pragma once
// An item made of sections of sub-items (a series by season, a group). Counts and
// items are required; the section texts are optional and answer nothing by default.
// Attributed texts are Qt rich text.

#include "catalogue/QVItem.h"

class QVTabularItem {
public:
    virtual ~QVTabularItem() = default;

    virtual qint64 numberOfSections() const = 0;
    virtual qint64 numberOfItemsInSection(qint64 section) const = 0;
    // Null for a row or section out of range.
    virtual std::shared_ptr<QVItem> itemAtIndex(qint64 row, qint64 section) const = 0;

    virtual std::optional<QString> titleForSection(qint64 section) const {
        (void)section;
        return std::nullopt;
    }
    virtual std::optional<QString> subtitleForSection(qint64 section) const {
        (void)section;
        return std::nullopt;
    }
    virtual std::optional<QString> attributedTitleForSection(qint64 section) const {
        (void)section;
        return std::nullopt;
    }
    virtual std::optional<QString> attributedSubtitleForSection(qint64 section) const {
        (void)section;
        return std::nullopt;
    }
};

// Posted by tabular items whose content changes, on the main thread, with the item
// as sender and the keys "item", "section" and "index".
inline constexpr QLatin1StringView QVTabularItemDidAddItemNotification{"QVTabularItemDidAddItemNotification"};
inline constexpr QLatin1StringView QVTabularItemDidRemoveItemNotification{
    "QVTabularItemDidRemoveItemNotification"};
