// The subscription list and a title's settings, offscreen, against the fake service.

#include "AccountsTestSupport.h"

#include "accounts/QVSubscribeButton.h"
#include "accounts/QVSubscriptionSettingsViewController.h"
#include "accounts/QVTitleInfoCell.h"
#include "accounts/QVUserSubscriptionsViewController.h"
#include "catalogue/QVAPI.h"
#include "tests/support/NotificationRecorder.h"
#include "torrents/QVAutomaticDownloader.h"
#include "widgets/QVNavigationController.h"
#include "widgets/QVPopover.h"

#include <QCheckBox>
#include <QEvent>
#include <QLabel>
#include <QTableView>
#include <QToolButton>

using namespace Qt::StringLiterals;
using namespace accountstest;
using Failure = qvtest::FakeProductService::Failure;

namespace {

// Notes whether a widget was ever disabled. A local service can confirm a change within one
// turn of the event loop, so the disabled spell is seen as it begins, not by looking later.
class DisabledSpells : public QObject {
public:
    // The widget is watched but not owned. Create this before the action under test, since a spell
    // that began earlier isn't noticed.
    explicit DisabledSpells(QWidget* widget) : m_widget(widget) { widget->installEventFilter(this); }
    bool seen() const { return m_seen; }

protected:
    // EnabledChange comes after the state has changed, and for enabling as well as disabling, so
    // isEnabled() picks out the disabling ones. Once set, m_seen stays set.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_widget && event->type() == QEvent::EnabledChange && !m_widget->isEnabled())
            m_seen = true;
        // False lets the event go on to the widget, which behaves as if it weren't watched.
        return false;
    }

private:
    QWidget* m_widget;
    bool m_seen = false;
};

// Signs in for each test, because the lists and changes here belong to a user. A test that needs
// no user has to build on AccountsTest instead.
class SubscriptionViewsTest : public AccountsTest {
protected:
    void SetUp() override {
        AccountsTest::SetUp();
        signIn();
    }
    // Fills both sides: the list view loads from the service, while the followed state of a single
    // title comes from the database. Draining finishes the writes before a view can read them.
    void follow(const QStringList& ids) {
        service.setSubscriptions(u"token-alice"_s, ids);
        for (const QString& id : ids)
            database->addSubscriptionWithIMDBID(id, 1, 2);
        database->drain();
    }
    // The counter is reset and connected before show(), so the first signal can't be missed. The
    // signal also ends a failed load, which lets the failure test use this too. The wait uses
    // EXPECT because ASSERT can't be used in a function that returns a value.
    QVUserSubscriptionsViewController* showList() {
        auto* list = new QVUserSubscriptionsViewController;
        updated = 0;
        QObject::connect(list, &QVUserSubscriptionsViewController::subscriptionsUpdated, [this] { ++updated; });
        list->show();
        EXPECT_TRUE(qvtest::waitUntil([&] { return updated == 1; }));
        return list;
    }
    // Shared by the lists of one test: a list made earlier stays connected and counts here as
    // well.
    int updated = 0;
};

TEST_F(SubscriptionViewsTest, ListLoadsSortsAndRefreshesOnlyWhenItAppearsAgain) {
    service.setTitle(u"tt0000001"_s, seriesObject(u"tt0000001"_s, 1));
    // Only this title gets a date, and it is followed second, so finding it at index 0 shows that
    // the list sorts and doesn't just keep the service's order.
    service.setTitle(u"tt0000002"_s, seriesObject(u"tt0000002"_s, 2, u"20990101"_s));
    follow({u"tt0000001"_s, u"tt0000002"_s});
    service.delayPath(u"/subscriptions"_s, std::chrono::milliseconds(200));
    auto* list = new QVUserSubscriptionsViewController;
    list->show();
    EXPECT_TRUE(list->isLoading());
    EXPECT_EQ(list->windowTitle(), u"Subscriptions"_s);
    ASSERT_TRUE(qvtest::waitUntil([&] { return list->subscriptions().size() == 2; }));
    EXPECT_FALSE(list->isLoading());
    EXPECT_EQ(list->subscriptions()[0]->imdbID(), u"tt0000002"_s); // dated next episode first
    EXPECT_EQ(list->tableView()->rowHeight(0), 82);
    // Five rows high, 410 px, though only two titles are listed: the height doesn't shrink to the
    // content.
    EXPECT_EQ(list->height(), 5 * 82);
    EXPECT_EQ(list->madeRows(), (QList<int>{0, 1}));
    EXPECT_FALSE(list->emptyLabel()->isVisible());

    // A change while on screen only marks the list.
    service.delayPath(u"/subscriptions"_s, std::chrono::milliseconds(0));
    // Later counts are compared with this one, so the initial load doesn't matter to them.
    const int before = service.requestsTo(u"/subscriptions"_s).size();
    QVAPI& client = *api;
    client.postSubscriptionDidChangeNotificationWithTitle(list->subscriptions()[0], false);
    ASSERT_TRUE(qvtest::waitUntil([&] { return list->isDirty(); }));
    // Gives a wrongly started refresh time to reach the service before the requests are counted.
    qvtest::spinEventLoop(std::chrono::milliseconds(50));
    EXPECT_EQ(service.requestsTo(u"/subscriptions"_s).size(), before);
    // Called directly to stand for the list appearing again. A marked list then reloads once and
    // clears its mark.
    list->viewWillAppear();
    ASSERT_TRUE(qvtest::waitUntil([&] { return !list->isDirty(); }));
    EXPECT_EQ(service.requestsTo(u"/subscriptions"_s).size(), before + 1);
}

// Pushed into the popover as the main window does: the popover takes the list's own width,
// the rows fill it, and "No subscriptions" sits in its middle.
TEST_F(SubscriptionViewsTest, InThePopoverRowsAndTheEmptyTextShareTheListsWidth) {
    service.setTitle(u"tt0000001"_s, seriesObject(u"tt0000001"_s, 1));
    follow({u"tt0000001"_s});
    // The second pass empties only the service's list. The database still holds the title, so the
    // empty text shows that the content comes from the service.
    for (const bool empty : {false, true}) {
        if (empty)
            service.setSubscriptions(u"token-alice"_s, {});
        QVPopover popover;
        auto* list = new QVUserSubscriptionsViewController;
        // showList() doesn't fit here, since the list must be pushed into the navigation and not
        // shown as its own window. The counter therefore starts again by hand on each pass.
        updated = 0;
        QObject::connect(list, &QVUserSubscriptionsViewController::subscriptionsUpdated, [this] { ++updated; });
        auto* navigation = new QVNavigationController;
        // Zero durations keep transitions from leaving half-way sizes for the checks to measure.
        navigation->setDurations({0, 0, 0});
        navigation->resize(list->sizeHint());
        popover.setContentViewController(navigation);
        navigation->pushViewController(list, false);
        popover.show();
        // Both conditions are needed: the load and the popover's resizing can finish in either
        // order.
        ASSERT_TRUE(qvtest::waitUntil([&] { return updated == 1 && navigation->width() == list->sizeHint().width(); }))
            << "popover content " << navigation->width() << " wide, list " << list->width();
        EXPECT_EQ(list->width(), list->sizeHint().width());
        if (!empty) {
            ASSERT_NE(list->cellAtRow(0), nullptr);
            EXPECT_EQ(list->cellAtRow(0)->view()->width(), list->tableView()->viewport()->width());
            // The check above would also pass if rows and viewport were both too narrow, so the
            // viewport may be at most 20 px narrower than the list.
            EXPECT_GE(list->tableView()->viewport()->width(), list->width() - 20);
        } else {
            ASSERT_TRUE(list->emptyLabel()->isVisible());
            // Both rectangles are mapped to the popover, since centres can only be compared in the
            // same coordinates.
            const QRect label(list->emptyLabel()->mapTo(&popover, QPoint()), list->emptyLabel()->size());
            const QRect page(list->mapTo(&popover, QPoint()), list->size());
            EXPECT_EQ(label.center().x(), page.center().x());
        }
    }
}

TEST_F(SubscriptionViewsTest, EmptyAndFailedStates) {
    auto* empty = showList();
    EXPECT_TRUE(empty->emptyLabel()->isVisible());
    EXPECT_EQ(empty->emptyLabel()->text(), u"No subscriptions"_s);
    EXPECT_FALSE(empty->tableView()->isVisible());

    // Set after the first list has loaded, so only the second fails. That one must not show the
    // empty text either, because a failed load doesn't mean there are no subscriptions.
    service.failPath(u"/subscriptions"_s, Failure{503});
    auto* failed = showList();
    EXPECT_FALSE(failed->tableView()->isVisible());
    EXPECT_FALSE(failed->emptyLabel()->isVisible());
    EXPECT_EQ(alertTexts().size(), 1);
}

// 300 titles: only the rows on screen are made, and only their posters fetched.
TEST_F(SubscriptionViewsTest, OnlyVisibleRowsAreMade) {
    QStringList ids;
    for (int i = 0; i < 300; ++i) {
        // Pads the number to seven digits: 12 gives tt0000012. Each title also gets a poster
        // address of its own, so one request stands for one row.
        const QString id = u"tt%1"_s.arg(i, 7, 10, QChar(u'0'));
        service.setTitle(id, seriesObject(id, i + 1, {}, posters.url(u"/poster/%1.png"_s.arg(i))));
        ids.append(id);
    }
    follow(ids);
    auto* list = showList();
    const auto made = list->madeRows();
    ASSERT_FALSE(made.isEmpty());
    // Five rows of 82 px fit the list's height; the limit leaves two to spare.
    EXPECT_LE(made.size(), 7);
    ASSERT_TRUE(qvtest::waitUntil([&] { return posters.requests().size() >= made.size(); }));
    // The wait above ends as soon as there are enough requests. Running on for 100 ms lets surplus
    // ones arrive, which the exact comparison then catches.
    qvtest::spinEventLoop(std::chrono::milliseconds(100));
    EXPECT_EQ(posters.requests().size(), made.size());
    auto* cell = dynamic_cast<QVPlainTitleInfoCell*>(list->cellAtRow(0));
    ASSERT_TRUE(cell);
    ASSERT_TRUE(qvtest::waitUntil([&] { return cell->hasPoster(); }));

    list->tableView()->scrollToBottom();
    ASSERT_TRUE(qvtest::waitUntil([&] { return list->madeRows().contains(299); }));
    // Twice the limit for one screen: the first rows may be kept beside those at the bottom, but
    // the rows jumped over must not be made.
    EXPECT_LE(list->madeRows().size(), 14);
}

TEST_F(SubscriptionViewsTest, ReturnOrTheGearPushesTheSettings) {
    service.setTitle(u"tt0000001"_s, seriesObject(u"tt0000001"_s, 1));
    follow({u"tt0000001"_s});
    auto* navigation = new QVNavigationController;
    navigation->resize(360, 480);
    navigation->show();
    auto* list = new QVUserSubscriptionsViewController;
    QObject::connect(list, &QVUserSubscriptionsViewController::subscriptionsUpdated, [this] { ++updated; });
    navigation->pushViewController(list, false);
    ASSERT_TRUE(qvtest::waitUntil([&] { return updated == 1; }));
    list->tableView()->setFocus();
    // With a single row, Down can only land on row 0, which is then the current row that Return
    // opens.
    QTest::keyClick(list->tableView(), Qt::Key_Down);
    QTest::keyClick(list->tableView(), Qt::Key_Return);
    // The list creates the settings page itself, so the test has to look for it among the visible
    // widgets.
    ASSERT_TRUE(qvtest::waitUntil([&] { return !qvtest::visibleWidgets<QVSubscriptionSettingsViewController>().isEmpty(); }));
    auto* settings = qvtest::visibleWidgets<QVSubscriptionSettingsViewController>().first();
    EXPECT_EQ(settings->titleInfo()->imdbID(), u"tt0000001"_s);
}

TEST_F(SubscriptionViewsTest, SettingsFollowTheNotificationsAndQuickSwitchesShowOnlyTheLastTitle) {
    service.setTitle(u"tt0000001"_s, seriesObject(u"tt0000001"_s, 1, {}, posters.url(u"/slow/1.png"_s)));
    service.setTitle(u"tt0000002"_s, seriesObject(u"tt0000002"_s, 2));
    follow({u"tt0000001"_s});
    const auto first = QVTitleInfo::titleInfoWithDictionary(seriesObject(u"tt0000001"_s, 1, {}, posters.url(u"/slow/1.png"_s)));
    const auto second = QVTitleInfo::titleInfoWithDictionary(seriesObject(u"tt0000002"_s, 2));
    auto* settings = new QVSubscriptionSettingsViewController;
    settings->show();
    settings->setTitleInfo(first);
    // No event loop turn separates the two calls, so answers delivered through the loop for the
    // first title find the second already set.
    settings->setTitleInfo(second); // before the first answers arrive
    database->drain();
    qvtest::spinEventLoop(std::chrono::milliseconds(600)); // the slow poster has arrived meanwhile
    EXPECT_LE(posters.requests().size(), 1); // cancelled, perhaps before it was sent
    // The second title has no poster and isn't followed. A poster or a checked box here could only
    // come from the first title's late answers.
    EXPECT_FALSE(settings->posterTitle());
    EXPECT_TRUE(settings->imageView()->pixmap().isNull());
    EXPECT_FALSE(settings->subscribedButton()->isChecked());
    EXPECT_EQ(settings->titleLabel()->text(), u"Series tt0000002"_s);

    // Set again, the first title does get its state and poster: its answers were dropped earlier
    // because it had been replaced.
    settings->setTitleInfo(first);
    ASSERT_TRUE(qvtest::waitUntil([&] { return settings->subscribedButton()->isChecked(); }));
    ASSERT_TRUE(qvtest::waitUntil([&] { return settings->posterTitle() == first; }));

    // Unchecking disables the box until the service confirms.
    const DisabledSpells disabled(settings->subscribedButton());
    // A check box reacts only to clicks on its indicator or label, so the click goes near the left
    // edge. The middle of a wide box may lie outside that area.
    QTest::mouseClick(settings->subscribedButton(), Qt::LeftButton, {}, QPoint(6, settings->subscribedButton()->height() / 2));
    // Without this wait, a box that was never disabled would pass the next one at once.
    ASSERT_TRUE(qvtest::waitUntil([&] { return disabled.seen(); }));
    ASSERT_TRUE(qvtest::waitUntil([&] { return settings->subscribedButton()->isEnabled(); }));
    EXPECT_FALSE(settings->subscribedButton()->isChecked());
    EXPECT_EQ(service.subscriptions(u"token-alice"_s), QStringList());

    // A failed change comes back enabled, with the state the database holds.
    service.failPath(u"/subscribe"_s, Failure{503});
    // The title is no longer followed, so Space now asks to follow it, and that request is the one
    // that fails.
    QTest::keyClick(settings->subscribedButton(), Qt::Key_Space);
    ASSERT_TRUE(qvtest::waitUntil([&] { return !alertTexts().isEmpty(); }));
    EXPECT_TRUE(settings->subscribedButton()->isEnabled());
    EXPECT_FALSE(settings->subscribedButton()->isChecked());
}

} // namespace

namespace {

// Switching automatic downloads on without a user: the downloader's subscription is
// cancelled (code 7), so it records nothing, the box goes back off, and only the sign-in
// prompt shows.
TEST_F(AccountsTest, AutomaticDownloadsWithoutAUserRecordNothing) {
    // The base fixture is used because SubscriptionViewsTest would sign in. The callbacks join the
    // downloader to the test's own database and API, so the missing user is met on the real path.
    QVAutomaticDownloader::Collaborators collaborators;
    collaborators.isSubscribed = [this](const auto& title, std::function<void(bool)> completion) {
        title->subscribedWithCompletion(*database, std::move(completion));
    };
    collaborators.setSubscription = [this](const auto& title, bool subscribed, auto completion) {
        // Only the error is passed on; it tells the downloader that the subscription didn't come
        // about.
        api->setSubscriptionWithTitle(title, subscribed, [completion](const auto&, const auto& error) { completion(error); });
    };
    auto downloader = std::make_shared<QVAutomaticDownloader>(collaborators);
    // Starts from a copy of the current services, so the fixture's other entries stay in place and
    // only the downloader is replaced.
    QVAccountsServices services = QVAccountsServices::current();
    services.downloader = [downloader] { return downloader; };
    QVAccountsServices::setCurrent(services);
    int prompts = 0;
    api->setSignInPrompt([&](const QString&, const QString&) { ++prompts; });

    const auto title = QVTitleInfo::titleInfoWithDictionary(seriesObject(u"tt0000007"_s, 7));
    auto* settings = new QVSubscriptionSettingsViewController;
    settings->setTitleInfo(title);
    settings->show();
    // Draining finishes the database work and the loop then delivers the answers. A late first
    // answer could otherwise reset the box after the key press.
    database->drain();
    qvtest::spinEventLoop(std::chrono::milliseconds(50));
    settings->automaticDownloadsButton()->setFocus();
    QTest::keyClick(settings->automaticDownloadsButton(), Qt::Key_Space);
    // The box goes on at once, before the outcome is known, and is taken back when the
    // subscription is cancelled.
    EXPECT_TRUE(settings->automaticDownloadsButton()->isChecked());
    ASSERT_TRUE(qvtest::waitUntil([&] { return prompts == 1; }));
    ASSERT_TRUE(qvtest::waitUntil([&] { return !settings->automaticDownloadsButton()->isChecked(); }));
    // No stored list at all counts as not enabled. The 7 is the number given to seriesObject
    // above.
    EXPECT_FALSE(QVAutomaticDownloader::enabledTitleIds().value_or(QList<qint64>()).contains(7));
    qvtest::spinEventLoop(std::chrono::milliseconds(50));
    EXPECT_TRUE(alertTexts().isEmpty());
}

} // namespace
