/*
 * Shows warning boxes without blocking the caller. A call off the main thread queues itself again
 * on the main queue and returns null, so a caller there gets no alert to hold. On the main thread
 * the alert is built at once and deletes itself when closed, which ends the life of the returned
 * pointer.
 */
#include "app/widgets/ErrorAlerts.h"

#include "app/widgets/QVSheetWindow.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Bundle.h"

#include <QMessageBox>

using namespace Qt::StringLiterals;

namespace {

bool onMainThread() {
    return platform::DispatchQueue::main()->isCurrent();
}

QMessageBox* showAlert(QWidget* window, const QString& text, const QString& informativeText) {
    auto* alert = new QMessageBox(window);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setIcon(QMessageBox::Warning);
    alert->setText(text);
    alert->setInformativeText(informativeText);
    alert->setStandardButtons(QMessageBox::Ok);
    if (window) {
        alert->open(); // window-modal: a sheet on `window`
    } else {
        alert->setWindowModality(Qt::ApplicationModal);
        alert->show();
    }
    return alert;
}

} // namespace

namespace ErrorQV {

QMessageBox* showErrorAlertWithTitle(const std::optional<QString>& title,
                                     const std::optional<QString>& message) {
    if (!onMainThread()) {
        // The optionals are captured by value because the queued call runs after this one has
        // returned.
        platform::dispatchAsyncMain([title, message] { showErrorAlertWithTitle(title, message); });
        return nullptr;
    }
    return showAlert(QVSheetWindow::windowForSheet(),
                     title.value_or(platform::Bundle::main().localizedString(u"Error"_s)), message.value_or(QString()));
}

QMessageBox* showErrorAlertWithMessage(const std::optional<QString>& message) {
    return showErrorAlertWithTitle(std::nullopt, message);
}

QMessageBox* showErrorAlertWithError(const platform::Error& error) {
    if (!onMainThread()) {
        platform::dispatchAsyncMain([error] { showErrorAlertWithError(error); });
        return nullptr;
    }
    // Uses the narrower window search: with no active application window and no visible
    // QMainWindow, the alert is application-modal instead of a sheet.
    return showAlert(QVSheetWindow::mainWindow(), error.localizedDescription(), QString());
}

} // namespace ErrorQV
