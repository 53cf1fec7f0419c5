#pragma once
// The playback position slider: a thin bar in a tint colour, full on the played side
// and faint on the rest, with a narrow knob (QVTimeSliderCell draws it). Its delegate
// hears the user's drag: begin, each change, end; values set by the program never
// reach it. Main thread only.

#include <QColor>
#include <QRectF>
#include <QWidget>

#include <memory>

class QPainter;
class QVTimeSlider;

class QVTimeSliderDelegate {
public:
    virtual ~QVTimeSliderDelegate() = default;
    virtual void timeSliderDidBeginTracking(QVTimeSlider& slider) = 0;
    virtual void timeSliderDidEndTracking(QVTimeSlider& slider) = 0;
    virtual void timeSliderDidChangeValue(QVTimeSlider& slider) = 0;
};

class QVTimeSliderCell {
public:
    static constexpr double StandardKnobSize = 15;

    QColor tintColor() const { return m_tintColor; }
    void setTintColor(const QColor& color) { m_tintColor = color; }

    // The standard knob for a bar `bounds` wide at `value`.
    static QRectF standardKnobRect(const QRectF& bounds, double value);
    static QRectF knobRect(const QRectF& bounds, double value);
    void drawBar(QPainter& painter, const QRectF& bar, const QRectF& knob) const;
    void drawKnob(QPainter& painter, const QRectF& knob) const;

private:
    QColor m_tintColor = Qt::white;
};

class QVTimeSlider : public QWidget {
public:
    explicit QVTimeSlider(QWidget* parent = nullptr);

    double value() const { return m_value; }
    // From the program: never told to the delegate.
    void setValue(double value);
    QColor tintColor() const { return m_cell.tintColor(); }
    void setTintColor(const QColor& color);
    void setSliderDelegate(QVTimeSliderDelegate* delegate) { m_delegate = delegate; }
    bool isTracking() const { return m_tracking; }
    const QVTimeSliderCell& cell() const { return m_cell; }
    QSize sizeHint() const override { return {200, 15}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void trackTo(double x);
    void sliderValueChanged();

    QVTimeSliderCell m_cell;
    QVTimeSliderDelegate* m_delegate = nullptr;
    double m_value = 0;
    bool m_tracking = false;
};
