/*
 * Turns a key press into a delegate call; without a delegate the press is swallowed. Closing the
 * window also deletes it.
 */
#include "playback/QVSleepManagerWindow.h"

#include <QKeyEvent>

QVSleepManagerWindow::QVSleepManagerWindow() : QWidget(nullptr, Qt::FramelessWindowHint | Qt::Tool) {
    setAttribute(Qt::WA_DeleteOnClose);
    setGeometry(0, 0, 1, 1);
    setWindowOpacity(0.02);
    setFocusPolicy(Qt::StrongFocus);
}

void QVSleepManagerWindow::keyPressEvent(QKeyEvent* event) {
    if (m_delegate)
        m_delegate->windowDidDetectUserActivity(*this, *event);
}
