#pragma once
// A painted layer that an engine shows its picture (or captions) in: the window gives
// it a frame and a scale, paints it over its picture when it asks for a redraw, and
// never touches what it draws. Main thread only.

#include <QObject>
#include <QRectF>

class QPainter;

class QVRenderLayer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    QRectF frame() const { return m_frame; }
    void setFrame(const QRectF& frame) {
        m_frame = frame;
        emit needsDisplay();
    }
    double contentsScale() const { return m_contentsScale; }
    void setContentsScale(double scale) {
        m_contentsScale = scale;
        emit needsDisplay();
    }

    // Paints the layer into `painter`, whose origin is the layer's frame origin.
    virtual void drawInContext(QPainter& painter) = 0;

signals:
    void needsDisplay();

private:
    QRectF m_frame;
    double m_contentsScale = 1.0;
};
