#include "accounts/QVSignInViewController.h"

#include "accounts/QVAccountsRules.h"
#include "accounts/QVAccountsServices.h"
#include "accounts/QVAccountsUI.h"
#include "catalogue/QVAPI.h"
#include "widgets/LNProgressIndicator.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

QVSignInViewController::QVSignInViewController(QWidget* parent)
    : QWidget(parent) {
    setWindowTitle(tr("Sign In"));
    m_username = new QLineEdit(this);
    m_username->setPlaceholderText(tr("User name"));
    m_username->setObjectName(QStringLiteral("username"));
    m_password = new QLineEdit(this);
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setPlaceholderText(tr("Password"));
    m_password->setObjectName(QStringLiteral("password"));
    m_signIn = new QPushButton(tr("Sign In"), this);
    m_signIn->setDefault(true);
    m_signUp = new QPushButton(tr("Sign Up"), this);
    m_signUp->setFlat(true);
    m_indicator = new LNProgressIndicator(this);
    m_indicator->setFixedSize(18, 18);
    m_indicator->setIndeterminate(true);

    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->addWidget(new QLabel(tr("Sign in to sync what you watch and follow series."), this), 0, 0, 1, 2);
    layout->addWidget(m_username, 1, 0, 1, 2);
    layout->addWidget(m_password, 2, 0, 1, 2);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_signUp);
    buttons->addStretch();
    buttons->addWidget(m_indicator);
    buttons->addWidget(m_signIn);
    layout->addLayout(buttons, 3, 0, 1, 2);
    setTabOrder(m_username, m_password);
    setTabOrder(m_password, m_signIn);
    setTabOrder(m_signIn, m_signUp);

    // On load: the button waits for both fields, the spinner is hidden.
    m_signIn->setEnabled(false);
    QVFade::setOpacity(m_indicator, 0);
    connect(m_username, &QLineEdit::textChanged, this, &QVSignInViewController::controlTextDidChange);
    connect(m_password, &QLineEdit::textChanged, this, &QVSignInViewController::controlTextDidChange);
    connect(m_signIn, &QPushButton::clicked, this, &QVSignInViewController::startSignIn);
    connect(m_signUp, &QPushButton::clicked, this, [this] {
        if (m_delegate)
            m_delegate->signInViewControllerDidClickSignUp(*this);
    });
    new QVReturnKeyFilter({m_username, m_password}, [this](int field) { returnPressed(field); }, this);
}

void QVSignInViewController::controlTextDidChange() {
    m_signIn->setEnabled(!m_busy && QVAccountsRules::signInEnabled(m_username->text(), m_password->text()));
}

void QVSignInViewController::returnPressed(int field) {
    QLineEdit* fields[] = {m_username, m_password};
    const auto action =
        QVAccountsRules::returnKeyAction(field, 2, m_signIn->isEnabled(), fields[field]->text().isEmpty(), true);
    if (action.submit)
        startSignIn();
    else if (action.focus)
        fields[*action.focus]->setFocus(Qt::TabFocusReason);
}

void QVSignInViewController::setBusy(bool busy) {
    m_busy = busy;
    QVAccountsForms::setBusy({m_username, m_password, m_signIn}, m_indicator, busy);
}

void QVSignInViewController::startSignIn() {
    if (m_busy)
        return;
    setBusy(true);
    QPointer<QVSignInViewController> self = this;
    QVAccountsServices::currentAPI()->signInWithUsername(
        m_username->text(), m_password->text(), [self](const std::shared_ptr<QVUser>& user, const auto& error) {
            if (!self)
                return;
            self->setBusy(false);
            if (error || !user) {
                // The name stays; the password is the one to type again once the alert is answered.
                self->m_password->setFocus(Qt::OtherFocusReason);
                self->m_password->selectAll();
                return QVAccountsAlerts::showUnlessCancelled(error, self);
            }
            if (self->m_delegate)
                self->m_delegate->signInViewControllerDidSignInUser(*self, user);
        });
}

// Typing goes to the first field as soon as the page shows: the popover around it
// takes the focus for itself when it opens, so the field asks once that is done.
void QVSignInViewController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    QTimer::singleShot(0, this, [this] {
        if (!m_username->hasFocus() && !m_password->hasFocus())
            m_username->setFocus(Qt::PopupFocusReason);
    });
}
