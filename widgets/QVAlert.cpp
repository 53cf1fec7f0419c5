#include "widgets/QVAlert.h"

#include "platform/foundation/Bundle.h"

#include <QChildEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

using namespace Qt::StringLiterals;

namespace {

// Plain text, and no link to follow: a label of an alert shows what it was given.
void makePlain(QLabel* label) {
    label->setTextFormat(Qt::PlainText);
    label->setOpenExternalLinks(false);
    label->setTextInteractionFlags(label->textInteractionFlags() &
                                   ~(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard));
}

} // namespace

QVAlert::QVAlert(const QString& text, const QString& informativeText, QWidget* parent, const QString& defaultButton,
                 const QString& cancelButton, Qt::WindowModality modality)
    : QMessageBox(parent) {
    setTextFormat(Qt::PlainText);
    for (QLabel* label : findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
        makePlain(label);
    setText(text);
    setInformativeText(informativeText);
    // A label that QMessageBox made before it reached this class's childEvent.
    for (QLabel* label : findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
        makePlain(label);
    setWindowModality(parent ? modality : Qt::ApplicationModal);
    const QString defaultTitle =
        defaultButton.isEmpty() ? platform::Bundle::main().localizedString(u"OK"_s) : defaultButton;
    setDefaultButton(addButton(defaultTitle, QMessageBox::AcceptRole));
    if (!cancelButton.isEmpty())
        setEscapeButton(addButton(cancelButton, QMessageBox::RejectRole));
}

void QVAlert::present() {
    setAttribute(Qt::WA_DeleteOnClose);
    const QPointer<QWidget> opener = parentWidget() ? parentWidget()->window() : nullptr;
    connect(this, &QDialog::finished, this, [opener] {
        // Without a window manager nobody else gives the keyboard back.
        if (opener && opener->isVisible())
            opener->activateWindow();
    });
    show();
}

bool QVAlert::defaultChosen() const {
    return clickedButton() && clickedButton() == defaultButton();
}

void QVAlert::childEvent(QChildEvent* event) {
    QMessageBox::childEvent(event);
    if (event->added())
        if (auto* label = qobject_cast<QLabel*>(event->child()))
            makePlain(label);
}
