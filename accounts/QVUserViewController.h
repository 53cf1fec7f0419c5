#pragma once
// The signed-in user's panel of the account popover: the picture (a click replaces it
// from an image file), the user name and e-mail, "Subscriptions" and "Sign Out". The
// delegate outlives the panel. Main thread only.

#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QPushButton;
class QVHoverButton;
class QVUser;
class QVUserButton;
class QVUserViewController;

class QVUserViewControllerDelegate {
public:
    virtual ~QVUserViewControllerDelegate() = default;
    virtual void userViewControllerDidSignOut(QVUserViewController& controller) = 0;
    virtual void userViewControllerDidClickSubscriptions(QVUserViewController& controller) = 0;
};

class QVUserViewController : public QWidget {
    Q_OBJECT
public:
    // Asks for a picture file; an empty path means cancelled.
    using PictureChooser = std::function<QString(QWidget* parent)>;

    explicit QVUserViewController(QWidget* parent = nullptr);
    std::shared_ptr<QVUser> user() const { return m_user; }
    void setUser(const std::shared_ptr<QVUser>& user);
    void setDelegate(QVUserViewControllerDelegate* delegate) { m_delegate = delegate; }
    // The file dialog unless set (tests set their own).
    static void setPictureChooser(PictureChooser chooser);

    QVUserButton* userImageButton() const { return m_imageButton; }
    QLabel* usernameTextField() const { return m_username; }
    QLabel* emailTextField() const { return m_email; }
    QVHoverButton* subscriptionsButton() const { return m_subscriptions; }
    QPushButton* signOutButton() const { return m_signOut; }

    void userImageButtonClicked();

signals:
    // After a picture change has ended, whatever its outcome (tests wait on it).
    void pictureChangeEnded();

private:
    std::shared_ptr<QVUser> m_user;
    QVUserViewControllerDelegate* m_delegate = nullptr;
    QVUserButton* m_imageButton = nullptr;
    QLabel* m_username = nullptr;
    QLabel* m_email = nullptr;
    QVHoverButton* m_subscriptions = nullptr;
    QPushButton* m_signOut = nullptr;
};
