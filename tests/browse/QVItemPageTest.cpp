// The item page offscreen: its rules as tables, the page in its empty, loading and error
// states, the downloads button row by row, its popovers and sheets, colour art, and the
// information panel over the real database.
#include "accounts/QVSubscribeButton.h"
#include "browse/QVColorArt.h"
#include "browse/QVCollectionHeaderView.h"
#include "browse/QVCollectionView.h"
#include "browse/QVItemBackgroundView.h"
#include "browse/QVItemInfoView.h"
#include "browse/QVItemPageController.h"
#include "browse/QVItemPageRules.h"
#include "browse/QVItemViewController.h"
#include "catalogue/QVDatabase.h"
#include "catalogue/QVSeriesItem.h"
#include "catalogue/imdb/IMDBItem.h"
#include "catalogue/QVTitleInfo.h"
#include "catalogue/QVTitleInfoEpisode.h"
#include "core/ColorQV.h"
#include "core/ErrorQV.h"
#include "core/QVSettingsManager.h"
#include "tests/browse/BrowseTestItems.h"
#include "tests/support/NotificationRecorder.h"
#include "tests/support/TestHelpers.h"
#include "torrents/QVDownload.h"
#include "torrents/views/QVCloudDownloadsButton.h"
#include "torrents/views/QVDownloadsViewController.h"
#include "widgets/QVPopover.h"
#include "widgets/ViewControllerQVNavigationController.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using ErrorQV::qvErrorWithCode;
using QVItemPageRules::DownloadsClick;
namespace Navigation = ViewControllerQVNavigationController;

namespace {

// A fixed clock for the rules that take the time as an argument. It lies after the three January
// 2025 episodes and before the one of 1 January 2027, so "Next" is episode 4 and "Previous" is
// episode 3 whatever day the tests run.
const QDateTime Now(QDate(2026, 12, 13), QTime(12, 0));

// Builds one episode in the dictionary form that titleInfoWithDictionary reads. The release day is
// written as year, month and day without separators, so 20250108 is 8 January 2025.
QVariantMap episodeObject(qint64 number, const QString& released) {
    return {{u"number"_s, number}, {u"title"_s, u"Chapter %1"_s.arg(number)}, {u"released"_s, released}};
}

// Three episodes aired in January 2025, the fourth due in 2027.
std::shared_ptr<QVTitleInfo> seriesRecord(const QString& imdbID = u"tt0900001"_s, bool withEpisodes = true) {
    // Without episodes the list stays empty but season 1 is still in the record, which gives a
    // title that is known and has nothing aired or planned.
    QVariantList episodes;
    if (withEpisodes)
        episodes = {episodeObject(1, u"20250101"_s), episodeObject(2, u"20250108"_s), episodeObject(3, u"20250115"_s),
                    episodeObject(4, u"20270101"_s)};
    return QVTitleInfo::titleInfoWithDictionary(
        {{u"imdb_id"_s, imdbID},
         {u"title"_s, u"Harbour Lights"_s},
         {u"kind"_s, u"series"_s},
         {u"seasons"_s, QVariantList{QVariantMap{{u"number"_s, 1}, {u"episodes"_s, episodes}}}}});
}

// Stands in for the page's owner: it keeps what the page reports, in order, and does nothing else.
// A test can therefore check both that a click reached the delegate and, by an unchanged count,
// that it did not.
class RecordingPageDelegate : public QVItemViewerDelegate {
public:
    void itemViewerDidSelectItem(QVItemPageViewer&, const std::shared_ptr<QVItem>& item) override { items << item; }
    void itemViewerDidSelectURL(QVItemPageViewer&, const QUrl& url) override { urls << url; }
    void itemViewerDidRequestDownloadsRefresh(QVItemPageViewer&) override { ++refreshes; }
    QList<std::shared_ptr<QVItem>> items;
    QList<QUrl> urls;
    int refreshes = 0;
};

// Finds the message boxes on screen in two passes: first the top-level widgets themselves, then
// the children of each top-level widget. A box can turn up in both, so the second pass skips those
// already listed, and a caller may rely on the size as the number of boxes. Hidden boxes are left
// out, so one that was closed but still exists does not count.
QList<QMessageBox*> openMessageBoxes() {
    QList<QMessageBox*> boxes;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
            boxes << box;
    for (QWidget* widget : QApplication::topLevelWidgets())
        for (auto* box : widget->findChildren<QMessageBox*>())
            if (box->isVisible() && !boxes.contains(box))
                boxes << box;
    return boxes;
}

// Works on the list openMessageBoxes returned, so closing a box does not disturb the loop. The
// short spin of the event loop handles what closing leaves queued before the next test begins.
void closeMessageBoxes() {
    for (QMessageBox* box : openMessageBoxes())
        box->done(0);
    qvtest::spinEventLoop(10ms);
}

// Wraps an episode of season 1 as a download. The number has to exist in the record: 1 to 4 for
// seriesRecord with its episodes.
std::shared_ptr<QVDownload> offer(const std::shared_ptr<QVTitleInfo>& record, qint64 episode) {
    return std::make_shared<QVDownload>(record->episodeWithSeasonEpisode(1, episode));
}

} // namespace

// The picture is scaled to the full height and set against the right edge. A 1000x1500 picture on
// 900x400 becomes 400 / 1500 * 1000 = 267 wide and starts at 900 - 267 = 633. When the scaled
// picture is wider than the room right of 200, its sides are cut instead: 3000x1000 would be 1200
// wide with 700 free, so 700 / 400 * 1000 = 1750 source columns are used, starting at (3000 -
// 1750) / 2 = 625.
TEST(QVItemPageRulesTest, ArtworkHugsTheRightEdgeAndNeverStartsLeftOf200) {
    using Placement = QVItemPageRules::ArtworkPlacement;
    // Each expected placement holds the target rectangle on the page first and the part of the
    // picture to draw second. An empty optional means that no picture is drawn at all.
    const struct {
        QSize image, bounds;
        std::optional<Placement> expected;
    } rows[] = {
        {{1000, 1500}, {900, 400}, Placement{{633, 0, 267, 400}, {0, 0, 1000, 1500}}},
        {{3000, 1000}, {900, 400}, Placement{{200, 0, 700, 400}, {625, 0, 1750, 1000}}}, // centred part
        {{1000, 1000}, {600, 400}, Placement{{200, 0, 400, 400}, {0, 0, 1000, 1000}}},   // exactly fits
        {{1, 10000}, {900, 400}, std::nullopt},                                             // rounds to no width
        {{1000, 1500}, {200, 400}, std::nullopt},                                           // no room right of 200
        {{1000, 1500}, {150, 400}, std::nullopt},                                           // narrower than 200
        {{1000, 1500}, {900, 0}, std::nullopt},                                             // no height
        {{1000, 1500}, {900, -5}, std::nullopt},
        {{0, 0}, {900, 400}, std::nullopt},                                                 // no picture
    };
    for (const auto& row : rows)
        EXPECT_EQ(QVItemPageRules::artworkPlacement(row.image, row.bounds), row.expected)
            << row.image.width() << "x" << row.image.height() << " on " << row.bounds.width() << "x" << row.bounds.height();
}

// The expected colours are in the order text, background, separator. Each falls back by itself:
// art without a primary and secondary colour still supplies its background, while the text and the
// separator take their defaults. The window colour is used only when there is no art.
TEST(QVItemPageRulesTest, NavigationColoursFallBackOneByOne) {
    const QColor window(236, 236, 236);
    const QVColorArt full(Qt::darkBlue, Qt::yellow, Qt::cyan, Qt::magenta);
    // A default-constructed QColor is invalid, which is how colour art says that it found no such
    // colour.
    const QVColorArt noPrimary(Qt::darkBlue, QColor(), QColor(), Qt::magenta);
    const struct {
        const QVColorArt* art;
        QVItemPageRules::NavigationColors expected;
    } rows[] = {
        {nullptr, {ColorQV::qvDarkTextPrimaryColor(), window, Qt::white}},
        {&full, {Qt::yellow, Qt::darkBlue, Qt::cyan}},
        {&noPrimary, {ColorQV::qvDarkTextPrimaryColor(), Qt::darkBlue, Qt::white}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(QVItemPageRules::navigationColors(row.art, window), row.expected);
}

TEST(QVItemPageRulesTest, DownloadsClickByState) {
    const platform::Error noSites = qvErrorWithCode(QVErrorCodeNoTorrentSearchSites);
    const platform::Error other = qvErrorWithCode(QVErrorCodeServiceUnavailable);
    // The domain differs from that of the application's own errors, so the code alone must not
    // lead to the offer to open the preferences.
    const platform::Error foreignSix(u"OtherDomain"_s, 6);
    // The number of downloads is decided first: with 3 offers the click toggles the popover even
    // if an error is set. Only with none does the error matter, and with neither offers nor an
    // error the click starts a search.
    const struct {
        qsizetype downloads;
        std::optional<platform::Error> error;
        DownloadsClick expected;
    } rows[] = {
        {3, std::nullopt, DownloadsClick::TogglePopover},
        {3, other, DownloadsClick::TogglePopover}, // offers win over a stale error
        {0, std::nullopt, DownloadsClick::Search},
        {0, noSites, DownloadsClick::OfferPreferences},
        {0, other, DownloadsClick::ShowError},
        {0, foreignSix, DownloadsClick::ShowError},
    };
    for (const auto& row : rows)
        EXPECT_EQ(QVItemPageRules::downloadsClick(row.downloads, row.error), row.expected) << row.downloads;
}

TEST(QVItemPageRulesTest, InfoLinesFromTheRecordAndThePlayHistory) {
    // Seen from Now the record yields all four kinds of line: the air status, the next episode,
    // the previous one and the last watched. Their order is fixed, and only the first is checked
    // to be inverse here.
    const auto record = seriesRecord();
    const auto first = record->episodeWithSeasonEpisode(1, 1);
    // The 2 is the number of episodes behind. The caller supplies it and the rule only prints it,
    // so a 0 makes the "behind" part disappear.
    const QList<QVItemPageRules::InfoLine> lines = QVItemPageRules::infoLines(*record, first, 2, Now);
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines[0].inverse);
    EXPECT_EQ(lines[0].text, record->airTypeString(Now).value());
    // The line is checked from both ends, the episode's name at the start and its formatted date
    // after the middle dot at the end, so that the test does not repeat the wording between them.
    EXPECT_TRUE(lines[1].text.startsWith(u"Next: "_s + record->episodeWithSeasonEpisode(1, 4)->name())) << lines[1].text.toStdString();
    const auto next = record->episodeWithSeasonEpisode(1, 4);
    EXPECT_TRUE(lines[1].text.endsWith(u" \u00b7 "_s + QVTitleInfo::stringFromEpisodeDate(next->released(), Now).value()))
        << lines[1].text.toStdString();
    EXPECT_TRUE(lines[2].text.startsWith(u"Previous: "_s + record->episodeWithSeasonEpisode(1, 3)->name()));
    EXPECT_EQ(lines[3], (QVItemPageRules::InfoLine{u"Last Watched: "_s + first->name() + u" \u00b7 2 behind"_s, false}));

    // Caught up: no count. Nothing aired and nothing played: the air status alone.
    EXPECT_EQ(QVItemPageRules::infoLines(*record, first, 0, Now).last().text, u"Last Watched: "_s + first->name());
    // With no episodes there is no next or previous line, and with a null last played episode no
    // "Last Watched" line, which leaves just the status.
    const auto empty = seriesRecord(u"tt0900002"_s, false);
    const auto alone = QVItemPageRules::infoLines(*empty, nullptr, 0, Now);
    ASSERT_EQ(alone.size(), 1);
    EXPECT_TRUE(alone[0].inverse);
    EXPECT_EQ(alone[0].text, u"Not started yet"_s);
}

// The badge adds 3 pixels on each side and 1 above and below: a 50x14 text at (15, 15) gives a
// badge 50 + 6 = 56 wide and 14 + 2 = 16 high, starting at y = 14. The badge keeps the left edge
// at 15, so the text itself moves right to 18.
TEST(QVItemPageRulesTest, BadgeGrowsAroundItsTextAndShiftsRight) {
    const auto badge = QVItemPageRules::badgeForText(QPoint(15, 15), QSize(50, 14));
    EXPECT_EQ(badge.badge, QRect(15, 14, 56, 16));
    EXPECT_EQ(badge.text, QRect(18, 15, 50, 14));
}

class QVItemPageTest : public ::testing::Test {
protected:
    // A box left open by one test would be counted by openMessageBoxes in the next, so they are
    // closed even when a test stopped early at an ASSERT.
    void TearDown() override { closeMessageBoxes(); }

    // A page as the controller leaves it for a series with two episodes.
    std::unique_ptr<QVItemViewController> seriesPage() {
        auto page = std::make_unique<QVItemViewController>();
        page->setItemViewerDelegate(delegate);
        page->setItem(series);
        page->setTabularItem(series);
        page->resize(900, 600);
        // The page is returned without being shown. StateGivenBeforeLoadingReachesTheViews depends
        // on this, as it needs a page whose views do not exist yet; the other tests call show()
        // themselves.
        return page;
    }

    // The fixture shares ownership of the delegate, so a test can read its records as long as it
    // runs. GoogleTest builds a new fixture for each test, hence the counts start at zero.
    std::shared_ptr<RecordingPageDelegate> delegate = std::make_shared<RecordingPageDelegate>();
    // Two plain items in a single section, so the grid has cells at {0, 0} and {0, 1}.
    std::shared_ptr<qvtest::TestSeriesItem> series = std::make_shared<qvtest::TestSeriesItem>(
        u"tt0900001"_s, QList<std::shared_ptr<QVItem>>{std::make_shared<qvtest::SilentItem>(),
                                                       std::make_shared<qvtest::SilentItem>()});
};

// Each row of the downloads button's table, as the controller sets it.
TEST_F(QVItemPageTest, DownloadsButtonFollowsEveryState) {
    auto page = seriesPage();
    const auto record = seriesRecord();
    page->setTitleInfo(record);
    page->show();
    QVCloudDownloadsButton* button = page->downloadsButton();
    // The four values are read together after each step, in the order count, working, enabled,
    // error shown. This way a step that sets one of them but leaves another from the step before
    // is noticed.
    const auto state = [&] {
        return std::tuple(button->count(), button->isWorking(), button->isEnabled(), button->showError());
    };
    // A title record alone already makes the button spin and stay disabled: until setDownloads
    // reports that loading has ended, the page counts as searching.
    EXPECT_EQ(state(), std::tuple(qint64(0), true, false, false)) << "just loaded";

    // The second argument is the loading flag. While it is true the button is disabled, so a click
    // cannot start a second search.
    page->setDownloads({}, true, std::nullopt, true);
    EXPECT_EQ(state(), std::tuple(qint64(0), true, false, false)) << "searching";

    page->setDownloads({offer(record, 1), offer(record, 2)}, false, std::nullopt, true);
    EXPECT_EQ(state(), std::tuple(qint64(2), false, true, false)) << "found";

    page->setDownloads({}, false, std::nullopt, true);
    EXPECT_EQ(state(), std::tuple(qint64(0), false, true, false)) << "found nothing";
    // No downloads and no error is the Search row of the click table, which asks the delegate for
    // a refresh.
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(delegate->refreshes, 1) << "a click searches again";

    page->setDownloads({}, false, qvErrorWithCode(QVErrorCodeNoTorrentSearchSites), true);
    EXPECT_EQ(state(), std::tuple(qint64(0), false, true, true)) << "no sites";

    page->setDownloads({}, false, qvErrorWithCode(QVErrorCodeServiceUnavailable), true);
    EXPECT_EQ(state(), std::tuple(qint64(0), false, true, true)) << "other error";
    // Any error other than the missing sites is shown in a message box. The refresh count must
    // stay at the 1 from the earlier click, since showing the error does not search again.
    QTest::mouseClick(button, Qt::LeftButton);
    const auto boxes = openMessageBoxes();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0]->text(), qvErrorWithCode(QVErrorCodeServiceUnavailable).localizedDescription());
    EXPECT_EQ(delegate->refreshes, 1);
}

// A state given before the views exist, the loading flag with it, is what the loaded page
// shows: a series whose title request failed does not come up spinning.
TEST_F(QVItemPageTest, StateGivenBeforeLoadingReachesTheViews) {
    auto page = seriesPage();
    const auto record = seriesRecord();
    page->setTitleInfo(record);
    // The loading flag is false here. Without it the freshly loaded button would spin, as it does
    // for a page that has only been given its title record.
    page->setDownloads({}, false, qvErrorWithCode(QVErrorCodeServiceUnavailable), false);
    page->setColorArt(std::make_shared<QVColorArt>(Qt::darkBlue, Qt::yellow, Qt::cyan, Qt::magenta));
    // Guards the point of the test: had one of the setters above created the views, the state
    // would have been applied directly and not carried over by loading.
    ASSERT_FALSE(page->isViewLoaded());
    page->show();
    ASSERT_TRUE(page->isViewLoaded());
    EXPECT_FALSE(page->downloadsButton()->isWorking());
    EXPECT_TRUE(page->downloadsButton()->isEnabled());
    EXPECT_TRUE(page->downloadsButton()->showError());
    EXPECT_EQ(page->infoView()->titleInfo(), record);
    EXPECT_EQ(page->subscribeButton()->titleInfo(), record);
    EXPECT_EQ(page->infoView()->textColor(), QColor(Qt::yellow));
    EXPECT_EQ(page->windowTitle(), series->title());
}

TEST_F(QVItemPageTest, NoTorrentSitesSheetOpensThePreferencesAtTheTorrentPane) {
    auto page = seriesPage();
    page->show();
    page->setDownloads({}, false, qvErrorWithCode(QVErrorCodeNoTorrentSearchSites), false);
    // Set up before the click, so that the count of 0 further down shows that opening the sheet
    // posts nothing and only the button in it does.
    qvtest::NotificationRecorder recorder({QString(QVSettingsWindowControllerOpenTabNotification)});
    QTest::mouseClick(page->downloadsButton(), Qt::LeftButton);
    // Looked up by object name among the page's children, which also proves that the sheet belongs
    // to the page. Its modality blocks that window only, and the test goes on because the sheet
    // does not run a loop of its own.
    auto* sheet = page->findChild<QMessageBox*>(u"noTorrentSitesSheet"_s);
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->text(), qvErrorWithCode(QVErrorCodeNoTorrentSearchSites).localizedDescription());
    EXPECT_EQ(sheet->informativeText(), u"Would you like open the preferences to add some sites?"_s);
    // The button is found by its label. The pointer stays null if no label matches, and the ASSERT
    // below stops the test before it is used.
    QAbstractButton* open = nullptr;
    for (QAbstractButton* button : sheet->buttons())
        if (button->text() == u"Open Preferences"_s)
            open = button;
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(sheet->buttons().size(), 2);
    EXPECT_EQ(recorder.count(QString(QVSettingsWindowControllerOpenTabNotification)), 0);
    open->click();
    ASSERT_EQ(recorder.count(QString(QVSettingsWindowControllerOpenTabNotification)), 1);
    const auto posted = *recorder.last(QString(QVSettingsWindowControllerOpenTabNotification));
    // The receiver learns which pane to open from the "settings-tab" entry, and the sender is the
    // page itself, not the sheet or its button.
    EXPECT_EQ(posted.sender, page.get());
    EXPECT_EQ(posted.userInfo.value(u"settings-tab"_s).toString(), u"torrent"_s);
    EXPECT_EQ(delegate->refreshes, 0);
}

TEST_F(QVItemPageTest, DownloadsPopoverOpensAndClosesAndPlaysThroughTheDelegate) {
    auto page = seriesPage();
    const auto record = seriesRecord();
    page->setTitleInfo(record);
    page->show();
    page->setDownloads({offer(record, 1), offer(record, 2)}, false, std::nullopt, false);
    // Called directly in place of a mouse click. It toggles: the first call creates the popover
    // and checks the button, the next one closes it, after which popover() is null again.
    page->downloadsClicked();
    ASSERT_NE(page->popover(), nullptr);
    auto* list = qobject_cast<QVDownloadsViewController*>(page->popover()->contentViewController());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->downloads().size(), 2);
    EXPECT_TRUE(page->downloadsButton()->isChecked());

    // Plays the part of the list reporting a chosen download. The page passes the URL on to its
    // delegate and keeps the popover, so that several downloads can be picked one after another.
    page->downloadsViewControllerDidSelectDownload(list, list->downloads().first(), QUrl(u"magnet:?xt=one"_s), true);
    EXPECT_EQ(delegate->urls, QList<QUrl>{QUrl(u"magnet:?xt=one"_s)});
    EXPECT_NE(page->popover(), nullptr) << "the list stays open";

    page->downloadsClicked();
    EXPECT_EQ(page->popover(), nullptr);
    EXPECT_FALSE(page->downloadsButton()->isChecked());

    // The gear's settings replace the list; a second press closes them.
    page->downloadsClicked();
    // The downloads list is still open at this point. The page has one popover at a time, so the
    // settings take its place, and the failed cast below shows that the content is no longer the
    // list.
    page->subscriptionSettingsClicked();
    ASSERT_NE(page->popover(), nullptr);
    EXPECT_EQ(qobject_cast<QVDownloadsViewController*>(page->popover()->contentViewController()), nullptr);
    // The settings button has to stay visible while its popover is open and may hide again once it
    // closes.
    EXPECT_TRUE(page->subscribeButton()->keepSettingsButtonVisible());
    page->subscriptionSettingsClicked();
    EXPECT_EQ(page->popover(), nullptr);
    EXPECT_FALSE(page->subscribeButton()->keepSettingsButtonVisible());
}

TEST_F(QVItemPageTest, ColourArtRecoloursTheBarAndBothButtons) {
    auto page = seriesPage();
    page->show();
    const QColor background(20, 30, 90), primary(250, 220, 60), secondary(90, 200, 210);
    // The two buttons use the same pair of colours the opposite way round: the downloads button
    // draws in the primary colour with the background as its second, the subscribe button puts the
    // background colour on a primary fill.
    page->setColorArt(std::make_shared<QVColorArt>(background, primary, secondary, Qt::magenta));
    EXPECT_EQ(Navigation::navigationTextColor(page.get()), primary);
    EXPECT_EQ(Navigation::navigationBackgroundColor(page.get()), background);
    EXPECT_EQ(Navigation::navigationSeparatorColor(page.get()), secondary);
    EXPECT_EQ(page->backgroundView()->backgroundColor(), background);
    EXPECT_EQ(page->infoView()->backgroundColor(), background);
    EXPECT_EQ(page->downloadsButton()->color(), primary);
    EXPECT_EQ(page->downloadsButton()->secondaryColor(), background);
    EXPECT_EQ(page->subscribeButton()->foregroundColor(), background);
    EXPECT_EQ(page->subscribeButton()->backgroundColor(), primary);
    EXPECT_EQ(Navigation::navigationRightTitleView(page.get())->findChild<QVCloudDownloadsButton*>(),
              page->downloadsButton());

    // Removing the art must bring back the defaults, or the bar would keep the colours of the
    // previous picture.
    page->setColorArt(nullptr);
    EXPECT_EQ(Navigation::navigationTextColor(page.get()), ColorQV::qvDarkTextPrimaryColor());
    EXPECT_EQ(Navigation::navigationSeparatorColor(page.get()), QColor(Qt::white));
}

// The backdrop rendered: the colour at the left, the picture at the right growing clearer
// towards the edge; a page too narrow for it shows the colour alone.
TEST_F(QVItemPageTest, BackdropDrawsThePictureAtTheRightFadedIntoItsColour) {
    QVItemBackgroundView view;
    view.resize(900, 400);
    QImage picture(1000, 1500, QImage::Format_RGB32);
    picture.fill(Qt::red);
    view.setImage(picture);
    view.setBackgroundColor(Qt::blue);
    // grab() renders the widget without a window on screen. By the placement rule the picture
    // covers x = 633 to 899, so the samples at 100 and 620 are pure background, 660 lies just
    // inside the faded left part and 895 close to the clear right edge.
    const QImage shown = view.grab().toImage();
    EXPECT_EQ(shown.pixelColor(100, 200), QColor(Qt::blue));
    EXPECT_EQ(shown.pixelColor(620, 200), QColor(Qt::blue));
    const QColor nearLeft = shown.pixelColor(660, 200), nearRight = shown.pixelColor(895, 200);
    EXPECT_GT(nearRight.red(), 220);
    EXPECT_GT(nearRight.red(), nearLeft.red());
    EXPECT_GT(nearLeft.blue(), nearRight.blue());

    // 150 is less than the 200 kept free at the left, so there is no placement and the colour
    // fills the view up to its edge.
    view.resize(150, 400);
    const QImage narrow = view.grab().toImage();
    EXPECT_EQ(narrow.pixelColor(140, 200), QColor(Qt::blue));
    // With no height there is nothing to scale the picture to; painting must simply get through.
    view.resize(900, 0);
    EXPECT_NO_FATAL_FAILURE(view.repaint());
}

// A series without episodes: the panel over an empty grid; a chosen episode reaches the
// delegate and is deselected shortly after.
TEST_F(QVItemPageTest, EmptySeriesAndChoosingAnEpisode) {
    auto emptySeries = std::make_shared<qvtest::TestSeriesItem>(u"tt0900002"_s);
    QVItemViewController empty;
    empty.setItem(emptySeries);
    empty.setTabularItem(emptySeries);
    empty.setTitleInfo(seriesRecord(u"tt0900002"_s, false));
    empty.resize(900, 600);
    empty.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&empty));
    EXPECT_TRUE(empty.collectionView()->visibleCells().isEmpty());
    // Only the air status: the panel is one line tall.
    EXPECT_EQ(empty.infoView()->height(), empty.infoView()->heightForWidth(900));
    EXPECT_GT(empty.infoView()->height(), 30);
    // QRect::bottom() is top + height - 1, the last row inside the panel. The + 1 therefore means
    // that the grid starts directly below, with no gap or overlap.
    EXPECT_EQ(empty.collectionView()->geometry().top(), empty.infoView()->geometry().bottom() + 1);

    auto page = seriesPage();
    // Shortened to 20 milliseconds so that the wait for the deselection at the end is brief.
    page->setDeselectDelay(20);
    page->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
    ASSERT_TRUE(qvtest::waitUntil([&] { return page->collectionView()->visibleCells().size() == 2; }));
    // The index path is section first, item second, while itemAtIndex takes the item first: {0, 1}
    // and (1, 0) both mean the second item of the first section. The delegate hears of the choice
    // at once, and the deselection follows later.
    page->collectionView()->selectItemAtIndexPath({0, 1});
    ASSERT_EQ(delegate->items.size(), 1);
    EXPECT_EQ(delegate->items[0], series->itemAtIndex(1, 0));
    EXPECT_TRUE(qvtest::waitUntil([&] { return !page->collectionView()->selectedIndexPath(); }));
}

namespace {

// The texts of the headers the grid shows, top to bottom: "title | subtitle".
QStringList shownHeaders(QVCollectionView* grid) {
    // A section may have no header view or a hidden one, and both are skipped. A missing title or
    // subtitle becomes empty text, so a season without dates reads "Season 2 | ".
    QStringList headers;
    for (int section = 0; section < grid->layout().sectionCount(); ++section)
        if (QVCollectionHeaderView* header = grid->headerForSection(section); header && header->isVisible())
            headers << header->title().value_or(QString()) + u" | "_s + header->subtitle().value_or(QString());
    return headers;
}

} // namespace

// A reload re-reads the headers in view, as it re-reads the cells: a season trashed away
// takes its header with it, the title record adds the seasons' dates, and a new sorting
// reorders them.
TEST_F(QVItemPageTest, HeadersFollowEveryReload) {
    // The settings are shared by the whole process, so the sorting changed below has to be put
    // back before the test ends.
    auto& settings = QVSettingsManager::sharedManager();
    auto seasons = std::make_shared<QVSeriesItem>(std::make_shared<IMDBItem>());
    for (const auto& [season, number] : {std::pair{1, 1}, {1, 2}, {2, 1}})
        seasons->addEpisode(std::make_shared<QVEpisode>(season, QList<qint64>{number}, nullptr));
    QVItemViewController page;
    page.setItem(seasons);
    page.setTabularItem(seasons);
    page.resize(900, 700);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    QVCollectionView* grid = page.collectionView();
    ASSERT_TRUE(qvtest::waitUntil([&] { return shownHeaders(grid).size() == 2; }));
    // By default the newest season comes first. The subtitles are empty because no title record
    // has been given yet.
    EXPECT_EQ(shownHeaders(grid), (QStringList{u"Season 2 | "_s, u"Season 1 | "_s}));

    // The record gives each season its dates.
    QVariantList firstSeason{episodeObject(1, u"20250101"_s), episodeObject(2, u"20250108"_s)};
    QVariantList secondSeason{episodeObject(1, u"20260105"_s)};
    auto record = QVTitleInfo::titleInfoWithDictionary(
        {{u"imdb_id"_s, u"tt0900050"_s},
         {u"title"_s, u"Harbour Lights"_s},
         {u"kind"_s, u"series"_s},
         {u"seasons"_s, QVariantList{QVariantMap{{u"number"_s, 1}, {u"episodes"_s, firstSeason}},
                                     QVariantMap{{u"number"_s, 2}, {u"episodes"_s, secondSeason}}}}});
    // The record goes to the series item as well as to the page. The headers are read right
    // afterwards without waiting, so setting the record on the page has to refresh those already
    // in view.
    seasons->setTitleInfo(record);
    page.setTitleInfo(record);
    const QStringList dated = shownHeaders(grid);
    ASSERT_EQ(dated.size(), 2);
    // "Season 2 | " is 11 characters long, so a size above 12 means that a subtitle of at least
    // two characters follows. The wording of the dates is left open.
    EXPECT_TRUE(dated[0].startsWith(u"Season 2 | "_s) && dated[0].size() > 12) << dated[0].toStdString();
    EXPECT_TRUE(dated[1].startsWith(u"Season 1 | "_s) && dated[1].size() > 12) << dated[1].toStdString();

    // Older seasons first: the same headers, the other way round.
    settings.setInteger(1, u"season-sorting"_s);
    page.reloadDataAnimated(true);
    EXPECT_EQ(shownHeaders(grid), (QStringList{dated[1], dated[0]}));
    // The empty value takes the setting back to its default order. Only EXPECTs stand between the
    // change and this line, so a failed comparison does not skip it.
    settings.setValue(QVariant(), u"season-sorting"_s);
    page.reloadDataAnimated(true);
    EXPECT_EQ(shownHeaders(grid), dated);

    // The only episode of season 2 goes: season 1's episodes sit under season 1.
    seasons->removeEpisode(seasons->episodeWithSeason(2, {1}));
    page.reloadDataAnimated(true);
    EXPECT_EQ(shownHeaders(grid), QStringList{dated[1]});
    EXPECT_EQ(grid->layout().sectionCount(), 1);
}

// "Last Watched" follows the database: marking an episode played moves it at once.
TEST(QVItemInfoViewTest, LastWatchedFollowsPlayedMarks) {
    // The database is shared with other tests, so each test that marks episodes uses an IMDb ID of
    // its own; marks left behind by one would otherwise show up in another.
    const auto database = QVDatabase::sharedDatabase();
    const auto record = seriesRecord(u"tt0900077"_s);
    QVItemInfoView view(nullptr, database);
    view.setTitleInfo(record);
    // The answer may arrive later through the event loop, so the test waits 200 milliseconds and
    // expects the wait to run out. A single check right after setTitleInfo could pass too early.
    EXPECT_FALSE(qvtest::waitUntil([&] { return view.lastPlayedEpisode() != nullptr; }, 200ms));

    database->markItemAsPlayedWithImdbID(u"tt0900077"_s, 1, 1);
    ASSERT_TRUE(qvtest::waitUntil([&] { return view.lastPlayedEpisode() != nullptr; }));
    EXPECT_EQ(view.lastPlayedEpisode(), record->episodeWithSeasonEpisode(1, 1));
    // Worked out from the record and not written as a number, because the last aired episode
    // depends on the date. With episode 3 the last aired and episode 1 watched it is 3 - 1 = 2.
    EXPECT_EQ(view.numberOfEpisodesBehind(), record->lastAiredEpisode()->number() - 1);

    database->markItemAsPlayedWithImdbID(u"tt0900077"_s, 1, 2);
    EXPECT_TRUE(qvtest::waitUntil([&] { return view.lastPlayedEpisode() == record->episodeWithSeasonEpisode(1, 2); }));

    // Another title's marks leave the panel alone; a new record drops the old answer.
    database->markItemAsPlayedWithImdbID(u"tt0900078"_s, 1, 3);
    qvtest::spinEventLoop(50ms);
    EXPECT_EQ(view.lastPlayedEpisode(), record->episodeWithSeasonEpisode(1, 2));
    // Checked without waiting: the old episode must be gone as soon as the record changes, not
    // only when the database has answered for the new title.
    view.setTitleInfo(seriesRecord(u"tt0900079"_s));
    EXPECT_EQ(view.lastPlayedEpisode(), nullptr);
    EXPECT_EQ(view.numberOfEpisodesBehind(), 0);
}

// "Mark as New" takes "Last Watched" off the painted panel at once: the panel on screen
// (what the window last showed, not a fresh rendering) goes back to its three lines.
TEST(QVItemInfoViewTest, MarkAsNewRepaintsThePanel) {
    const auto database = QVDatabase::sharedDatabase();
    const auto record = seriesRecord(u"tt0900088"_s);
    QVItemInfoView view(nullptr, database);
    view.setTextColor(Qt::black);
    view.setBackgroundColor(Qt::white);
    view.setTitleInfo(record);
    view.resize(600, 140);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // Takes the pixels from the screen. view.grab() would paint the panel anew and so hide a
    // missing repaint, which is what this test looks for.
    const auto onScreen = [&] { return view.screen()->grabWindow(view.winId()).toImage(); };
    // Gives the first painting time to reach the screen, since the picture taken next is the
    // reference for both comparisons below.
    qvtest::spinEventLoop(100ms);
    const QImage threeLines = onScreen();

    auto imdb = std::make_shared<IMDBItem>();
    // The series carries the same ID as the record. That is how a mark made on the episode object,
    // and not by ID as in the test above, reaches this view.
    imdb->setImdbId(u"tt0900088"_s);
    auto series = std::make_shared<QVSeriesItem>(imdb);
    auto episode = std::make_shared<QVEpisode>(1, QList<qint64>{1}, nullptr);
    series->addEpisode(episode);
    database->markItemAsPlayed(episode);
    ASSERT_TRUE(qvtest::waitUntil([&] { return view.lastPlayedEpisode() != nullptr; }));
    // The picture has to change first. Without this step the last comparison could succeed
    // although "Last Watched" was never painted.
    ASSERT_TRUE(qvtest::waitUntil([&] { return onScreen() != threeLines; }));

    database->markItemAsNew(episode);
    // The view's data is waited for first and the screen second, so a failure tells whether the
    // lookup or the repaint is at fault.
    ASSERT_TRUE(qvtest::waitUntil([&] { return view.lastPlayedEpisode() == nullptr; }));
    EXPECT_TRUE(qvtest::waitUntil([&] { return onScreen() == threeLines; }, 2s));
}

// The panel is as tall as its lines wrapped at its width: on a narrow page a long episode
// name takes more lines, and the page gives the panel that height, the grid the rest.
TEST_F(QVItemPageTest, InformationPanelFollowsItsWrappedText) {
    const QString longName = u"The Night the Harbour Lights Went Out Over the Whole of the Northern Coast"_s;
    // One episode aired in 2025 and one is due in 2027, so until then both the "Next" and the
    // "Previous" line carry the long name and have to wrap.
    QVariantList episodes{QVariantMap{{u"number"_s, 1}, {u"title"_s, longName}, {u"released"_s, u"20250101"_s}},
                          QVariantMap{{u"number"_s, 2}, {u"title"_s, longName}, {u"released"_s, u"20270101"_s}}};
    auto record = QVTitleInfo::titleInfoWithDictionary(
        {{u"imdb_id"_s, u"tt0900001"_s},
         {u"title"_s, u"Harbour Lights"_s},
         {u"kind"_s, u"series"_s},
         {u"seasons"_s, QVariantList{QVariantMap{{u"number"_s, 1}, {u"episodes"_s, episodes}}}}});
    auto page = seriesPage();
    page->setTitleInfo(record);
    page->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
    QVItemInfoView* panel = page->infoView();
    // Both heights are asked of the panel before the page is resized. 900 and 320 are the page's
    // own widths before and after, as the panel spans the whole page.
    const int wide = panel->heightForWidth(900);
    const int narrow = panel->heightForWidth(320);
    EXPECT_GT(narrow, wide);
    page->resize(320, 600);
    EXPECT_TRUE(qvtest::waitUntil([&] { return panel->height() == narrow; }));
    // The panel begins at the top of the page, so its height is also where the grid starts.
    EXPECT_EQ(page->collectionView()->geometry().top(), narrow);
}

// While the title record is asked for, the panel keeps room for its lines; when the request
// ends without one ("Title not found."), the band goes and the grid starts at the top,
// where four empty lines used to stay for good.
TEST_F(QVItemPageTest, ThePanelCollapsesWhenTheTitleRequestEndsWithoutARecord) {
    // Holds the controller's callback until the test calls it. The service lambda writes to it by
    // reference, so it is declared before the controller and outlives it.
    QVItemPageController::TitleInfoCompletion answer;
    QVItemPageController::Services services;
    services.titleInfo = [&](const QString&, QVItemPageController::TitleInfoCompletion completion) {
        answer = std::move(completion);
        // No real request is made. The returned handle is null, and the page stays in its loading
        // state until the stored completion is called.
        return std::shared_ptr<QVAPITitleInfoRequest>();
    };
    auto page = seriesPage();
    page->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
    // Creating the controller asks for the title straight away, which the ASSERT on the stored
    // completion confirms. The controller is kept in a variable so that it is still alive when the
    // answer comes.
    auto controller = QVItemPageController::create(series, page.get(), services);
    ASSERT_TRUE(answer);
    QVItemInfoView* panel = page->infoView();
    EXPECT_GT(panel->height(), 60) << "room for the lines while loading";
    EXPECT_EQ(page->collectionView()->geometry().top(), panel->height());

    // The request ends with an error and no record. The panel then has no lines to show, so its
    // height falls to 0 and the grid moves up to the top edge.
    answer(nullptr, qvErrorWithCode(QVErrorCodeServiceUnavailable));
    EXPECT_TRUE(qvtest::waitUntil([&] { return panel->height() == 0; })) << panel->height();
    EXPECT_EQ(page->collectionView()->geometry().top(), 0);
}
