/*
 * Builds the account page's two buttons and shows the current user's name in the page's label.
 * Clicks go to the delegate set at that moment, or nowhere without one.
 */
#include "app/QVUserViewController.h"

#include "catalogue/QVUser.h"

#include <QLabel>

QVUserViewController::QVUserViewController(QWidget* parent)
    : QVTitledPage(tr("Account"), QString(), parent) {
    addButton(tr("Subscriptions"), [this] {
        if (m_delegate)
            m_delegate->userViewControllerDidClickSubscriptions(*this);
    });
    addButton(tr("Sign Out"), [this] {
        if (m_delegate)
            m_delegate->userViewControllerDidSignOut(*this);
    });
}

void QVUserViewController::setUser(const std::shared_ptr<QVUser>& user) {
    m_user = user;
    // A null user clears the name.
    textLabel()->setText(user ? user->username() : QString());
}
