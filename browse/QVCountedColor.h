#pragma once
// A colour with the number of pixels that have it, and the counted set the artwork
// analysis collects pixels in: colours are told apart by their exact RGBA value and
// kept in the order first seen, so that sorting by count is stable and ties keep
// that order. Plain values; not thread-safe.

#include <QColor>
#include <QHash>
#include <QList>
#include <QRgb>

struct QVCountedColor {
    QColor color;
    quint64 count = 0;

    // Larger counts first; equal counts compare equal (0). -1: this sorts before `other`.
    [[nodiscard]] int compare(const QVCountedColor& other) const {
        return count > other.count ? -1 : (count < other.count ? 1 : 0);
    }
};

class QVCountedColorSet {
public:
    void add(const QColor& color);
    [[nodiscard]] quint64 countForColor(const QColor& color) const;
    [[nodiscard]] const QList<QColor>& colors() const { return m_order; }
    [[nodiscard]] bool isEmpty() const { return m_order.isEmpty(); }

private:
    QHash<QRgb, quint64> m_counts;
    QList<QColor> m_order;
};

// Most frequent first; colours of equal count keep their order.
void sortCountedColors(QList<QVCountedColor>& colors);
