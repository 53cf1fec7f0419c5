/*
 * Asks questions and shows notices without blocking, and reports the outcome through a completion.
 * Both public calls queue their work on the main queue even when made from the main thread, so
 * they return before the alert exists. There the alert is built, given its buttons and handed to
 * present(), which makes sure that the completion runs once however the alert goes away.
 */
#include "app/widgets/QVDialog.h"

#include "app/widgets/QVSheetWindow.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Bundle.h"

#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

using namespace Qt::StringLiterals;

namespace {

QString localized(const QString& key) {
    return platform::Bundle::main().localizedString(key);
}

// An alert that deletes itself when closed, with its texts as plain text (they come
// from servers and files).
QMessageBox* makeAlert(const QString& title, const QString& message) {
    auto* alert = new QMessageBox(QVSheetWindow::windowForSheet());
    alert->setObjectName(QVDialog::alertObjectName());
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setTextFormat(Qt::PlainText);
    alert->setText(title);
    alert->setInformativeText(message);
    // The box's own text format does not reach the informative label. Qt creates that label when a
    // non-empty informative text is set, so the lookup must come after setInformativeText and
    // finds null for an empty message.
    if (auto* informative = alert->findChild<QLabel*>(u"qt_msgbox_informativelabel"_s))
        informative->setTextFormat(Qt::PlainText);
    return alert;
}

// Shows the alert as a sheet on its window, or application-modal when it has none, and
// calls `finished` once: with the alert when it ends, or with null when it is destroyed
// without ending (its window closed under it).
void present(QMessageBox* alert, std::function<void(const QMessageBox* ended)> finished) {
    // Both connections share one function. Whichever signal comes first takes it out before
    // calling it, so the destruction that follows a normal close finds it empty and does nothing.
    auto once = std::make_shared<std::function<void(const QMessageBox*)>>(std::move(finished));
    QObject::connect(alert, &QMessageBox::finished, alert, [once, alert] {
        if (auto call = std::exchange(*once, nullptr))
            call(alert);
    });
    // By the time of this signal the QMessageBox part of the object is already gone, so null is
    // passed in place of the pointer.
    QObject::connect(alert, &QObject::destroyed, [once] {
        if (auto call = std::exchange(*once, nullptr))
            call(nullptr);
    });
    if (alert->parentWidget()) {
        alert->open();
    } else {
        alert->setWindowModality(Qt::ApplicationModal);
        alert->show();
    }
}

void showQuestion(const QString& title, const QString& message, const std::optional<QString>& positiveTitle,
                  const std::optional<QString>& suppressionTitle, const QVDialog::QuestionCompletion& completion) {
    QMessageBox* alert = makeAlert(title, message);
    QPushButton* positive = alert->addButton(positiveTitle.value_or(localized(u"OK"_s)), QMessageBox::AcceptRole);
    QPushButton* no = alert->addButton(localized(u"No"_s), QMessageBox::RejectRole);
    alert->setDefaultButton(positive);
    alert->setEscapeButton(no);
    // No title means no check box; an empty title means a check box with the standard wording.
    if (suppressionTitle) {
        alert->setCheckBox(new QCheckBox(suppressionTitle->isEmpty() ? localized(u"Do not show this message again"_s)
                                                                     : *suppressionTitle));
    }
    present(alert, [positive, completion](const QMessageBox* ended) {
        // An alert destroyed without ending counts as not accepted and not suppressed. The check
        // box is reported whichever button was clicked, so "No" with the box ticked gives (false,
        // true).
        completion(ended && ended->clickedButton() == positive,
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
    // Captures copies, since the caller's strings may be gone when the block runs.
    platform::dispatchAsyncMain([=] {
        showQuestion(title, message, positiveButtonTitle, suppressionButtonTitle, completion);
    });
}

void QVDialog::okDialogWithTitle(const QString& title, const QString& message, std::function<void()> completion) {
    platform::dispatchAsyncMain([=] {
        QMessageBox* alert = makeAlert(title, message);
        alert->setDefaultButton(alert->addButton(localized(u"OK"_s), QMessageBox::AcceptRole));
        present(alert, [completion](const QMessageBox*) {
            // The completion may be empty here, and it runs too when the alert is destroyed
            // without ending.
            if (completion)
                completion();
        });
    });
}
