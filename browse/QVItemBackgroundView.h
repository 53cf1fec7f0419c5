#pragma once
// The item page's backdrop: a fill of the page's background colour and, at the right,
// the item's artwork at full height, its left side melting into that colour. Setting
// the picture or the colour redraws it. Main thread only.

#include <QColor>
#include <QImage>
#include <QWidget>

class QVItemBackgroundView : public QWidget {
    Q_OBJECT
public:
    explicit QVItemBackgroundView(QWidget* parent = nullptr);

    const QImage& image() const { return m_image; }
    void setImage(const QImage& image);
    // Invalid for none: nothing is filled, and the picture fades into the window's colour.
    QColor backgroundColor() const { return m_backgroundColor; }
    void setBackgroundColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_image;
    QColor m_backgroundColor;
};
