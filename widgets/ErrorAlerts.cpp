/*
 * Shows errors as warning boxes. The public functions first move to the main thread when called
 * elsewhere, then pick a parent window and share showAlert.
 */
#include "widgets/ErrorAlerts.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Bundle.h"
#include "widgets/QVAlert.h"
#include "widgets/QVSheetWindow.h"

#include <QMessageBox>

using namespace Qt::StringLiterals;

namespace {

bool onMainThread() {
    return platform::DispatchQueue::main()->isCurrent();
}

QMessageBox* showAlert(QWidget* window, const QString& text, const QString& informativeText) {
    // Window-modal: a sheet on `window`; without one, application-modal on its own.
    auto* alert = new QVAlert(text, informativeText, window);
    alert->setIcon(QMessageBox::Warning);
    alert->present();
    return alert;
}

} // namespace

namespace ErrorQV {

QMessageBox* showErrorAlertWithTitle(const std::optional<QString>& title,
                                     const std::optional<QString>& message) {
    // Widgets belong to the main thread. The lambda copies both strings, since the caller's
    // references may be gone when it runs, and no alert exists yet to return.
    if (!onMainThread()) {
        platform::dispatchAsyncMain([title, message] { showErrorAlertWithTitle(title, message); });
        return nullptr;
    }
    return showAlert(QVSheetWindow::windowForSheet(),
                     title.value_or(platform::Bundle::main().localizedString(u"Error"_s)), message.value_or(QString()));
}

QMessageBox* showErrorAlertWithMessage(const std::optional<QString>& message) {
    // No thread check is needed here, as the function called makes it; the missing title becomes
    // the localized "Error".
    return showErrorAlertWithTitle(std::nullopt, message);
}

QMessageBox* showErrorAlertWithError(const platform::Error& error) {
    if (!onMainThread()) {
        platform::dispatchAsyncMain([error] { showErrorAlertWithError(error); });
        return nullptr;
    }
    // The description takes the place of the title, and the informative text stays empty.
    return showAlert(QVSheetWindow::mainWindow(), error.localizedDescription(), QString());
}

} // namespace ErrorQV
