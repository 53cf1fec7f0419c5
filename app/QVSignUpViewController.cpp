/*
 * Supplies the sign-up page's translated title and text to QVTitledPage.
 */
#include "app/QVSignUpViewController.h"

QVSignUpViewController::QVSignUpViewController(QWidget* parent)
    : QVTitledPage(tr("Sign Up"), tr("Create an account."), parent) {}
