#pragma once
// The base of the shared buttons: it takes focus, answers Space (as every button does)
// and Return (once for a held key: its repeats do nothing), and keeps `mouseInside` from the pointer's entering and leaving, redrawing
// on each change. Subclasses paint. Main thread only.

#include <QAbstractButton>

class QVTrackingButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit QVTrackingButton(QWidget* parent = nullptr);

    bool mouseInside() const { return m_mouseInside; }

signals:
    void mouseInsideChanged(bool inside);

protected:
    // Called after `mouseInside` changed, before the repaint; the user button refreshes its
    // avatar here.
    virtual void mouseInsideDidChange() {}

    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // A focus ring for keyboard users, inside the bounds.
    void paintFocusRing(QPainter& painter, qreal radius) const;

private:
    void setMouseInside(bool inside);

    bool m_mouseInside = false;
};
