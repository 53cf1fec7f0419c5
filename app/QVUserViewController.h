#pragma once
// The signed-in user's page of the account popover: the user name, with buttons for the
// subscriptions and signing out. The delegate outlives the page. Main thread only.

#include "app/QVTitledPage.h"

#include <memory>

class QVUser;
class QVUserViewController;

class QVUserViewControllerDelegate {
public:
    virtual ~QVUserViewControllerDelegate() = default;
    virtual void userViewControllerDidSignOut(QVUserViewController& controller) = 0;
    virtual void userViewControllerDidClickSubscriptions(QVUserViewController& controller) = 0;
};

class QVUserViewController : public QVTitledPage {
    Q_OBJECT
public:
    explicit QVUserViewController(QWidget* parent = nullptr);
    std::shared_ptr<QVUser> user() const { return m_user; }
    void setUser(const std::shared_ptr<QVUser>& user);
    void setDelegate(QVUserViewControllerDelegate* delegate) { m_delegate = delegate; }

private:
    std::shared_ptr<QVUser> m_user;
    QVUserViewControllerDelegate* m_delegate = nullptr;
};
