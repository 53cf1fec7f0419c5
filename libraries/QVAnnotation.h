/*
 * Holds a badge's text and its two colours, and builds shared instances of it. A new badge has no
 * text and the default colours; the factories start from that state and overwrite what the caller
 * gives. Since they return shared pointers, a change made through one holder is seen by the
 * others.
 */
#pragma once
// A small coloured text badge that an item shows. A plain value; not thread-safe
// while it is being changed.

#include <QColor>
#include <QString>

#include <memory>

class QVAnnotation {
public:
    QVAnnotation() = default;

    // White.
    [[nodiscard]] static QColor defaultTextColor() { return QColor::fromRgbF(1, 1, 1, 1); }
    // Red 0, green 122/255, blue 1.
    [[nodiscard]] static QColor defaultBackgroundColor() { return QColor::fromRgbF(0, 122.0f / 255.0f, 1, 1); }

    [[nodiscard]] static std::shared_ptr<QVAnnotation> annotationWithText(const QString& text) {
        auto annotation = std::make_shared<QVAnnotation>();
        annotation->setText(text);
        return annotation;
    }
    [[nodiscard]] static std::shared_ptr<QVAnnotation> annotationWithText(const QString& text, const QColor& color,
                                                                          const QColor& backgroundColor) {
        // Goes through the text-only factory, so the default colours are set first and then both
        // replaced. The colours are stored as given, without a check that they are valid.
        auto annotation = annotationWithText(text);
        annotation->setTextColor(color);
        annotation->setBackgroundColor(backgroundColor);
        return annotation;
    }

    const QString& text() const { return m_text; }
    void setText(const QString& text) { m_text = text; }
    const QColor& textColor() const { return m_textColor; }
    void setTextColor(const QColor& color) { m_textColor = color; }
    const QColor& backgroundColor() const { return m_backgroundColor; }
    void setBackgroundColor(const QColor& color) { m_backgroundColor = color; }

private:
    QString m_text;
    QColor m_textColor = defaultTextColor();
    QColor m_backgroundColor = defaultBackgroundColor();
};
