#pragma once
// The sign-in page of the account popover: user name, password, "Sign In" (enabled once
// both are filled) and "Sign Up". While the request runs the fields and the button are
// disabled and a spinner turns; a failure shows the error alert and keeps the fields.
// The password lives only in its field until it is sent. The delegate outlives the page.
// Main thread only.

#include <QWidget>

#include <memory>

class LNProgressIndicator;
class QLineEdit;
class QPushButton;
class QVSignInViewController;
class QVUser;

class QVSignInViewControllerDelegate {
public:
    virtual ~QVSignInViewControllerDelegate() = default;
    virtual void signInViewControllerDidSignInUser(QVSignInViewController& controller,
                                                   const std::shared_ptr<QVUser>& user) = 0;
    virtual void signInViewControllerDidClickSignUp(QVSignInViewController& controller) = 0;
};

class QVSignInViewController : public QWidget {
    Q_OBJECT
public:
    explicit QVSignInViewController(QWidget* parent = nullptr);
    void setDelegate(QVSignInViewControllerDelegate* delegate) { m_delegate = delegate; }

    QLineEdit* usernameTextField() const { return m_username; }
    QLineEdit* passwordTextField() const { return m_password; }
    QPushButton* signInButton() const { return m_signIn; }
    QPushButton* signUpButton() const { return m_signUp; }
    LNProgressIndicator* activityIndicator() const { return m_indicator; }
    bool isBusy() const { return m_busy; }

    void startSignIn();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void controlTextDidChange();
    void returnPressed(int field);
    void setBusy(bool busy);

    QLineEdit* m_username = nullptr;
    QLineEdit* m_password = nullptr;
    QPushButton* m_signIn = nullptr;
    QPushButton* m_signUp = nullptr;
    LNProgressIndicator* m_indicator = nullptr;
    QVSignInViewControllerDelegate* m_delegate = nullptr;
    bool m_busy = false;
};
