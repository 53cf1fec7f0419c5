#pragma once
// The sign-up page of the account popover: user name, e-mail, password and its
// confirmation. "Passwords don't match" fades in while the two differ; "Sign Up" is
// enabled once all four are filled and the passwords match. Busy and failure as on the
// sign-in page. The delegate outlives the page. Main thread only.

#include <QWidget>

#include <memory>

class LNProgressIndicator;
class QLabel;
class QLineEdit;
class QPushButton;
class QVSignUpViewController;
class QVUser;

class QVSignUpViewControllerDelegate {
public:
    virtual ~QVSignUpViewControllerDelegate() = default;
    virtual void signUpViewControllerDidSignUpWithUser(QVSignUpViewController& controller,
                                                       const std::shared_ptr<QVUser>& user) = 0;
};

class QVSignUpViewController : public QWidget {
    Q_OBJECT
public:
    explicit QVSignUpViewController(QWidget* parent = nullptr);
    void setDelegate(QVSignUpViewControllerDelegate* delegate) { m_delegate = delegate; }

    QLineEdit* usernameTextField() const { return m_fields[0]; }
    QLineEdit* emailTextField() const { return m_fields[1]; }
    QLineEdit* passwordTextField() const { return m_fields[2]; }
    QLineEdit* confirmPasswordTextField() const { return m_fields[3]; }
    QLabel* errorTextField() const { return m_error; }
    QPushButton* signUpButton() const { return m_signUp; }
    LNProgressIndicator* progressIndicator() const { return m_indicator; }
    bool isBusy() const { return m_busy; }

    void startSignUp();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void controlTextDidChange();
    void returnPressed(int field);
    void setBusy(bool busy);

    QLineEdit* m_fields[4] = {};
    QLabel* m_error = nullptr;
    QPushButton* m_signUp = nullptr;
    LNProgressIndicator* m_indicator = nullptr;
    QVSignUpViewControllerDelegate* m_delegate = nullptr;
    bool m_busy = false;
};
