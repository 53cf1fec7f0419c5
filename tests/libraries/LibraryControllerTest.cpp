// The library controller on a recording viewer.

#include "core/QVSettingsManager.h"
#include "libraries/QVFilesLibrary.h"
#include "libraries/QVGroupItem.h"
#include "libraries/QVLibraryController.h"
#include "catalogue/QVTabularItem.h"
#include "tests/libraries/BrowsingFakes.h"
#include "tests/libraries/FakeFiles.h"
#include "tests/support/TestHelpers.h"

#include <gtest/gtest.h>

using namespace qvtest;

namespace {

// Stands in for the real item page's controller. It keeps the item it was made with and a plain
// pointer to its viewer, which it does not own, so a test can read back which item the page shows
// and which viewer to name when popping it.
class FakeItemController : public QVItemController {
public:
    FakeItemController(std::shared_ptr<QVItem> item, QVItemViewer* viewer) : m_item(std::move(item)), m_viewer(viewer) {}
    QVItemViewer* viewer() const override { return m_viewer; }
    // The delegate is dropped because the tests call the delegate methods on the library
    // controller directly.
    void setDelegate(std::weak_ptr<QVItemControllerDelegate>) override {}
    std::shared_ptr<QVItem> shownItem() const override { return m_item; }
    // Replacing the held item makes a follow visible through shownItem(), which the series test
    // polls.
    void followItem(const std::shared_ptr<QVItem>& item) override { m_item = item; }

private:
    std::shared_ptr<QVItem> m_item;
    QVItemViewer* m_viewer;
};

// An item that both declares the series type and implements QVTabularItem, the pair openItem needs
// to push an item page. It has no sections, so itemAtIndex has nothing to return.
class SeriesLike : public NamedItem, public QVTabularItem {
public:
    SeriesLike() : NamedItem(QStringLiteral("Series"), QVItem::TypeSeries) {}
    qint64 numberOfSections() const override { return 0; }
    qint64 numberOfItemsInSection(qint64) const override { return 0; }
    std::shared_ptr<QVItem> itemAtIndex(qint64, qint64) const override { return nullptr; }
};

// The group counterpart: the declared type and the QVGroupItem interface agree, so openItem pushes
// a group page. The group carries no sections and no user info.
class GameLike : public NamedItem, public QVGroupItem {
public:
    GameLike() : NamedItem(QStringLiteral("Game"), QVItem::TypeGroup) {}
    std::shared_ptr<QVGroup> itemGroup() const override {
        return QVGroup::groupWithId(QStringLiteral("game"), QStringLiteral("Game"), std::nullopt, std::nullopt);
    }
};

// Builds the controller on a recording viewer and collects what its callbacks report. The
// callbacks capture this and write to the two lists, so the lists and the viewer are declared
// before the controller: members are destroyed in reverse order, and the controller goes first.
struct Fixture {
    std::shared_ptr<RecordingLibraryViewer> viewer = std::make_shared<RecordingLibraryViewer>();
    QStringList played;
    QStringList registry;
    // Played items are recorded by title and played addresses as text in the same list, so one
    // comparison checks both callbacks and their order. Registry events get a prefix, which shows
    // whether a close came before an open.
    std::shared_ptr<QVLibraryController> controller = QVLibraryController::create(
        nullptr, viewer.get(),
        {[this](const std::shared_ptr<QVItem>& item) { played << item->title(); },
         [this](const QUrl& url) { played << url.toString(); }},
        QVLibraryController::Registry{
            [this](const QVLibraryPtr& library) { registry << "opened " + library->libraryTitle(); },
            [this](const QVLibraryPtr& library) { registry << "closed " + library->libraryTitle(); }});
    Fixture() {
        // The factory is a static setting of the class, not of this controller. It has to be in
        // place before a test opens a tabular item, and the item pages in these tests then get the
        // fake.
        QVLibraryController::setItemControllerFactory([](const std::shared_ptr<QVItem>& item, QVItemViewer* viewer) {
            return std::make_shared<FakeItemController>(item, viewer);
        });
    }
    // Takes the static factory back out, so that it does not stay set for tests that run later in
    // the same process.
    ~Fixture() { QVLibraryController::setItemControllerFactory(nullptr); }
};

// Makes a library whose answers are held back, so a page opened on it stays in its loading state.
// The group id differs between calls but the library title does not, which is why the registry
// lines below read "Scripted" for both "a" and "b".
std::shared_ptr<ScriptedLibrary> libraryNamed(const QString& groupId) {
    auto library = std::make_shared<ScriptedLibrary>();
    library->answering = Answering::Later;
    library->group = QVGroup::groupWithId(groupId, groupId, std::nullopt, std::nullopt);
    return library;
}

} // namespace

TEST(LibraryControllerTest, SelectingLibrariesClosesTheOldOneFirstAndInstallsARoot) {
    Fixture f;
    // The controller has made itself the viewer's delegate by the time create() returns.
    EXPECT_EQ(f.viewer->delegate.lock(), f.controller);
    auto first = libraryNamed(QStringLiteral("a"));
    f.controller->selectLibrary(first);
    f.controller->selectLibrary(libraryNamed(QStringLiteral("b")));
    // Selecting "b" reports the close of "a" before its own opening; the reverse order would give
    // two "opened" lines in a row.
    EXPECT_EQ(joined(f.registry), joined(QStringList{"opened Scripted", "closed Scripted", "opened Scripted"}));
    f.controller->selectLibrary(nullptr);
    EXPECT_EQ(f.registry.last(), QStringLiteral("closed Scripted"));
    // Selecting no library still tells the viewer about the change and installs a root page. The
    // last two calls are compared, as the earlier selections left their own entries in front.
    EXPECT_EQ(joined(f.viewer->calls.mid(f.viewer->calls.size() - 2)), joined(QStringList{"library -", "root"}));
    ASSERT_EQ(f.controller->controllers().size(), 1);
    // With no library there is nothing to fetch, so the new root's viewer hears just that loading
    // is off.
    EXPECT_EQ(joined(f.viewer->groupViewers.last()->calls), joined(QStringList{"loading 0"}));
}

TEST(LibraryControllerTest, PopsRemoveThePoppedPagesController) {
    Fixture f;
    f.controller->selectLibrary(libraryNamed(QStringLiteral("a")));
    f.controller->openItem(std::make_shared<GameLike>());
    // The root page counts as a controller too: root plus game makes two.
    ASSERT_EQ(f.controller->controllers().size(), 2);
    // The pop is reported as the viewer would report it, naming the group viewer that went away.
    f.controller->libraryViewerDidPopGroupViewer(*f.viewer, f.viewer->groupViewers.last().get());
    EXPECT_EQ(f.controller->controllers().size(), 1);

    f.controller->openItem(std::make_shared<SeriesLike>());
    f.controller->openItem(std::make_shared<SeriesLike>());
    ASSERT_EQ(f.controller->controllers().size(), 3);
    // Entries are variants of group and item controllers. Index 0 is the root group, so the two
    // series pages sit at 1 and 2; std::get throws if an entry holds the other kind.
    const auto second = std::get<std::shared_ptr<QVItemController>>(f.controller->controllers().at(2));
    const auto first = std::get<std::shared_ptr<QVItemController>>(f.controller->controllers().at(1));
    f.controller->libraryViewerDidPopItemViewer(*f.viewer, second->viewer());
    ASSERT_EQ(f.controller->controllers().size(), 2);
    // Both pages show the same kind of item, so the size alone would not tell which was removed.
    // The survivor has to be the page below the popped one.
    EXPECT_EQ(std::get<std::shared_ptr<QVItemController>>(f.controller->controllers().at(1)), first);
    // The root is recorded as "root" and does not match the filter. The three pushes stay in the
    // record after the pops, since the viewer's calls are a history and not the current stack.
    EXPECT_EQ(f.viewer->calls.filter(QStringLiteral("push")),
              (QStringList{"push group", "push item", "push item"}));
}

TEST(LibraryControllerTest, OpeningItemsByType) {
    Fixture f;
    f.controller->selectLibrary(libraryNamed(QStringLiteral("a")));
    // An item of type 0 is neither played nor pushed, and raises nothing: it leaves no trace in
    // the list or in the controller count below.
    f.controller->openItem(std::make_shared<NamedItem>(QStringLiteral("Nothing"), 0));
    f.controller->openItem(std::make_shared<NamedItem>(QStringLiteral("Film"), QVItem::TypePlayable));
    // An address picked inside an item page goes to the second play callback, without an item
    // around it.
    f.controller->itemControllerDidSelectURL(nullptr, QUrl(QStringLiteral("file:///a.mkv")));
    EXPECT_EQ(joined(f.played), joined(QStringList{"Film", "file:///a.mkv"}));
    EXPECT_EQ(f.controller->controllers().size(), 1);

    struct Case {
        qint64 type;
        const char* name;
        const char* protocol;
    };
    // NamedItem can declare a type without implementing the matching interface. For these two
    // types openItem throws, and the message must name the item's class, the kind of page and the
    // interface that was expected.
    for (const Case& c : {Case{QVItem::TypeGroup, "group", "QVGroupItem"},
                          Case{QVItem::TypeSeries, "tabular", "QVTabularItem"}}) {
        try {
            f.controller->openItem(std::make_shared<NamedItem>(QStringLiteral("Bad"), c.type));
            ADD_FAILURE() << "no exception for " << c.name;
        } catch (const QVInvalidItemException& exception) {
            const QString reason = QString::fromStdString(exception.what());
            EXPECT_TRUE(reason.contains(QStringLiteral("qvtest::NamedItem"))) << reason.toStdString();
            EXPECT_TRUE(reason.contains(QLatin1StringView(c.name)));
            EXPECT_TRUE(reason.contains(QLatin1StringView(c.protocol)));
        }
    }
}

TEST(LibraryControllerTest, ErrorsShowWithTheDefaultTitle) {
    Fixture f;
    const platform::Error error(QStringLiteral("Test"), 1,
                                {{QStringLiteral("NSLocalizedDescription"), QStringLiteral("It failed.")}});
    // This path passes no title, so the viewer receives "Error"; showError on the next line passes
    // its own. The message comes from the error's localized description in both cases.
    f.controller->groupControllerDidReceiveError(nullptr, error);
    f.controller->showError(error, QStringLiteral("Custom"));
    EXPECT_EQ(f.viewer->calls.filter(QStringLiteral("error")),
              (QStringList{"error Error: It failed.", "error Custom: It failed."}));
}

// A folder added or removed makes the files source hand every file over again, and the
// library builds a new object for each series: an open series page follows the new one,
// so that its episodes stay listed.
TEST(LibraryControllerTest, AnOpenSeriesPageFollowsItsTitleWhenTheLibraryTakesItsFilesInAgain) {
    Fixture f;
    auto source = std::make_shared<FakeSource>();
    const QVFilesSourceProtocol::FileList files{FakeFile::make(QStringLiteral("s-tt1-1x1.mkv")),
                                                FakeFile::make(QStringLiteral("s-tt1-1x2.mkv")),
                                                FakeFile::make(QStringLiteral("m-Film.mkv"))};
    source->files = files;
    auto library = QVFilesLibrary::create(source, std::make_shared<FakeParser>(),
                                          {std::chrono::milliseconds(5000), std::chrono::hours(1)});
    f.controller->selectLibrary(library);
    // Three files make two titles, because the two tt1 episodes join into one series beside the
    // film. The items are optional until the first answer arrives, hence the fallback to an empty
    // list.
    ASSERT_TRUE(waitUntil([&] { return f.viewer->groupViewers.last()->items.value_or(QVItem::ItemList()).size() == 2; }));
    const std::shared_ptr<QVSeriesItem> opened = library->series().value(0);
    ASSERT_TRUE(opened);
    f.controller->openItem(opened);
    ASSERT_EQ(f.controller->controllers().size(), 2);
    // Keeping the controller itself, and not just its index, proves later that the same page was
    // updated and not replaced.
    const auto page = std::get<std::shared_ptr<QVItemController>>(f.controller->controllers().at(1));

    // As the local files source does when its folders change: every file out, then in.
    source->change({}, files);
    source->change(files, {});
    // Object identity is the test here, since the rebuilt series has the same title and
    // identifier. The empty check comes first because the list may be empty between removal and
    // return, and first() needs an element.
    ASSERT_TRUE(waitUntil([&] { return !library->series().isEmpty() && library->series().first() != opened; }));
    const std::shared_ptr<QVSeriesItem> rebuilt = library->series().first();
    ASSERT_TRUE(waitUntil([&] { return page->shownItem() == rebuilt; }))
        << "the page still shows the emptied object, with " << opened->episodes().size() << " episodes";
    // Both episodes must be back in the object the page now shows.
    EXPECT_EQ(std::dynamic_pointer_cast<QVSeriesItem>(page->shownItem())->episodes().size(), 2);
}

TEST(LibraryControllerTest, ItemsStandForOneTitleByKindAndCatalogueIdentifier) {
    const auto series = [](const QString& id, const QString& title) {
        auto item = std::make_shared<IMDBItem>();
        item->setImdbId(id);
        item->setTitle(title);
        item->setType(IMDBItem::TypeSeries);
        return std::make_shared<QVSeriesItem>(item);
    };
    // With a catalogue identifier on both sides, the identifier decides: tt1 matches tt1 although
    // the titles differ, and tt1 differs from tt2 although the titles are equal.
    EXPECT_TRUE(isSameLibraryTitle(*series(QStringLiteral("tt1"), QStringLiteral("A")),
                                   *series(QStringLiteral("tt1"), QStringLiteral("A (2001)"))));
    EXPECT_FALSE(isSameLibraryTitle(*series(QStringLiteral("tt1"), QStringLiteral("A")),
                                    *series(QStringLiteral("tt2"), QStringLiteral("A"))));
    // Two separate objects without a catalogue identifier still match when class, type and title
    // agree. The next line keeps title and type but uses a plain NamedItem, and that is enough to
    // tell them apart.
    EXPECT_TRUE(isSameLibraryTitle(SeriesLike(), SeriesLike()));
    EXPECT_FALSE(isSameLibraryTitle(SeriesLike(), NamedItem(QStringLiteral("Series"), QVItem::TypeSeries)));
}
