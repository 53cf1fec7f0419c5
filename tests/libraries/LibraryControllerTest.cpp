// The library controller on a recording viewer.

#include "libraries/QVGroupItem.h"
#include "libraries/QVLibraryController.h"
#include "catalogue/QVTabularItem.h"
#include "tests/libraries/BrowsingFakes.h"
#include "tests/support/TestHelpers.h"

#include <gtest/gtest.h>

using namespace qvtest;

namespace {

class FakeItemController : public QVItemController {
public:
    explicit FakeItemController(QVItemViewer* viewer) : m_viewer(viewer) {}
    QVItemViewer* viewer() const override { return m_viewer; }
    void setDelegate(std::weak_ptr<QVItemControllerDelegate>) override {}

private:
    QVItemViewer* m_viewer;
};

class SeriesLike : public NamedItem, public QVTabularItem {
public:
    SeriesLike() : NamedItem(QStringLiteral("Series"), QVItem::TypeSeries) {}
    qint64 numberOfSections() const override { return 0; }
    qint64 numberOfItemsInSection(qint64) const override { return 0; }
    std::shared_ptr<QVItem> itemAtIndex(qint64, qint64) const override { return nullptr; }
};

class GameLike : public NamedItem, public QVGroupItem {
public:
    GameLike() : NamedItem(QStringLiteral("Game"), QVItem::TypeGroup) {}
    std::shared_ptr<QVGroup> itemGroup() const override {
        return QVGroup::groupWithId(QStringLiteral("game"), QStringLiteral("Game"), std::nullopt, std::nullopt);
    }
};

struct Fixture {
    std::shared_ptr<RecordingLibraryViewer> viewer = std::make_shared<RecordingLibraryViewer>();
    QStringList played;
    QStringList registry;
    std::shared_ptr<QVLibraryController> controller = QVLibraryController::create(
        nullptr, viewer.get(),
        {[this](const std::shared_ptr<QVItem>& item) { played << item->title(); },
         [this](const QUrl& url) { played << url.toString(); }},
        QVLibraryController::Registry{
            [this](const QVLibraryPtr& library) { registry << "opened " + library->libraryTitle(); },
            [this](const QVLibraryPtr& library) { registry << "closed " + library->libraryTitle(); }});
    Fixture() {
        QVLibraryController::setItemControllerFactory([](const std::shared_ptr<QVItem>&, QVItemViewer* viewer) {
            return std::make_shared<FakeItemController>(viewer);
        });
    }
    ~Fixture() { QVLibraryController::setItemControllerFactory(nullptr); }
};

std::shared_ptr<ScriptedLibrary> libraryNamed(const QString& groupId) {
    auto library = std::make_shared<ScriptedLibrary>();
    library->answering = Answering::Later;
    library->group = QVGroup::groupWithId(groupId, groupId, std::nullopt, std::nullopt);
    return library;
}

} // namespace

TEST(LibraryControllerTest, SelectingLibrariesClosesTheOldOneFirstAndInstallsARoot) {
    Fixture f;
    EXPECT_EQ(f.viewer->delegate.lock(), f.controller);
    auto first = libraryNamed(QStringLiteral("a"));
    f.controller->selectLibrary(first);
    f.controller->selectLibrary(libraryNamed(QStringLiteral("b")));
    EXPECT_EQ(joined(f.registry), joined(QStringList{"opened Scripted", "closed Scripted", "opened Scripted"}));
    f.controller->selectLibrary(nullptr);
    EXPECT_EQ(f.registry.last(), QStringLiteral("closed Scripted"));
    EXPECT_EQ(joined(f.viewer->calls.mid(f.viewer->calls.size() - 2)), joined(QStringList{"library -", "root"}));
    ASSERT_EQ(f.controller->controllers().size(), 1);
    EXPECT_EQ(joined(f.viewer->groupViewers.last()->calls), joined(QStringList{"loading 0"}));
}

TEST(LibraryControllerTest, PopsRemoveThePoppedPagesController) {
    Fixture f;
    f.controller->selectLibrary(libraryNamed(QStringLiteral("a")));
    f.controller->openItem(std::make_shared<GameLike>());
    ASSERT_EQ(f.controller->controllers().size(), 2);
    f.controller->libraryViewerDidPopGroupViewer(*f.viewer, f.viewer->groupViewers.last().get());
    EXPECT_EQ(f.controller->controllers().size(), 1);

    f.controller->openItem(std::make_shared<SeriesLike>());
    f.controller->openItem(std::make_shared<SeriesLike>());
    ASSERT_EQ(f.controller->controllers().size(), 3);
    const auto second = std::get<std::shared_ptr<QVItemController>>(f.controller->controllers().at(2));
    const auto first = std::get<std::shared_ptr<QVItemController>>(f.controller->controllers().at(1));
    f.controller->libraryViewerDidPopItemViewer(*f.viewer, second->viewer());
    ASSERT_EQ(f.controller->controllers().size(), 2);
    EXPECT_EQ(std::get<std::shared_ptr<QVItemController>>(f.controller->controllers().at(1)), first);
    EXPECT_EQ(f.viewer->calls.filter(QStringLiteral("push")),
              (QStringList{"push group", "push item", "push item"}));
}

TEST(LibraryControllerTest, OpeningItemsByType) {
    Fixture f;
    f.controller->selectLibrary(libraryNamed(QStringLiteral("a")));
    f.controller->openItem(std::make_shared<NamedItem>(QStringLiteral("Nothing"), 0));
    f.controller->openItem(std::make_shared<NamedItem>(QStringLiteral("Film"), QVItem::TypePlayable));
    f.controller->itemControllerDidSelectURL(nullptr, QUrl(QStringLiteral("file:///a.mkv")));
    EXPECT_EQ(joined(f.played), joined(QStringList{"Film", "file:///a.mkv"}));
    EXPECT_EQ(f.controller->controllers().size(), 1);

    struct Case {
        qint64 type;
        const char* name;
        const char* protocol;
    };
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
    f.controller->groupControllerDidReceiveError(nullptr, error);
    f.controller->showError(error, QStringLiteral("Custom"));
    EXPECT_EQ(f.viewer->calls.filter(QStringLiteral("error")),
              (QStringList{"error Error: It failed.", "error Custom: It failed."}));
}
