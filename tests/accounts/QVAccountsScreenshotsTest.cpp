// Pictures of the account views in each state, written to $QV_SCREENSHOTS_DIR (the
// documentation's folder when run by bench/accounts-screenshots.sh), else to a temporary
// folder; each must show something.

#include "AccountsTestSupport.h"

#include "accounts/QVSignInViewController.h"
#include "accounts/QVSignUpViewController.h"
#include "accounts/QVSubscribeButton.h"
#include "accounts/QVSubscriptionSettingsViewController.h"
#include "accounts/QVUserSubscriptionsViewController.h"
#include "accounts/QVUserViewController.h"

#include <QCheckBox>
#include <QEnterEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>

using namespace Qt::StringLiterals;
using namespace accountstest;
using Failure = qvtest::FakeProductService::Failure;

namespace {

// Takes one picture after another of the account views while a single long test leads them through
// their states. Transient states are caught by slowing a path of the fake service beforehand, and
// failures by making the path fail. The steps share the service, the database and the signed-in
// user, so their order matters: a delay is set before the request it should hold and lifted before
// the next step that needs a quick answer. Each picture runs the event loop first, so requests
// under way go on meanwhile.
class AccountsScreenshots : public AccountsTest {
protected:
    void save(QWidget* widget, const QString& name) {
        qvtest::spinEventLoop(std::chrono::milliseconds(300)); // fades end
        const QImage image = widget->grab().toImage();
        // Samples every second pixel in both directions, which is enough to tell a drawn view from
        // a blank one: a plain background, or one with a single other colour, fails.
        QSet<QRgb> colours;
        for (int y = 0; y < image.height(); y += 2)
            for (int x = 0; x < image.width(); x += 2)
                colours.insert(image.pixel(x, y));
        EXPECT_GT(colours.size(), 2) << name.toStdString();
        EXPECT_TRUE(image.save(QDir(folder).filePath(name + u".png"_s))) << name.toStdString();
    }
    QTemporaryDir scratch;
    // Must stay declared after scratch, because members are initialised in that order and this one
    // may ask it for its path.
    QString folder = qEnvironmentVariableIsSet("QV_SCREENSHOTS_DIR") ? qEnvironmentVariable("QV_SCREENSHOTS_DIR")
                                                                      : scratch.path();
};

TEST_F(AccountsScreenshots, EveryViewAndState) {
    auto* signIn = new QVSignInViewController;
    signIn->adjustSize(); // the size the popover gives a page: its own
    signIn->show();
    signIn->usernameTextField()->setText(u"alice"_s);
    signIn->passwordTextField()->setText(u"secret-password"_s);
    save(signIn, u"accounts-sign-in"_s);
    // Two seconds outlast the 300 ms that save spends in the event loop, so the page is still busy
    // when its picture is taken.
    service.delayPath(u"/sign-in"_s, std::chrono::seconds(2));
    signIn->startSignIn();
    save(signIn, u"accounts-sign-in-busy"_s);

    auto* signUp = new QVSignUpViewController;
    signUp->adjustSize();
    signUp->show();
    signUp->usernameTextField()->setText(u"bob"_s);
    signUp->emailTextField()->setText(u"bob@example.org"_s);
    signUp->passwordTextField()->setText(u"one"_s);
    signUp->confirmPasswordTextField()->setText(u"two"_s);
    save(signUp, u"accounts-sign-up-mismatch"_s);

    // Lets the delayed sign-in finish before the delay is lifted and the fixture signs in itself,
    // so the two don't overlap.
    ASSERT_TRUE(qvtest::waitUntil([&] { return !signIn->isBusy(); }, std::chrono::seconds(10)));
    service.delayPath(u"/sign-in"_s, std::chrono::milliseconds(0));
    // The qualified name is needed: the local variable signIn hides the fixture's method of that
    // name.
    apitest::APITest::signIn();
    auto* panel = new QVUserViewController;
    panel->setUser(api->user());
    panel->resize(300, 140);
    panel->show();
    save(panel, u"accounts-panel"_s);

    const QUrl poster = posters.url(u"/poster.png"_s);
    // One series has its next episode in 2099, so it stays in the future, and the other has none;
    // the list's picture shows both kinds.
    service.setTitle(u"tt0000001"_s, seriesObject(u"tt0000001"_s, 1, u"20990101"_s, poster));
    service.setTitle(u"tt0000002"_s, seriesObject(u"tt0000002"_s, 2, {}, poster));
    service.setSubscriptions(u"token-alice"_s, {u"tt0000001"_s, u"tt0000002"_s});
    database->addSubscriptionWithIMDBID(u"tt0000001"_s, 1, 2);
    database->addSubscriptionWithIMDBID(u"tt0000002"_s, 1, 2);
    // Longer than the wait inside save, so the first picture of the list still shows it loading.
    service.delayPath(u"/subscriptions"_s, std::chrono::seconds(1));
    auto* list = new QVUserSubscriptionsViewController;
    int updated = 0;
    // Connected before the list is shown, so the load that showing starts is counted too. The
    // waits below go by this count, one for each load.
    QObject::connect(list, &QVUserSubscriptionsViewController::subscriptionsUpdated, [&] { ++updated; });
    list->show();
    save(list, u"accounts-list-loading"_s);
    ASSERT_TRUE(qvtest::waitUntil([&] { return updated == 1; }));
    save(list, u"accounts-list"_s);
    service.delayPath(u"/subscriptions"_s, std::chrono::milliseconds(0));
    service.setSubscriptions(u"token-alice"_s, {});
    list->updateSubscriptions();
    ASSERT_TRUE(qvtest::waitUntil([&] { return updated == 2; }));
    save(list, u"accounts-list-empty"_s);
    // The list signals the end of a load that failed as well, and the wait for the third update
    // relies on that.
    service.failPath(u"/subscriptions"_s, Failure{503});
    list->updateSubscriptions();
    ASSERT_TRUE(qvtest::waitUntil([&] { return updated == 3; }));
    for (QMessageBox* alert : qvtest::visibleWidgets<QMessageBox>())
        save(alert, u"accounts-list-failed"_s);

    auto* settings = new QVSubscriptionSettingsViewController;
    settings->setTitleInfo(QVTitleInfo::titleInfoWithDictionary(seriesObject(u"tt0000001"_s, 1, u"20990101"_s, poster)));
    settings->resize(settings->sizeHint());
    settings->show();
    // The poster and the subscription state arrive separately and later than the view itself; a
    // picture taken sooner could lack either.
    ASSERT_TRUE(qvtest::waitUntil([&] { return settings->posterTitle() && settings->isSubscribed(); }));
    save(settings, u"accounts-settings"_s);

    const auto title = QVTitleInfo::titleInfoWithDictionary(seriesObject(u"tt0000003"_s, 3));
    auto* button = new QVSubscribeButton;
    button->resize(170, 26);
    button->setTitleInfo(title);
    button->show();
    // The state has no value until the button's own look-up has answered. Waiting for it keeps a
    // late answer from replacing the state set by hand below.
    ASSERT_TRUE(qvtest::waitUntil([&] { return button->subscribed().has_value(); }));
    save(button, u"accounts-button-subscribe"_s);
    button->setSubscribed(true);
    // No real pointer moves over the button here, so the hover is made by sending the enter event
    // directly; it is handled before sendEvent returns.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(button, &enter);
    save(button, u"accounts-button-subscribed"_s);
    button->setWorking(true);
    save(button, u"accounts-button-working"_s);
}

} // namespace
