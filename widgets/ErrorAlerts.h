#pragma once
// Alerts that show an error to the user: window-modal message boxes (sheets)
// on the application's main window. Main thread; showErrorAlertWithError (and
// any other alert called from another thread) moves itself to the main queue.

#include "platform/foundation/Error.h"

#include <QString>

#include <optional>

class QMessageBox;

namespace ErrorQV {

// An alert titled `title`, or "Error", whose text is `message`, or nothing. It is
// window-modal on the main window, else on the first visible window, else
// application-modal on its own. Returns the alert, which deletes itself when
// closed; called from another thread, it is posted to the main thread and the
// result is null.
QMessageBox* showErrorAlertWithTitle(const std::optional<QString>& title,
                                     const std::optional<QString>& message);

// The same without a title.
QMessageBox* showErrorAlertWithMessage(const std::optional<QString>& message);

// An alert that states the error's description, window-modal on the main window
// only (with no main window, application-modal on its own). From another thread
// it is posted to the main thread and the result is null.
QMessageBox* showErrorAlertWithError(const platform::Error& error);

} // namespace ErrorQV
