// The group page and its sections bar, driven as the group controller drives them.

#include "browse/QVGroupViewController.h"
#include "browse/QVItemView.h"
#include "catalogue/QVAPI.h"
#include "catalogue/imdb/IMDBSearch.h"
#include "libraries/QVCatalogueFilesParser.h"
#include "libraries/QVFilesLibrary.h"
#include "libraries/QVGroupController.h"
#include "tests/libraries/FakeFiles.h"
#include "tests/support/FakeProductService.h"
#include "tests/browse/BrowseTestSupport.h"
#include "tests/support/TestHelpers.h"
#include "tests/support/WidgetsTestSupport.h"
#include "widgets/LNProgressIndicator.h"
#include "widgets/QVNavigationController.h"
#include "widgets/ViewControllerQVNavigationController.h"

#include <QApplication>
#include <QLabel>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace qvtest;
using namespace std::chrono_literals;

namespace {

class RecordingDelegate : public QVGroupViewerDelegate {
public:
    QStringList calls;
    void groupViewerDidSelectItem(QVGroupViewer*, const std::shared_ptr<QVItem>& item) override {
        calls << QStringLiteral("item ") + item->title();
    }
    void groupViewerDidSelectSection(QVGroupViewer*, const std::shared_ptr<QVSection>& section) override {
        calls << QStringLiteral("section ") + section->sectionId();
    }
    void groupViewerDidRequestMoreItemsInSection(QVGroupViewer*, const std::shared_ptr<QVSection>&,
                                                 const QVariant& continuation) override {
        calls << QStringLiteral("more %1").arg(continuation.isValid());
    }
    void groupViewerDidReload(QVGroupViewer*) override { calls << QStringLiteral("reload"); }
};

QVGroup::SectionList sections(int count) {
    QVGroup::SectionList list;
    for (int i = 0; i < count; ++i)
        list << QVSection::sectionWithId(QString::number(i), QStringLiteral("Section %1").arg(i));
    return list;
}

class GroupViewControllerTest : public WidgetsTest {};

} // namespace

TEST_F(GroupViewControllerTest, SectionsBarSelection) {
    auto page = std::make_unique<QVGroupViewController>();
    auto delegate = std::make_shared<RecordingDelegate>();
    page->setGroupViewerDelegate(delegate);
    page->setGroup(QVGroup::groupWithId(QStringLiteral("g"), QStringLiteral("Group"), std::nullopt, std::nullopt));
    EXPECT_EQ(ViewControllerQVNavigationController::navigationTitleView(page.get()), nullptr);
    const QVGroup::SectionList three = sections(3);
    page->setGroup(QVGroup::groupWithId(QStringLiteral("g"), QStringLiteral("Group"), three, std::nullopt));
    QVSectionsBar* bar = page->sectionsBar();
    EXPECT_EQ(ViewControllerQVNavigationController::navigationTitleView(page.get()), bar);
    EXPECT_EQ(bar->selectedSectionIndex(), -1);
    // An equal-id copy selects; null or unknown changes nothing; the same sections reset.
    page->setSection(QVSection::sectionWithId(QStringLiteral("1"), QStringLiteral("Copy")));
    EXPECT_EQ(bar->selectedSectionIndex(), 1);
    EXPECT_TRUE(bar->buttons().at(1)->state());
    EXPECT_EQ(bar->buttons().at(1)->textColor(), QColor::fromRgbF(26 / 255.0, 80 / 255.0, 162 / 255.0));
    bar->selectSection(nullptr);
    bar->selectSection(QVSection::sectionWithId(QStringLiteral("9"), QStringLiteral("None")));
    EXPECT_EQ(bar->selectedSectionIndex(), 1);
    bar->setSections(three);
    EXPECT_EQ(bar->selectedSectionIndex(), -1);
    bar->buttons().at(2)->click();
    EXPECT_EQ(bar->selectedSectionIndex(), 2);
    EXPECT_EQ(delegate->calls, QStringList{QStringLiteral("section 2")});
    // A title-only bar: one full-width button that does nothing.
    QVSectionsBar solo;
    solo.setTitle(QStringLiteral("Only"));
    solo.resize(300, 24);
    solo.show();
    ASSERT_EQ(solo.buttons().size(), 1);
    EXPECT_EQ(solo.buttons().first()->geometry(), QRect(0, 0, 300, 24));
    solo.buttons().first()->click();
    EXPECT_EQ(solo.selectedSectionIndex(), -1);
    EXPECT_EQ(delegate->calls.size(), 1);
}

TEST_F(GroupViewControllerTest, LoadingSpinnerAndText) {
    auto page = std::make_unique<QVGroupViewController>();
    page->show();
    page->setLoading(true);
    page->setLoading(false);
    spinEventLoop(200ms);
    EXPECT_FALSE(page->progressIndicator()->animates());
    EXPECT_EQ(page->loadingLabelOpacity(), 0);
    EXPECT_TRUE(*page->canReload());

    page->setLoading(true);
    EXPECT_FALSE(*page->canReload());
    ASSERT_TRUE(waitUntil([&] { return page->progressIndicator()->animates(); }));
    page->setLoading(false);
    ASSERT_TRUE(waitUntil([&] { return !page->progressIndicator()->animates() && page->loadingLabelOpacity() == 0; }));
    // A text while not loading still shows, under a still spinner.
    page->setLoadingInformativeText(QStringLiteral("<b>Gathering files...</b>"));
    ASSERT_TRUE(waitUntil([&] { return page->loadingLabelOpacity() == 1; }));
    EXPECT_EQ(page->loadingLabel()->text(), QStringLiteral("<b>Gathering files...</b>"));
    EXPECT_EQ(page->loadingLabel()->textFormat(), Qt::PlainText);
}

// A loading period that ends and starts again while the spinner's delay runs leaves two
// delays pending; the later one, met after the load has ended, must not bring the text back
// over a stopped spinner.
TEST_F(GroupViewControllerTest, ALoadingRestartedWhileTheSpinnerWaitsLeavesNoTextWhenItEnds) {
    auto page = std::make_unique<QVGroupViewController>();
    page->show();
    page->setLoading(true);
    QTimer::singleShot(50, page.get(), [&] {
        page->setLoading(false);
        page->setLoading(true);
    });
    ASSERT_TRUE(waitUntil([&] { return page->progressIndicator()->animates(); }));
    page->setLoading(false);
    ASSERT_TRUE(waitUntil([&] { return !page->progressIndicator()->animates() && page->loadingLabelOpacity() == 0; }))
        << "spinner " << page->progressIndicator()->animates() << ", text opacity " << page->loadingLabelOpacity();
}

// Whether the loading text is drawn over one of the grid's cells.
bool labelCoversACell(QVGroupViewController& page) {
    QLabel* label = page.loadingLabel();
    if (!label->isVisible() || page.loadingLabelOpacity() == 0 || label->text().isEmpty())
        return false;
    for (QVItemView* cell : page.collectionView()->visibleCells()) {
        const QRect cellOnPage(cell->mapTo(&page, QPoint(0, 0)), cell->size());
        if (cellOnPage.intersects(label->geometry()))
            return true;
    }
    return false;
}

// Names listed while the parse runs, then its end: the progress text, which keeps its last
// value, never stands over the cells; an emptied grid shows it again under the spinner.
TEST_F(GroupViewControllerTest, LoadingTextStaysClearOfCells) {
    auto page = std::make_unique<QVGroupViewController>();
    page->resize(1280, 800);
    page->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
    page->setLoading(true);
    page->setLoadingInformativeText(QStringLiteral("Parsing 60 files..."));
    ASSERT_TRUE(waitUntil([&] { return page->loadingLabelOpacity() == 1 && page->progressIndicator()->animates(); }));
    page->setItems(countingItems(60), false, false);
    ASSERT_GT(page->collectionView()->visibleCells().size(), 20);
    page->setLoadingInformativeText(QStringLiteral("Parsed 30/60 files..."));
    EXPECT_FALSE(labelCoversACell(*page)) << "while parsing";
    page->setLoadingInformativeText(QStringLiteral("Parsed 60/60 files..."));
    page->setLoading(false);
    ASSERT_TRUE(waitUntil([&] { return !page->progressIndicator()->animates(); }));
    EXPECT_FALSE(labelCoversACell(*page)) << "after the parse";

    page->setItems(QVItem::ItemList(), false, false);
    ASSERT_TRUE(waitUntil([&] { return page->loadingLabel()->isVisible() && page->loadingLabelOpacity() == 1; }));
    EXPECT_EQ(page->loadingLabel()->text(), QStringLiteral("Parsed 60/60 files..."));
    EXPECT_TRUE(page->rect().contains(page->loadingLabel()->geometry()));
}

// A first start: the names are listed at once while the catalogue's look-ups run (here
// held by the service), and the page says it still loads, with its spinner, until the
// look-ups end, not only until its first items show.
TEST_F(GroupViewControllerTest, TheSpinnerTurnsUntilTheLibrarysLookUpsEndAlsoOverListedItems) {
    FakeProductService service;
    auto released = std::make_shared<std::atomic_bool>(false);
    const auto releaseAtTheEnd = qScopeGuard([released] { *released = true; });
    service.holdPath(QStringLiteral("/db/item/"), released);
    QVAPI::Options options;
    options.baseURL = service.baseURL();
    options.hashWait = 300ms;
    const auto api = QVAPI::create(options);
    const auto search = std::make_shared<IMDBSearch>(QUrl(service.baseURL().toString() + QStringLiteral("/db/item/")));
    auto source = std::make_shared<FakeSource>();
    for (const char* name : {"Arrival.2016.1080p.BluRay.x264-GRP.mkv", "Harbour.Lights.2019.720p.WEB-DL.x264.mkv",
                             "Winter.Garden.S01E02.720p.HDTV.x264.mkv"})
        source->files.append(FakeFile::make(QString::fromLatin1(name)));
    const auto library = QVFilesLibrary::create(
        source,
        std::make_shared<QVCatalogueFilesParser>(std::make_shared<QVImdbParser>(std::make_shared<IMDBParser>(search), api)),
        {30000ms, 20ms});

    QVGroupViewController page;
    page.resize(1024, 700);
    page.show();
    const auto controller = QVGroupController::create(library, nullptr, &page);
    ASSERT_TRUE(waitUntil([&] {
        return page.collectionView()->visibleCells().size() == 3 && service.requestsTo(QStringLiteral("/db/item/")).size() > 0;
    }));
    // The spinner follows the page's loading state a moment later: wait until they agree.
    ASSERT_TRUE(waitUntil([&] { return page.progressIndicator()->animates() == page.isLoading(); }));
    EXPECT_TRUE(page.progressIndicator()->animates()) << "names listed, look-ups under way";
    EXPECT_FALSE(labelCoversACell(page));

    *released = true;
    ASSERT_TRUE(waitUntil([&] { return !page.progressIndicator()->animates() && !page.isLoading(); }, 20s));
    EXPECT_EQ(page.collectionView()->visibleCells().size(), 3);
    EXPECT_EQ(library->videos().size() + library->movies().size() + library->series().size(), 3);
}

TEST_F(GroupViewControllerTest, ItemsPagesAndSelection) {
    auto page = std::make_unique<QVGroupViewController>();
    auto delegate = std::make_shared<RecordingDelegate>();
    page->setGroupViewerDelegate(delegate);
    page->resize(1280, 800);
    page->show();
    page->setItems(countingItems(4), false, false);
    EXPECT_EQ(page->collectionView()->visibleCells().size(), 4);
    page->setItems(std::nullopt, false, false);
    EXPECT_TRUE(page->collectionView()->visibleCells().isEmpty());

    // A first page whose last row is in view asks for more once; the next page appends.
    page->setItems(countingItems(3), false, true);
    page->resize(1280, 801);
    EXPECT_EQ(delegate->calls, QStringList{QStringLiteral("more 0")});
    page->setItems(countingItems(2), true, false);
    EXPECT_EQ(page->items().size(), 5);
    EXPECT_EQ(page->collectionView()->visibleCells().size(), 5);
    EXPECT_EQ(delegate->calls.size(), 1);

    page->collectionView()->selectItemAtIndexPath({0, 4});
    page->collectionView()->selectItemAtIndexPath({0, 4});
    EXPECT_EQ(delegate->calls.mid(1), (QStringList{QStringLiteral("item Item 1"), QStringLiteral("item Item 1")}));
    page->reload();
    EXPECT_EQ(delegate->calls.last(), QStringLiteral("reload"));
}

// The library's items again (a file added while a person scrolls) keep the grid where it
// stands, as near as the new items allow; a first page starts at the top.
TEST_F(GroupViewControllerTest, ItemsReplacedInPlaceKeepThePlaceAFirstPageStartsAtTheTop) {
    auto page = std::make_unique<QVGroupViewController>();
    page->resize(800, 600);
    page->show();
    QScrollBar* bar = page->collectionView()->verticalScrollBar();
    page->setItems(countingItems(60), false, false);
    ASSERT_GT(bar->maximum(), 1000);
    bar->setValue(1000);
    page->replaceItems(countingItems(61), false);
    EXPECT_EQ(bar->value(), 1000);
    EXPECT_EQ(page->items().size(), 61);
    EXPECT_FALSE(page->collectionView()->visibleCells().isEmpty());
    page->replaceItems(countingItems(8), false);
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_FALSE(page->collectionView()->visibleCells().isEmpty());
    page->setItems(countingItems(60), false, false);
    bar->setValue(1000);
    page->setItems(countingItems(61), false, false);
    EXPECT_EQ(bar->value(), 0);
}

// The sections bar in a navigation bar at 1440, 800, 600 and 460 pixels: every button is
// as wide as its title, and one that does not fit the bar's room is scrolled into view,
// whole, when the keyboard reaches it; no button ever starts left of the bar unscrolled.
TEST_F(GroupViewControllerTest, SectionsBarReachesEverySectionAtEveryWidth) {
    QVGroup::SectionList named;
    for (const QString& title : {QStringLiteral("All"), QStringLiteral("Movies"), QStringLiteral("TV Shows"),
                                 QStringLiteral("Channels"), QStringLiteral("Documentaries"), QStringLiteral("Others")})
        named << QVSection::sectionWithId(title, title);
    QVNavigationController navigation;
    auto* page = new QVGroupViewController;
    page->setGroup(QVGroup::groupWithId(QStringLiteral("g"), QStringLiteral("Videos"), named, std::nullopt));
    navigation.pushViewController(page, false);
    navigation.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&navigation));
    QVSectionsBar* bar = page->sectionsBar();
    for (int width : {1440, 800, 600, 460}) {
        navigation.resize(width, 600);
        ASSERT_TRUE(qvtest::waitUntil([&] { return bar->isVisible() && bar->width() > 0 && bar->width() < width; }));
        const QRect room = bar->rect();
        EXPECT_GE(bar->buttons().first()->geometry().left(), 0) << width;
        for (int i = 0; i < bar->buttons().size(); ++i) {
            QVSectionButton* button = bar->buttons().at(i);
            EXPECT_GE(button->width(), QFontMetrics(button->font()).horizontalAdvance(button->text()) + 4)
                << width << " " << button->text().toStdString();
            button->setFocus(Qt::TabFocusReason);
            // The root page has no back button: its room holds every button whole.
            EXPECT_TRUE(room.contains(button->geometry())) << width << " " << button->text().toStdString();
        }
        // Back to the first with the keyboard: the row scrolls back.
        for (int i = 0; i < bar->buttons().size(); ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left);
        EXPECT_EQ(bar->buttons().first()->geometry().left() >= 0, true) << width;
        EXPECT_TRUE(room.contains(bar->buttons().first()->geometry())) << width;
    }
}
