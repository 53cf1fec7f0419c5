#pragma once
// The line spinner: a ring of short rounded lines. Indeterminate, the lines fade around
// the ring and the ring turns, one line at a time or smoothly; determinate, it shows a
// progress from 0 to 1 as lines filling clockwise from the top. It paints itself, driven
// by a QVariantAnimation. Optionally it is a native window masked to its ring, so that it
// shows over a picture that libvlc draws in a native window. Main thread only.

#include <QColor>
#include <QImage>
#include <QVariantAnimation>
#include <QWidget>

#include <stdexcept>

// Raised by setProgress for a value outside 0 to 1, or not a number; the stored value
// does not change.
class LNProgressIndicatorException : public std::invalid_argument {
public:
    LNProgressIndicatorException();
    static constexpr const char* Name = "Invalid `progress` property value";
    static constexpr const char* Reason = "`progress` property needs to be between 0 and 1";
    [[nodiscard]] QString name() const { return QString::fromUtf8(Name); }
    [[nodiscard]] QString reason() const { return QString::fromUtf8(Reason); }
};

class LNProgressIndicator : public QWidget {
    Q_OBJECT
    Q_PROPERTY(double progress READ progress WRITE setProgress)
public:
    explicit LNProgressIndicator(QWidget* parent = nullptr);

    bool isIndeterminate() const { return m_indeterminate; }
    // Setting NO also stops the spinning.
    void setIndeterminate(bool indeterminate);
    double progress() const { return m_progress; }
    // Throws LNProgressIndicatorException for a value below 0, above 1 or NaN.
    void setProgress(double progress);
    bool animates() const { return m_animates; }
    void setAnimates(bool animates);
    bool hideWhenStopped() const { return m_hideWhenStopped; }
    void setHideWhenStopped(bool hide);

    double lengthOfLine() const { return m_lengthOfLine; }
    void setLengthOfLine(double length);
    double widthOfLine() const { return m_widthOfLine; }
    void setWidthOfLine(double width);
    unsigned numberOfLines() const { return m_numberOfLines; }
    void setNumberOfLines(unsigned lines);
    double innerMargin() const { return m_innerMargin; }
    void setInnerMargin(double margin);
    // Seconds per turn.
    double animationDuration() const { return m_animationDuration; }
    void setAnimationDuration(double seconds);
    bool steppedAnimation() const { return m_steppedAnimation; }
    void setSteppedAnimation(bool stepped);
    QColor color() const { return m_color; }
    void setColor(const QColor& color);

    // A native window masked to its ring, on black: for showing over libvlc's picture.
    bool isMaskedToRing() const { return m_maskedToRing; }
    void setMaskedToRing(bool masked);

    // The lines as they stand before the spin, in an image of the view's size.
    [[nodiscard]] QImage progressImage(qreal devicePixelRatio = 1) const;
    // The spin's angle now (radians, y-up: negative is clockwise) and its step.
    double spinAngle() const { return m_spinAngle; }
    int step() const { return m_step; }
    QVariantAnimation& spinAnimation() { return m_spin; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void drawLines(QPainter& painter, const QSizeF& size) const;
    void reloadAnimation();
    void reloadVisibility();
    void reloadMask();
    void spinTo(double fraction);

    bool m_indeterminate = true;
    double m_progress = 0;
    bool m_animates = true;
    bool m_hideWhenStopped = true;
    double m_lengthOfLine = 6;
    double m_widthOfLine = 3;
    unsigned m_numberOfLines = 8;
    double m_innerMargin = 4;
    double m_animationDuration = 0.6;
    bool m_steppedAnimation = true;
    QColor m_color = Qt::black;
    bool m_maskedToRing = false;

    QVariantAnimation m_spin;
    double m_spinAngle = 0;
    int m_step = 0;
};
