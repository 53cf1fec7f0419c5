#pragma once
// Alpha of the window's controls. Controls over the picture are native windows,
// which X11 cannot blend without a compositor: alpha 0 hides a control and any other
// value shows it; the value asked for is kept so that rules can read it back.

#include <QVariant>
#include <QWidget>

namespace QVAlpha {

inline double alphaValue(const QWidget* widget) {
    const QVariant stored = widget->property("qvAlpha");
    return stored.isValid() ? stored.toDouble() : 1.0;
}

// A fade is a show at its start or a hide at its end; both end in the same state.
inline void setAlphaValue(QWidget* widget, double alpha) {
    widget->setProperty("qvAlpha", alpha);
    widget->setVisible(alpha > 0);
}

} // namespace QVAlpha
