#pragma once
// Yes/no questions and OK messages shown as sheets. Both calls may be made on any
// thread: they return at once, the alert is built and shown on the main thread, and the
// completion runs there, exactly once, even when no window is open (the alert is then
// application-modal) or the window carrying it goes away. Texts show as plain text.

#include <QString>

#include <functional>
#include <optional>

class QMessageBox;

class QVDialog {
public:
    // (the positive button was chosen, the suppression box was shown and checked)
    using QuestionCompletion = std::function<void(bool positive, bool suppressed)>;

    // Buttons: `positiveButtonTitle` (or "OK") and "No"; Return chooses the first, Escape
    // "No". A suppression title shows the check box, titled with it unless it is empty.
    static void questionDialogWithTitle(const QString& title, const QString& message,
                                        const std::optional<QString>& positiveButtonTitle,
                                        const std::optional<QString>& suppressionButtonTitle,
                                        QuestionCompletion completion);

    // One "OK" button; `completion` may be empty.
    static void okDialogWithTitle(const QString& title, const QString& message,
                                  std::function<void()> completion = {});

    // The object name of every alert these calls show, for tests and tools that look
    // for it among the application's widgets.
    static QString alertObjectName();
};
