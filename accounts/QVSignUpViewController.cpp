#include "accounts/QVSignUpViewController.h"

#include "accounts/QVAccountsRules.h"
#include "accounts/QVAccountsServices.h"
#include "accounts/QVAccountsUI.h"
#include "catalogue/QVAPI.h"
#include "widgets/LNProgressIndicator.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <iterator>

QVSignUpViewController::QVSignUpViewController(QWidget* parent)
    : QWidget(parent) {
    setWindowTitle(tr("Sign Up"));
    const QString placeholders[] = {tr("User name"), tr("E-mail"), tr("Password"), tr("Confirm password")};
    const char* names[] = {"username", "email", "password", "confirm-password"};
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    for (int i = 0; i < 4; ++i) {
        m_fields[i] = new QLineEdit(this);
        m_fields[i]->setPlaceholderText(placeholders[i]);
        m_fields[i]->setObjectName(QString::fromLatin1(names[i]));
        if (i >= 2)
            m_fields[i]->setEchoMode(QLineEdit::Password);
        layout->addWidget(m_fields[i]);
        if (i > 0)
            setTabOrder(m_fields[i - 1], m_fields[i]);
        connect(m_fields[i], &QLineEdit::textChanged, this, &QVSignUpViewController::controlTextDidChange);
    }
    // The message has a line of its own, sized for its text from the start: the popover
    // takes the page's size when it opens and does not grow when the message shows.
    m_error = new QLabel(QVAccountsRules::passwordsDontMatchMessage(), this);
    m_error->setTextFormat(Qt::PlainText);
    m_error->setStyleSheet(QStringLiteral("color: #c0392b;"));
    m_error->setMinimumWidth(m_error->sizeHint().width());
    layout->addWidget(m_error);
    m_signUp = new QPushButton(tr("Sign Up"), this);
    m_signUp->setDefault(true);
    m_indicator = new LNProgressIndicator(this);
    m_indicator->setFixedSize(18, 18);
    m_indicator->setIndeterminate(true);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(m_indicator);
    row->addWidget(m_signUp);
    layout->addLayout(row);
    setTabOrder(m_fields[3], m_signUp);

    QVFade::setOpacity(m_indicator, 0);
    QVFade::setOpacity(m_error, 0);
    m_signUp->setEnabled(false);
    connect(m_signUp, &QPushButton::clicked, this, &QVSignUpViewController::startSignUp);
    new QVReturnKeyFilter({m_fields[0], m_fields[1], m_fields[2], m_fields[3]},
                          [this](int field) { returnPressed(field); }, this);
}

void QVSignUpViewController::controlTextDidChange() {
    const auto state = QVAccountsRules::signUpState(m_fields[0]->text(), m_fields[1]->text(), m_fields[2]->text(),
                                                    m_fields[3]->text());
    m_signUp->setEnabled(!m_busy && state.enabled);
    if (!state.message.isEmpty()) {
        m_error->setText(state.message);
        if (QVFade::opacity(m_error) < 1)
            QVFade::fade(m_error, 1);
    } else if (QVFade::opacity(m_error) > 0) {
        QVFade::fade(m_error, 0);
    }
}

void QVSignUpViewController::returnPressed(int field) {
    const auto action =
        QVAccountsRules::returnKeyAction(field, 4, m_signUp->isEnabled(), m_fields[field]->text().isEmpty(), false);
    if (action.submit)
        startSignUp();
    else if (action.focus)
        m_fields[*action.focus]->setFocus(Qt::TabFocusReason);
}

void QVSignUpViewController::setBusy(bool busy) {
    m_busy = busy;
    QVAccountsForms::setBusy({m_fields[0], m_fields[1], m_fields[2], m_fields[3], m_signUp}, m_indicator, busy);
}

void QVSignUpViewController::startSignUp() {
    if (m_busy)
        return;
    setBusy(true);
    QPointer<QVSignUpViewController> self = this;
    QVAccountsServices::currentAPI()->signUpWithUsername(
        m_fields[0]->text(), m_fields[1]->text(), m_fields[2]->text(),
        [self](const std::shared_ptr<QVUser>& user, const auto& error) {
            if (!self)
                return;
            self->setBusy(false);
            if (error || !user)
                return QVAccountsAlerts::showUnlessCancelled(error, self);
            if (self->m_delegate)
                self->m_delegate->signUpViewControllerDidSignUpWithUser(*self, user);
        });
}

// Typing goes to the first field as soon as the page shows: the popover around it
// takes the focus for itself when it opens, so the field asks once that is done.
void QVSignUpViewController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    QTimer::singleShot(0, this, [this] {
        if (std::none_of(std::begin(m_fields), std::end(m_fields), [](QLineEdit* f) { return f->hasFocus(); }))
            m_fields[0]->setFocus(Qt::PopupFocusReason);
    });
}
