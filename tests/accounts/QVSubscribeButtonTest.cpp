// The subscribe button offscreen: when it draws, clicks, hover and the gear, and the
// notifications it follows.

#include "AccountsTestSupport.h"

#include "accounts/QVSubscribeButton.h"
#include "catalogue/QVAPI.h"
#include "widgets/LNProgressIndicator.h"

#include <QEnterEvent>
#include <QToolButton>

using namespace Qt::StringLiterals;
using namespace accountstest;
using Failure = qvtest::FakeProductService::Failure;

namespace {

// The button's own pixels (nothing drawn: all transparent).
bool drawsSomething(QVSubscribeButton& button) {
    // The format has an alpha channel, so a pixel nobody paints stays at alpha 0 and can be told
    // from a painted one, whatever its colour.
    QImage image(button.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // DrawChildren alone leaves out DrawWindowBackground. With the default flags the window
    // background would fill the image, and an empty button would count as drawing something.
    button.render(&image, {}, {}, QWidget::DrawChildren);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) != 0)
                return true;
    return false;
}

// The events are sent straight to the widget, so its handlers have run by the time this returns.
// The real pointer doesn't move and can still cause enter or leave events of its own.
void hover(QWidget* widget, bool inside) {
    if (inside) {
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), widget->mapToGlobal(QPointF(5, 5)));
        QCoreApplication::sendEvent(widget, &enter);
    } else {
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(widget, &leave);
    }
}

// The button is shown without a title, so that a test can sign in or fill the database before
// setTitleInfo starts the lookup.
class SubscribeButtonTest : public AccountsTest {
protected:
    void SetUp() override {
        AccountsTest::SetUp();
        service.setTitle(u"tt0000001"_s, seriesObject(u"tt0000001"_s, 1));
        service.setTitle(u"tt0000002"_s, seriesObject(u"tt0000002"_s, 2));
        title = QVTitleInfo::titleInfoWithDictionary(seriesObject(u"tt0000001"_s, 1));
        button = new QVSubscribeButton;
        button->resize(150, 26);
        button->show();
    }
    std::shared_ptr<QVTitleInfo> title;
    QVSubscribeButton* button = nullptr;
};

TEST_F(SubscribeButtonTest, NothingBeforeTheDatabaseAnswersThenFollowWithASpinner) {
    signIn();
    EXPECT_FALSE(drawsSomething(*button)); // no record
    button->setTitleInfo(title);
    // No event loop turn lies between setTitleInfo and these two checks, so an answer delivered
    // through the loop can't have arrived. The empty optional means "not known yet", which differs
    // from a known false.
    EXPECT_FALSE(button->subscribed().has_value());
    EXPECT_FALSE(drawsSomething(*button));
    QTest::mouseClick(button, Qt::LeftButton); // ignored: the state is not known yet
    ASSERT_TRUE(qvtest::waitUntil([&] { return button->subscribed().has_value(); }));
    // Counted only after the wait has turned the event loop, so that a request started by the
    // early click would have had a chance to show up.
    EXPECT_TRUE(service.requestsTo(u"/subscribe"_s).isEmpty());
    EXPECT_TRUE(drawsSomething(*button));
    EXPECT_FALSE(button->isSubscribed());

    // Space presses it; the spinner runs from will-change to did-change.
    service.delayPath(u"/subscribe"_s, std::chrono::milliseconds(200));
    button->setFocus();
    QTest::keyClick(button, Qt::Key_Space);
    // The 200 ms delay holds the working state open for this poll. A prompt answer could begin and
    // end it between two checks.
    ASSERT_TRUE(qvtest::waitUntil([&] { return button->isWorking(); }));
    ASSERT_TRUE(button->progressIndicator());
    EXPECT_TRUE(button->progressIndicator()->animates());
    ASSERT_TRUE(qvtest::waitUntil([&] { return !button->isWorking() && button->isSubscribed(); }));
    EXPECT_EQ(button->titleInfo()->subscriptions(), 4); // the confirmed record
    EXPECT_FALSE(button->progressIndicator()->animates());

    // Clicking a followed title does nothing.
    QTest::mouseClick(button, Qt::LeftButton);
    // That nothing happens can only be checked after some time: a second request gets 50 ms to
    // reach the service. The one request counted below is the one from Space.
    qvtest::spinEventLoop(std::chrono::milliseconds(50));
    EXPECT_EQ(service.requestsTo(u"/subscribe"_s).size(), 1);
}

// Focused, the button answers Return as it does Space.
TEST_F(SubscribeButtonTest, ReturnPressesIt) {
    signIn();
    button->setTitleInfo(title);
    // A press before the state is known is ignored, so the key has to wait for the database's
    // answer.
    ASSERT_TRUE(qvtest::waitUntil([&] { return button->subscribed().has_value(); }));
    button->setFocus();
    QTest::keyClick(button, Qt::Key_Return);
    EXPECT_TRUE(qvtest::waitUntil([&] { return button->isSubscribed(); }));
    EXPECT_EQ(service.requestsTo(u"/subscribe"_s).size(), 1);
}

// A failed change stops the spinner: did-change comes with the unchanged state.
TEST_F(SubscribeButtonTest, AFailedChangeStopsTheSpinner) {
    signIn();
    button->setTitleInfo(title);
    ASSERT_TRUE(qvtest::waitUntil([&] { return button->subscribed().has_value(); }));
    service.failPath(u"/subscribe"_s, Failure{503, {}, std::chrono::milliseconds(100)});
    QTest::mouseClick(button, Qt::LeftButton);
    // The working state must be seen first. Otherwise the next wait, for its end, could pass
    // before the change had even begun.
    ASSERT_TRUE(qvtest::waitUntil([&] { return button->isWorking(); }));
    ASSERT_TRUE(qvtest::waitUntil([&] { return !button->isWorking(); }));
    ASSERT_TRUE(qvtest::waitUntil([&] { return button->subscribed().has_value(); }));
    EXPECT_FALSE(button->isSubscribed());
    ASSERT_TRUE(qvtest::waitUntil([&] { return alertTexts().size() == 1; }));
}

// Without a user: the sign-in prompt only, no error alert (code 7).
TEST_F(SubscribeButtonTest, WithoutAUserOnlyThePromptShows) {
    int prompts = 0;
    api->setSignInPrompt([&](const QString&, const QString&) { ++prompts; });
    button->setTitleInfo(title);
    ASSERT_TRUE(qvtest::waitUntil([&] { return button->subscribed().has_value(); }));
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_TRUE(qvtest::waitUntil([&] { return prompts == 1; }));
    // An error alert might come after the prompt, so the loop runs on before the list is checked
    // for being empty.
    qvtest::spinEventLoop(std::chrono::milliseconds(50));
    EXPECT_TRUE(alertTexts().isEmpty());
    EXPECT_FALSE(button->isWorking());
}

TEST_F(SubscribeButtonTest, GearOnHoverWhenFollowedAndOtherTitlesChangeNothing) {
    // No sign-in is needed here: the followed state is read from the local database, which is
    // filled directly.
    database->addSubscriptionWithIMDBID(u"tt0000001"_s, 1, 2);
    button->setTitleInfo(title);
    ASSERT_TRUE(qvtest::waitUntil([&] { return button->isSubscribed(); }));
    QToolButton* gear = button->settingsButton();
    EXPECT_EQ(gear->size(), QSize(12, 12));
    hover(button, false); // the offscreen pointer may start over the new window
    // Hiding is waited for while showing is checked at once, because the gear may stay a moment
    // after the pointer leaves.
    ASSERT_TRUE(qvtest::waitUntil([&] { return !gear->isVisible(); }));
    hover(button, true);
    EXPECT_TRUE(gear->isVisible());
    hover(button, false);
    ASSERT_TRUE(qvtest::waitUntil([&] { return !gear->isVisible(); }));
    button->setKeepSettingsButtonVisible(true);
    EXPECT_TRUE(gear->isVisible());
    hover(button, true);
    hover(button, false);
    // Leaves time for a delayed hide from the leave event to take effect, which the keep-visible
    // setting has to prevent.
    qvtest::spinEventLoop(std::chrono::milliseconds(350));
    EXPECT_TRUE(gear->isVisible());

    // Another title's notifications leave the button as it is.
    const auto other = QVTitleInfo::titleInfoWithDictionary(seriesObject(u"tt0000002"_s, 2));
    platform::NotificationCenter::defaultCenter().post(QString(QVAPIWillChangeSubscriptionNotification), nullptr,
                                                       {{u"TitleInfo"_s, QVariant::fromValue(other)}, {u"Subscribed"_s, false}});
    platform::NotificationCenter::defaultCenter().post(QString(QVAPIDidChangeSubscriptionNotification), nullptr,
                                                       {{u"TitleInfo"_s, QVariant::fromValue(other)}, {u"Subscribed"_s, false}});
    // A button that took only the will-change would still be working. One that took both would
    // have stopped again, so the record is compared too: it must be the same pointer that
    // setTitleInfo got.
    EXPECT_FALSE(button->isWorking());
    EXPECT_EQ(button->titleInfo(), title);
    EXPECT_TRUE(button->subscribed().has_value());
}

} // namespace
