/*
 * Fills the titled page with its texts and one button, whose click reaches the delegate if set.
 */
#include "app/QVSignInViewController.h"

QVSignInViewController::QVSignInViewController(QWidget* parent)
    : QVTitledPage(tr("Sign In"), tr("Sign in to synchronize your data between devices."), parent) {
    addButton(tr("Sign Up"), [this] {
        if (m_delegate)
            m_delegate->signInViewControllerDidClickSignUp(*this);
    });
}
