#pragma once
// The loading spinner: lines around a centre, turning while it animates; hidden when
// stopped if asked. It is a native window masked to its ring, so that it shows over a
// picture that libvlc draws in a native window. Main thread only.

#include <QColor>
#include <QTimer>
#include <QWidget>

class LNProgressIndicator : public QWidget {
public:
    explicit LNProgressIndicator(QWidget* parent = nullptr);

    double lengthOfLine = 15;
    double innerMargin = 15 / 1.8;
    double widthOfLine = 15 * 0.25;
    unsigned numberOfLines = 10;
    bool hideWhenStopped = true;

    void setIndeterminate(bool) {}
    QColor color() const { return m_color; }
    void setColor(const QColor& color) { m_color = color; update(); }
    bool animates() const { return m_timer.isActive(); }
    void setAnimates(bool animates);
    int step() const { return m_step; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QColor m_color = Qt::white;
    QTimer m_timer;
    int m_step = 0;
};
