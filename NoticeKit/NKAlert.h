#pragma once
// The alert of one message: an informational QMessageBox with the message's texts, its
// icon and its buttons in document order, where the n-th button answers
// NKMessage::firstButtonResponse + n. Main thread only.

#include <QImage>
#include <QString>
#include <QStringList>

#include <functional>

class QMessageBox;
class QWidget;

namespace NKAlert {

struct Content {
    QString title;            // shown as the alert's main text
    QString message;          // shown as its informative text
    QStringList buttonTitles; // at least one
    int escapeButton = -1;    // the button that Escape and closing the window press, or -1
    QImage icon;              // null for the standard icon
};

// The window to attach the alert to: the application's main window when one is visible,
// else the active window, else none; never an alert of NoticeKit's own.
[[nodiscard]] QWidget* presentationWindow();

// Whether an alert of NoticeKit's is on screen, or being prepared (its image loading).
[[nodiscard]] bool isPresenting();
// Brackets the preparation of an alert, from the decision to show it until show().
void beginPreparing();
void endPreparing();

// Brings the application's windows forward.
void activateApplication(QWidget* window);

// Shows the alert, window-modal on `window` or application-modal when it is null, and
// calls `onResponse` once with the response of the button pressed (-1 when the alert
// closed without one). The alert deletes itself when it closes.
QMessageBox* show(const Content& content, QWidget* window, std::function<void(int response)> onResponse);

} // namespace NKAlert
