// The sign-in and sign-up pages and the user panel, offscreen, against the fake service.

#include "AccountsTestSupport.h"

#include "accounts/QVAccountsUI.h"
#include "accounts/QVSignInViewController.h"
#include "accounts/QVSignUpViewController.h"
#include "accounts/QVUserViewController.h"
#include "widgets/LNProgressIndicator.h"
#include "widgets/QVHoverButton.h"
#include "widgets/QVUserButton.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using namespace Qt::StringLiterals;
using namespace accountstest;
using Failure = qvtest::FakeProductService::Failure;

namespace {

// Drives the sign-in page, the sign-up page and the user panel with simulated keys and clicks, and
// checks both what the widgets show and what reaches the fake service. Small delegates record the
// user a page hands over, and the tests wait on those records because the service answers later.
// Before each test the fixture shows a sign-in page with the focus in its user name field. Steps
// build on the text left by earlier ones, and alerts are closed in between so that the next wait
// sees only a new one.
struct SignInDelegate : QVSignInViewControllerDelegate {
    std::shared_ptr<QVUser> user;
    int signUps = 0;
    void signInViewControllerDidSignInUser(QVSignInViewController&, const std::shared_ptr<QVUser>& u) override { user = u; }
    void signInViewControllerDidClickSignUp(QVSignInViewController&) override { ++signUps; }
};

class SignInViewTest : public AccountsTest {
protected:
    void SetUp() override {
        AccountsTest::SetUp();
        page = new QVSignInViewController;
        page->setDelegate(&delegate);
        page->show();
        // A widget gets the keyboard focus only inside the active window, so the page is made
        // active before the field asks for it.
        QApplication::setActiveWindow(page);
        page->usernameTextField()->setFocus();
    }
    // The focus is looked up for the whole application, so the same helper serves the sign-up page
    // too.
    QWidget* focused() const { return QApplication::focusWidget(); }

    SignInDelegate delegate;
    QVSignInViewController* page = nullptr;
};

TEST_F(SignInViewTest, ButtonFollowsTheFieldsAndReturnMovesOrSignsIn) {
    QLineEdit* user = page->usernameTextField();
    QLineEdit* password = page->passwordTextField();
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(page->signInButton()->isEnabled());
    QTest::keyClick(user, Qt::Key_Return); // empty: swallowed, stays
    EXPECT_EQ(focused(), user);
    QTest::keyClicks(user, u"alice"_s);
    EXPECT_FALSE(page->signInButton()->isEnabled());
    QTest::keyClick(user, Qt::Key_Return); // moves to the password
    EXPECT_EQ(focused(), password);
    QTest::keyClicks(password, u"wrong"_s);
    EXPECT_TRUE(page->signInButton()->isEnabled());
    // Emptying the field must switch the button off again, so it follows each change and not just
    // the first one.
    password->clear();
    EXPECT_FALSE(page->signInButton()->isEnabled());
    QTest::keyClicks(password, u"wrong"_s);

    // A refused password: busy while it runs, then an alert, no delegate call, fields kept.
    QTest::keyClick(password, Qt::Key_Return);
    // Checked right after the key press, with no wait: the page must turn busy within the key
    // event itself, which also leaves no moment for a second submission.
    EXPECT_TRUE(page->isBusy());
    EXPECT_FALSE(user->isEnabled());
    EXPECT_FALSE(page->signInButton()->isEnabled());
    EXPECT_TRUE(page->activityIndicator()->animates());
    ASSERT_TRUE(qvtest::waitUntil([&] { return !alertTexts().isEmpty(); }));
    EXPECT_EQ(alertTexts(), QStringList{u"Wrong user name or password."_s});
    EXPECT_FALSE(delegate.user);
    EXPECT_TRUE(user->isEnabled());
    EXPECT_EQ(password->text(), u"wrong"_s);
    // An alert left open would satisfy the next wait at once, before the second attempt had been
    // answered.
    closeAlerts();

    // A 401 without an error object: still an alert, no delegate call.
    service.failPath(u"/sign-in"_s, Failure{401, "{}", {}, false, 0, 1});
    // Started directly rather than by a key, with the user name and password still in the fields
    // from the refused attempt.
    page->startSignIn();
    ASSERT_TRUE(qvtest::waitUntil([&] { return !alertTexts().isEmpty(); }));
    EXPECT_FALSE(delegate.user);
    closeAlerts();

    password->clear();
    QTest::keyClicks(password, u"secret-password"_s);
    QTest::mouseClick(page->signInButton(), Qt::LeftButton);
    ASSERT_TRUE(qvtest::waitUntil([&] { return delegate.user != nullptr; }));
    EXPECT_EQ(delegate.user->username(), u"alice"_s);
    EXPECT_TRUE(alertTexts().isEmpty());
    // Waited for, since the delegate may be called before the indicator has stopped.
    ASSERT_TRUE(qvtest::waitUntil([&] { return !page->activityIndicator()->animates(); }));

    QTest::mouseClick(page->signUpButton(), Qt::LeftButton);
    EXPECT_EQ(delegate.signUps, 1);
}

struct SignUpDelegate : QVSignUpViewControllerDelegate {
    std::shared_ptr<QVUser> user;
    void signUpViewControllerDidSignUpWithUser(QVSignUpViewController&, const std::shared_ptr<QVUser>& u) override { user = u; }
};

// Walks the four fields with Return, then checks that a mismatch blocks the form and that mending
// it lets the form through.
TEST_F(SignInViewTest, SignUpShowsTheMismatchAndKeepsTheFocusInTheConfirmation) {
    SignUpDelegate signUpDelegate;
    auto* signUp = new QVSignUpViewController;
    signUp->setDelegate(&signUpDelegate);
    signUp->show();
    QApplication::setActiveWindow(signUp);
    signUp->usernameTextField()->setFocus();
    QTest::keyClicks(signUp->usernameTextField(), u"bob"_s);
    QTest::keyClick(signUp->usernameTextField(), Qt::Key_Return);
    EXPECT_EQ(focused(), signUp->emailTextField());
    QTest::keyClicks(signUp->emailTextField(), u"bob@example.org"_s);
    QTest::keyClick(signUp->emailTextField(), Qt::Key_Return);
    QTest::keyClicks(signUp->passwordTextField(), u"pw1"_s);
    QTest::keyClick(signUp->passwordTextField(), Qt::Key_Return);
    EXPECT_EQ(focused(), signUp->confirmPasswordTextField());
    // The message appears and goes by fading, so its opacity is what tells whether it can be seen,
    // not its text.
    const auto errorOpacity = [&] { return QVFade::opacity(signUp->errorTextField()); };
    EXPECT_EQ(errorOpacity(), 0); // a password with an empty confirmation: no message
    QTest::keyClicks(signUp->confirmPasswordTextField(), u"pw2"_s);
    // The text is there as soon as the key is typed, while the fade takes time; hence a plain
    // check here and a wait for the opacity below.
    EXPECT_EQ(signUp->errorTextField()->text(), u"Passwords don't match"_s);
    EXPECT_FALSE(signUp->signUpButton()->isEnabled());
    ASSERT_TRUE(qvtest::waitUntil([&] { return errorOpacity() == 1; }));
    // With the form not ready, Return would move on, but the confirmation is the last field and
    // doesn't wrap round, so the focus stays.
    QTest::keyClick(signUp->confirmPasswordTextField(), Qt::Key_Return);
    EXPECT_EQ(focused(), signUp->confirmPasswordTextField());
    // Takes off the 2 and types a 1, so pw2 becomes pw1 and matches the password.
    QTest::keyClick(signUp->confirmPasswordTextField(), Qt::Key_Backspace);
    QTest::keyClicks(signUp->confirmPasswordTextField(), u"1"_s);
    EXPECT_TRUE(signUp->signUpButton()->isEnabled());
    ASSERT_TRUE(qvtest::waitUntil([&] { return errorOpacity() == 0; }));
    QTest::keyClick(signUp->confirmPasswordTextField(), Qt::Key_Return);
    EXPECT_TRUE(signUp->isBusy());
    EXPECT_FALSE(signUp->emailTextField()->isEnabled());
    ASSERT_TRUE(qvtest::waitUntil([&] { return signUpDelegate.user != nullptr; }));
    EXPECT_EQ(signUpDelegate.user->email(), u"bob@example.org"_s);
    // Exactly one request shows that the Return pressed during the mismatch sent nothing.
    EXPECT_EQ(service.requestsTo(u"/sign-up"_s).size(), 1);
}

TEST_F(SignInViewTest, UserPanelPictures) {
    signIn();
    auto user = api->user();
    // A user without an email must show as an empty field.
    user->setEmail(QString());
    auto* panel = new QVUserViewController;
    panel->setUser(user);
    panel->show();
    EXPECT_EQ(panel->usernameTextField()->text(), u"alice"_s);
    EXPECT_EQ(panel->emailTextField()->text(), u""_s);

    QTemporaryDir dir;
    QString chosen;
    // The chooser is set on the class, not on this panel, and holds references to locals of this
    // test. Changing chosen decides what the next click picks, and an empty path stands for a
    // cancelled choice.
    QVUserViewController::setPictureChooser([&](QWidget*) { return chosen; });
    int ended = 0;
    QObject::connect(panel, &QVUserViewController::pictureChangeEnded, [&] { ++ended; });
    panel->userImageButtonClicked(); // cancelled
    {
        // The inner block closes the file, so its bytes are written out before the panel reads it.
        QFile bad(dir.filePath(u"bad.png"_s));
        ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
        bad.write("garbage");
    }
    chosen = dir.filePath(u"bad.png"_s);
    panel->userImageButtonClicked(); // undecodable: an alert, nothing sent
    // A cancelled choice and an unreadable picture each count as an ended change, and both end
    // before the call returns, so no wait is needed.
    EXPECT_EQ(ended, 2);
    EXPECT_EQ(alertTexts().size(), 1);
    closeAlerts();
    EXPECT_TRUE(service.requestsTo(u"/user/image/set"_s).isEmpty());

    QImage picture(40, 40, QImage::Format_RGB32);
    picture.fill(Qt::green);
    chosen = dir.filePath(u"me.png"_s);
    ASSERT_TRUE(picture.save(chosen));
    QTest::mouseClick(panel->userImageButton(), Qt::LeftButton);
    // A good picture is sent to the service first, so its end comes later and has to be waited
    // for.
    ASSERT_TRUE(qvtest::waitUntil([&] { return ended == 3; }));
    EXPECT_EQ(service.requestsTo(u"/user/image/set"_s).size(), 1);
    // The panel's user carries the address of the new picture once the upload has ended.
    EXPECT_TRUE(panel->user()->imageURL().toString().endsWith(u"alice.png"_s));
    // Put back because the setting outlives the test, while the locals its lambda refers to do
    // not.
    QVUserViewController::setPictureChooser({});
}

} // namespace
