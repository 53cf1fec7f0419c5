#include "app/widgets/ErrorAlerts.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Bundle.h"

#include <QApplication>
#include <QDialog>
#include <QMainWindow>
#include <QMessageBox>

using namespace Qt::StringLiterals;

namespace {

bool onMainThread() {
    return platform::DispatchQueue::main()->isCurrent();
}

// A visible top-level window of the application's own, not a dialog or popup.
bool isApplicationWindow(const QWidget* widget) {
    return widget && widget->isWindow() && widget->isVisible() && !qobject_cast<const QDialog*>(widget) &&
           widget->windowType() != Qt::Popup && widget->windowType() != Qt::ToolTip;
}

// The active window, or else the visible main window.
QWidget* mainWindow() {
    if (QWidget* active = QApplication::activeWindow(); isApplicationWindow(active))
        return active;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (qobject_cast<QMainWindow*>(widget) && isApplicationWindow(widget))
            return widget;
    return nullptr;
}

QWidget* firstWindow() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (isApplicationWindow(widget))
            return widget;
    return nullptr;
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
        platform::dispatchAsyncMain([title, message] { showErrorAlertWithTitle(title, message); });
        return nullptr;
    }
    QWidget* window = mainWindow();
    if (!window)
        window = firstWindow();
    return showAlert(window, title.value_or(platform::Bundle::main().localizedString(u"Error"_s)),
                     message.value_or(QString()));
}

QMessageBox* showErrorAlertWithMessage(const std::optional<QString>& message) {
    return showErrorAlertWithTitle(std::nullopt, message);
}

QMessageBox* showErrorAlertWithError(const platform::Error& error) {
    if (!onMainThread()) {
        platform::dispatchAsyncMain([error] { showErrorAlertWithError(error); });
        return nullptr;
    }
    return showAlert(mainWindow(), error.localizedDescription(), QString());
}

} // namespace ErrorQV
