#include "widgets/QVDialog.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Bundle.h"
#include "widgets/QVAlert.h"
#include "widgets/QVSheetWindow.h"

#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>

using namespace Qt::StringLiterals;

namespace {

QString localized(const QString& key) {
    return platform::Bundle::main().localizedString(key);
}

// An alert on the window in front (or on its own), with its default button titled
// `defaultTitle` and, when given, a cancel button.
QVAlert* makeAlert(const QString& title, const QString& message, const QString& defaultTitle,
                   const QString& cancelTitle = {}) {
    auto* alert = new QVAlert(title, message, QVSheetWindow::windowForSheet(), defaultTitle, cancelTitle);
    alert->setObjectName(QVDialog::alertObjectName());
    return alert;
}

// Shows the alert as a sheet on its window, or application-modal when it has none, and
// calls `finished` once: with the alert when it ends, or with null when it is destroyed
// without ending (its window closed under it).
void present(QVAlert* alert, std::function<void(const QVAlert* ended)> finished) {
    auto once = std::make_shared<std::function<void(const QVAlert*)>>(std::move(finished));
    QObject::connect(alert, &QMessageBox::finished, alert, [once, alert] {
        if (auto call = std::exchange(*once, nullptr))
            call(alert);
    });
    QObject::connect(alert, &QObject::destroyed, [once] {
        if (auto call = std::exchange(*once, nullptr))
            call(nullptr);
    });
    alert->present();
}

void showQuestion(const QString& title, const QString& message, const std::optional<QString>& positiveTitle,
                  const std::optional<QString>& suppressionTitle, const QVDialog::QuestionCompletion& completion) {
    QVAlert* alert = makeAlert(title, message, positiveTitle.value_or(localized(u"OK"_s)), localized(u"No"_s));
    if (suppressionTitle) {
        alert->setCheckBox(new QCheckBox(suppressionTitle->isEmpty() ? localized(u"Do not show this message again"_s)
                                                                     : *suppressionTitle));
    }
    present(alert, [completion](const QVAlert* ended) {
        completion(ended && ended->defaultChosen(),
                   ended && ended->checkBox() && ended->checkBox()->isChecked());
    });
}

} // namespace

QString QVDialog::alertObjectName() {
    return u"QVDialog"_s;
}

void QVDialog::questionDialogWithTitle(const QString& title, const QString& message,
                                       const std::optional<QString>& positiveButtonTitle,
                                       const std::optional<QString>& suppressionButtonTitle,
                                       QuestionCompletion completion) {
    platform::dispatchAsyncMain([=] {
        showQuestion(title, message, positiveButtonTitle, suppressionButtonTitle, completion);
    });
}

void QVDialog::okDialogWithTitle(const QString& title, const QString& message, std::function<void()> completion) {
    platform::dispatchAsyncMain([=] {
        present(makeAlert(title, message, localized(u"OK"_s)), [completion](const QVAlert*) {
            if (completion)
                completion();
        });
    });
}
