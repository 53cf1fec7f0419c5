#pragma once
// The drawing part of an aligned label: a plain-text title in a font, colour and
// horizontal alignment, placed vertically by `verticalAlignment` (0 where the cell would
// put it, 1 centred, 2 at the top; y-down). Long text wraps at word boundaries and its
// last visible line is elided; a word too wide for a line ends the text there, elided,
// rather than being broken in two. Main thread only.

#include <QColor>
#include <QFont>
#include <QRectF>
#include <QString>
#include <QStringList>

class QPainter;

class QVTextFieldCell {
public:
    // Horizontal padding of the cell's own title rectangle.
    static constexpr qreal Padding = 2;

    int verticalAlignment() const { return m_verticalAlignment; }
    void setVerticalAlignment(int alignment) { m_verticalAlignment = alignment; }
    QString stringValue() const { return m_string; }
    void setStringValue(const QString& string) { m_string = string; }
    QFont font() const { return m_font; }
    void setFont(const QFont& font) { m_font = font; }
    QColor textColor() const { return m_textColor; }
    void setTextColor(const QColor& color) { m_textColor = color; }
    Qt::Alignment alignment() const { return m_alignment; }
    void setAlignment(Qt::Alignment alignment) { m_alignment = alignment; }

    // The rectangle the cell would use by itself: the bounds, less the padding.
    [[nodiscard]] QRectF systemTitleRectForBounds(const QRectF& bounds) const;
    // The height the text needs at the width of `bounds`.
    [[nodiscard]] qreal textHeightForBounds(const QRectF& bounds) const;
    [[nodiscard]] QRectF titleRectForBounds(const QRectF& bounds) const;
    // The lines drawn in `bounds`, top to bottom.
    [[nodiscard]] QStringList linesForBounds(const QRectF& bounds) const;
    void drawInteriorWithFrame(QPainter& painter, const QRectF& frame) const;

private:
    int m_verticalAlignment = 0;
    QString m_string;
    QFont m_font;
    QColor m_textColor = Qt::black;
    Qt::Alignment m_alignment = Qt::AlignLeft;
};
