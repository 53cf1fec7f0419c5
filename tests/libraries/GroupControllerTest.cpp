// The group controller on a recording viewer and a scripted library.

#include "libraries/QVGroupController.h"
#include "platform/foundation/NotificationCenter.h"
#include "tests/libraries/BrowsingFakes.h"
#include "tests/support/TestHelpers.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace qvtest;
using namespace std::chrono_literals;

namespace {

// The sections come in a fixed order, movies then series, so the tests expect "movies" to open
// first and reach "series" as sections()->at(1). The default id "root" is the one the posted
// notifications carry.
std::shared_ptr<QVGroup> twoSections(const QString& groupId = QStringLiteral("root")) {
    return QVGroup::groupWithId(groupId, QStringLiteral("Root"),
                                QVGroup::SectionList{QVSection::sectionWithId(QStringLiteral("movies"), QStringLiteral("Movies")),
                                                     QVSection::sectionWithId(QStringLiteral("series"), QStringLiteral("Series"))},
                                std::nullopt);
}

// Turns a callback into one line of text, so a failing request with code 7 reads "error 7" and one
// comparison covers content, order and number of calls.
class RecordingDelegate : public QVGroupControllerDelegate {
public:
    QStringList calls;
    void groupControllerDidReceiveError(QVGroupController*, const platform::Error& error) override {
        calls << QStringLiteral("error %1").arg(error.code());
    }
    void groupControllerDidSelectItem(QVGroupController*, const std::shared_ptr<QVItem>& item) override {
        calls << QStringLiteral("item ") + item->title();
    }
};

// The controller is declared last and so destroyed first, while the library, the viewer it got as
// a raw pointer and the delegate still exist. It is null until start() runs, so settled() must not
// be called before that.
struct Fixture {
    std::shared_ptr<ScriptedLibrary> library = std::make_shared<ScriptedLibrary>();
    std::shared_ptr<RecordingGroupViewer> viewer = std::make_shared<RecordingGroupViewer>();
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::shared_ptr<QVGroupController> controller;

    // Without a group the controller has to ask the library for one; with a group it can request
    // items straight away. The delegate is attached after creation, so it hears nothing that
    // happens inside create().
    void start(std::shared_ptr<QVGroup> group = nullptr) {
        controller = QVGroupController::create(library, group, viewer.get());
        controller->setDelegate(delegate);
    }
    // Both flags must be down, since the wait covers the items request as well as loading. The
    // result is false when the wait runs out, hence the ASSERT_TRUE around the calls.
    bool settled() {
        return waitUntil([&] { return !controller->isRequestingItems() && !controller->isLoading(); });
    }
};

} // namespace

// Whatever way the library answers, the first section's page is shown once and the
// next request is accepted.
TEST(GroupControllerTest, ShowsTheFirstSectionWhateverWayTheLibraryAnswers) {
    for (Answering answering : {Answering::AtOnce, Answering::OtherThread, Answering::Twice}) {
        // A new fixture for each way of answering, so no recorded call or request carries over
        // from the previous round.
        Fixture f;
        f.library->answering = answering;
        f.library->group = twoSections();
        f.library->pages = {{namedItems(3), QVariant()}, {namedItems(2), QVariant()}};
        f.start();
        ASSERT_TRUE(f.settled());
        // Being settled does not rule out a second or late answer, so the loop runs a little
        // longer; a page shown twice would then add a line to the comparison below.
        spinEventLoop(20ms);
        // In an "items" line the first figure is the number of items. The paging test below gets 1
        // as the second figure for a page added to the first, and 1 as the last figure while a
        // continuation remains.
        EXPECT_EQ(joined(f.viewer->take()), joined(QStringList{"loading 1", "group root", "section movies", "items - 0 0",
                                                 "loading 1", "loading 0", "ratio 0", "items 3 0 0"}))
            << int(answering);
        EXPECT_EQ(f.controller->items().size(), 3);
        // A choice made during a request is dropped, so this one gets through only if the first
        // request was properly closed, even after a double answer.
        f.controller->groupViewerDidSelectSection(f.viewer.get(), f.library->group->sections()->at(1));
        ASSERT_TRUE(f.settled());
        spinEventLoop(20ms);
        // A request reads as section id, then continuation, with a dash where there is none.
        EXPECT_EQ(joined(f.library->requests), joined(QStringList{"movies -", "series -"}));
        EXPECT_EQ(f.viewer->take().last(), QStringLiteral("items 2 0 0"));
        EXPECT_EQ(f.controller->section()->sectionId(), QStringLiteral("series"));
    }
}

TEST(GroupControllerTest, ASectionChosenDuringARequestIsDropped) {
    Fixture f;
    f.library->group = twoSections();
    f.start();
    // Must be set before the second start, so that the new controller's request stays pending
    // while the other section is chosen.
    f.library->answering = Answering::Later;
    f.library->pages = {{namedItems(1), QVariant()}};
    f.controller = nullptr;
    f.start(f.library->group);
    f.controller->groupViewerDidSelectSection(f.viewer.get(), f.library->group->sections()->at(1));
    // Checked without running the event loop: the request for the first section is already out,
    // and the choice of "series" has added none.
    EXPECT_EQ(joined(f.library->requests), joined(QStringList{"movies -"}));
    f.library->answerPending();
    ASSERT_TRUE(f.settled());
    // The choice is not queued either: once the pending answer is in, the controller still stands
    // on "movies".
    EXPECT_EQ(f.controller->section()->sectionId(), QStringLiteral("movies"));
}

// A library that answers after its own update notice must not leave the page stale:
// the refresh asked for meanwhile runs once the request completes. A refresh replaces the
// items shown without emptying the page first, so that it keeps where it stands.
TEST(GroupControllerTest, AnItemsUpdateDuringARequestRefreshesOnceItCompletes) {
    Fixture f;
    f.library->answering = Answering::Later;
    f.library->pages = {{namedItems(1), QVariant()}, {namedItems(4), QVariant()}};
    f.start(twoSections());
    auto post = [](const QString& sectionId) {
        platform::NotificationCenter::defaultCenter().post(
            QString(QVLibraryDidUpdateItemsNotification), nullptr,
            {{QString(QVLibraryGroupId), QStringLiteral("root")}, {QString(QVLibrarySectionId), sectionId}});
    };
    // Two notices during one request lead to a single refresh: the requests end at two, not three.
    post(QStringLiteral("movies"));
    post(QStringLiteral("movies"));
    EXPECT_EQ(f.library->requests.size(), 1);
    f.library->answerPending();
    // The second request has to exist before answerPending is called again, otherwise there would
    // be nothing to answer.
    ASSERT_TRUE(waitUntil([&] { return f.library->requests.size() == 2; }));
    f.library->answerPending();
    ASSERT_TRUE(f.settled());
    spinEventLoop(20ms);
    EXPECT_EQ(joined(f.library->requests), joined(QStringList{"movies -", "movies -"}));
    EXPECT_EQ(f.controller->items().size(), 4);
    const QStringList shown =
        f.viewer->take().filter(QRegularExpression(QStringLiteral("^(items|replace) ")));
    // One item is shown first, then four take its place by "replace", with no "items - 0 0"
    // between them.
    EXPECT_EQ(joined(shown), joined(QStringList{"items - 0 0", "items 1 0 0", "replace 4 0"}));
    // Another section, or another group, leaves the page alone.
    f.library->answering = Answering::AtOnce;
    post(QStringLiteral("series"));
    platform::NotificationCenter::defaultCenter().post(QString(QVLibraryDidUpdateItemsNotification), nullptr,
                                                       {{QString(QVLibraryGroupId), QStringLiteral("other")}});
    spinEventLoop(20ms);
    EXPECT_EQ(f.library->requests.size(), 2);
}

TEST(GroupControllerTest, AGroupUpdateWithoutTheSectionStartsOverAtTheFirst) {
    Fixture f;
    f.library->group = twoSections();
    // One page for each expected request, in order: movies, series, then new.
    f.library->pages = {{namedItems(1), QVariant()}, {namedItems(1), QVariant()}, {namedItems(2), QVariant()}};
    f.start();
    ASSERT_TRUE(f.settled());
    // Moves away from the first section, so that the restart has a chosen section to lose.
    f.controller->groupViewerDidSelectSection(f.viewer.get(), f.library->group->sections()->at(1));
    ASSERT_TRUE(f.settled());
    // The notification carries just the group id, so the library must hold the new group before it
    // is posted.
    f.library->group = QVGroup::groupWithId(
        QStringLiteral("root"), QStringLiteral("Root"),
        QVGroup::SectionList{QVSection::sectionWithId(QStringLiteral("new"), QStringLiteral("New"))}, std::nullopt);
    platform::NotificationCenter::defaultCenter().post(QString(QVLibraryDidUpdateGroupNotification), nullptr,
                                                       {{QString(QVLibraryGroupId), QStringLiteral("root")}});
    // Waits for the third request first, because right after the post the controller may still
    // look settled from the second one.
    ASSERT_TRUE(waitUntil([&] { return f.library->requests.size() == 3; }));
    ASSERT_TRUE(f.settled());
    EXPECT_EQ(f.library->requests.last(), QStringLiteral("new -"));
    EXPECT_EQ(f.controller->section()->sectionId(), QStringLiteral("new"));
    // Another section's items start from an empty page, at the top.
    const QStringList shown =
        f.viewer->take().filter(QRegularExpression(QStringLiteral("^(items|replace) ")));
    EXPECT_EQ(shown.mid(shown.size() - 2), (QStringList{"items - 0 0", "items 2 0 0"}));
}

TEST(GroupControllerTest, PagesRatiosAndErrors) {
    Fixture f;
    // A group with no section list at all, so requests and page calls go out with a null section.
    f.library->group = QVGroup::groupWithId(QStringLiteral("flat"), QStringLiteral("Flat"), std::nullopt, std::nullopt);
    f.library->ratio = -2.0;
    // The first page carries the continuation "p2" and the second none, which makes the second the
    // last page.
    f.library->pages = {{namedItems(2), QVariant(QStringLiteral("p2"))}, {namedItems(1), QVariant()}};
    f.start();
    ASSERT_TRUE(f.settled());
    spinEventLoop(20ms);
    // No sections: one request without a section; a negative ratio reaches the page as 0.
    EXPECT_EQ(joined(f.viewer->take().mid(3)), joined(QStringList{"loading 1", "loading 0", "ratio 0", "items 2 0 1"}));
    // The page asks for more without knowing the continuation: the controller's is used.
    f.controller->groupViewerDidRequestMoreItemsInSection(f.viewer.get(), nullptr, QVariant());
    ASSERT_TRUE(f.settled());
    spinEventLoop(20ms);
    EXPECT_EQ(joined(f.library->requests), joined(QStringList{"- -", "- p2"}));
    // One more item, added to the two already shown, with nothing left to fetch.
    EXPECT_EQ(f.viewer->take().last(), QStringLiteral("items 1 1 0"));
    // None left: asking for more does nothing.
    f.controller->groupViewerDidRequestMoreItemsInSection(f.viewer.get(), nullptr, QVariant());
    EXPECT_EQ(f.library->requests.size(), 2);
    // A failing reload: the delegate hears it, the page keeps what it shows.
    f.controller->groupViewerDidReload(f.viewer.get());
    ASSERT_TRUE(f.settled());
    spinEventLoop(20ms);
    EXPECT_EQ(f.library->reloads, 1);
    EXPECT_EQ(joined(f.delegate->calls), joined(QStringList{"error 7"}));
    EXPECT_EQ(joined(f.viewer->take()), joined(QStringList{"items - 0 0", "loading 1", "loading 0"}));
}

TEST(GroupControllerTest, WithoutALibraryThePageIsEmptyAndNotLoading) {
    Fixture f;
    // Built directly, because start() would pass the fixture's library.
    f.controller = QVGroupController::create(nullptr, nullptr, f.viewer.get());
    spinEventLoop(20ms);
    EXPECT_EQ(joined(f.viewer->calls), joined(QStringList{"loading 0"}));
    EXPECT_FALSE(f.controller->isLoading());
}

TEST(GroupControllerTest, TheLibrarysLoadingTextReachesThePageAndSelectionsTheDelegate) {
    Fixture f;
    f.library->answering = Answering::Later;
    f.library->text = QStringLiteral("Gathering files...");
    f.start(twoSections());
    EXPECT_TRUE(f.viewer->calls.contains(QStringLiteral("text Gathering files...")));
    // The text is changed before the notice, which names the library as sender but carries no
    // text; the controller has to read it from the library.
    f.library->text = QStringLiteral("Parsing 3 files...");
    platform::NotificationCenter::defaultCenter().post(QString(QVLibraryDidUpdateLoadingInfomativeTextNotification),
                                                       f.library.get());
    EXPECT_EQ(f.viewer->calls.last(), QStringLiteral("text Parsing 3 files..."));
    f.controller->groupViewerDidSelectItem(f.viewer.get(), namedItems(1).first());
    EXPECT_EQ(joined(f.delegate->calls), joined(QStringList{"item Item 0"}));
    // A completion that comes after the controller is gone does nothing.
    f.controller = nullptr;
    // The library outlives the controller and still holds the unanswered request, so its
    // completion runs here with nobody left to receive it. The test passes if that causes no
    // crash.
    f.library->answerPending();
    spinEventLoop(20ms);
}
