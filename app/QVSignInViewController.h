#pragma once
// The sign-in page of the account popover. For now a titled page that offers to sign up.
// The delegate outlives the page. Main thread only.

#include "app/QVTitledPage.h"

#include <memory>

class QVSignInViewController;
class QVUser;

class QVSignInViewControllerDelegate {
public:
    virtual ~QVSignInViewControllerDelegate() = default;
    virtual void signInViewControllerDidSignInUser(QVSignInViewController& controller,
                                                   const std::shared_ptr<QVUser>& user) = 0;
    virtual void signInViewControllerDidClickSignUp(QVSignInViewController& controller) = 0;
};

class QVSignInViewController : public QVTitledPage {
    Q_OBJECT
public:
    explicit QVSignInViewController(QWidget* parent = nullptr);
    void setDelegate(QVSignInViewControllerDelegate* delegate) { m_delegate = delegate; }

private:
    QVSignInViewControllerDelegate* m_delegate = nullptr;
};
