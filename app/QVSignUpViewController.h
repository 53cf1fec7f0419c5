#pragma once
// The sign-up page of the account popover. For now a titled page. The delegate outlives
// the page. Main thread only.

#include "app/QVTitledPage.h"

#include <memory>

class QVSignUpViewController;
class QVUser;

class QVSignUpViewControllerDelegate {
public:
    virtual ~QVSignUpViewControllerDelegate() = default;
    virtual void signUpViewControllerDidSignUpWithUser(QVSignUpViewController& controller,
                                                       const std::shared_ptr<QVUser>& user) = 0;
};

class QVSignUpViewController : public QVTitledPage {
    Q_OBJECT
public:
    explicit QVSignUpViewController(QWidget* parent = nullptr);
    void setDelegate(QVSignUpViewControllerDelegate* delegate) { m_delegate = delegate; }

private:
    QVSignUpViewControllerDelegate* m_delegate = nullptr;
};
