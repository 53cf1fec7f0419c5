/*
 * Drives a QVItemPageController by hand and checks what it tells its page and its delegate. The
 * fixture's two service stubs answer nothing themselves: they note what was asked for and keep the
 * completion they were given, and the test then calls that completion to play a reply, a late
 * reply or a failure. A recording page keeps the calls it gets, in order, so a test can compare
 * whole sequences of states. Settings changes, library changes and pictures are fed in directly,
 * through the notification centre or the controller's own callbacks. Colour art is the one result
 * that comes later, so those tests run the event loop.
 */
#include "browse/QVColorArt.h"
#include "browse/QVImageGenerator.h"
#include "browse/QVItemPageController.h"
#include "catalogue/QVAPI.h"
#include "catalogue/QVSeriesItem.h"
#include "catalogue/QVTitleInfo.h"
#include "catalogue/imdb/IMDBItem.h"
#include "core/ErrorQV.h"
#include "core/QVSettingsManager.h"
#include "libraries/QVItemControllerDelegate.h"
#include "tests/browse/BrowseTestItems.h"
#include "tests/support/TestHelpers.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Records every call of the controller.
class RecordingViewer : public QVItemPageViewer {
public:
    // One setDownloads call reduced to plain values, so that a whole history can be compared with
    // a literal list. {2, false, false, true} reads as two downloads, not loading, no error,
    // animated.
    struct DownloadsState {
        qsizetype count;
        bool loading;
        bool error;
        bool animated;
        bool operator==(const DownloadsState&) const = default;
    };
    void setDownloads(const Downloads& downloads, bool loading, const std::optional<platform::Error>& error,
                      bool animated) override {
        states.push_back({downloads.size(), loading, error.has_value(), animated});
        // A call without an error adds a null string, which keeps errors and states the same
        // length: the text at an index belongs to the state at that index.
        errors.append(error ? error->localizedDescription() : QString());
    }
    void reloadDataAnimated(bool animated) override { reloads.push_back(animated); }
    std::shared_ptr<QVItem> item() const override { return m_item; }
    void setItem(const std::shared_ptr<QVItem>& item) override { m_item = item; }
    std::shared_ptr<QVItem> tabularItem() const override { return m_tabular; }
    void setTabularItem(const std::shared_ptr<QVItem>& item) override { m_tabular = item; }
    std::shared_ptr<QVTitleInfo> titleInfo() const override { return m_titleInfo; }
    void setTitleInfo(const std::shared_ptr<QVTitleInfo>& titleInfo) override {
        m_titleInfo = titleInfo;
        // Counts calls, not records, so setting a null record to clear the page counts as well.
        ++titleInfoSets;
    }
    QImage backgroundImage() const override { return m_background; }
    void setBackgroundImage(const QImage& image) override { m_background = image; }
    std::shared_ptr<QVColorArt> colorArt() const override { return m_colorArt; }
    void setColorArt(const std::shared_ptr<QVColorArt>& colorArt) override { m_colorArt = colorArt; }
    // Held weakly, so a test has to keep its controller in a local variable for as long as it
    // calls lock() on this and uses the result.
    void setItemViewerDelegate(std::weak_ptr<QVItemViewerDelegate> delegate) override { this->delegate = delegate; }

    std::vector<DownloadsState> states;
    QStringList errors;
    std::vector<bool> reloads;
    int titleInfoSets = 0;
    std::weak_ptr<QVItemViewerDelegate> delegate;
    std::shared_ptr<QVItem> m_item, m_tabular;
    std::shared_ptr<QVTitleInfo> m_titleInfo;
    QImage m_background;
    std::shared_ptr<QVColorArt> m_colorArt;
};

// Stands in for the owner of the controller and keeps the choices passed on to it; errors are
// ignored here.
class RecordingDelegate : public QVItemControllerDelegate {
public:
    void itemControllerDidSelectItem(QVItemController*, const std::shared_ptr<QVItem>& item) override { items.append(item); }
    void itemControllerDidSelectURL(QVItemController*, const QUrl& url) override { urls.append(url); }
    void itemControllerDidReceiveError(QVItemController*, const platform::Error&) override {}
    QList<std::shared_ptr<QVItem>> items;
    QList<QUrl> urls;
};

// Builds a separate record on each call, even for the same id. The tests rely on this to tell a
// newer record from an older one by pointer.
std::shared_ptr<QVTitleInfo> record(const QString& imdbID) {
    return QVTitleInfo::titleInfoWithDictionary({{u"imdb_id"_s, imdbID}, {u"title"_s, u"Show"_s}, {u"kind"_s, u"series"_s}});
}

class QVItemPageControllerTest : public ::testing::Test {
protected:
    // The lambdas write into the fixture through this, so controllers made in one test share the
    // same logs and completion slots. A later request overwrites the earlier completion; a test
    // that needs the old one must copy it first.
    QVItemPageController::Services services() {
        QVItemPageController::Services services;
        services.titleInfo = [this](const QString& imdbID, QVItemPageController::TitleInfoCompletion completion) {
            asked.append(imdbID);
            titleCompletion = std::move(completion);
            // No request object exists here, so the controller is given a null one and has to work
            // without it.
            return std::shared_ptr<QVAPITitleInfoRequest>();
        };
        // The item is left unnamed because the tests check just which record a search was started
        // with.
        services.findDownloads = [this](const auto&, const std::shared_ptr<QVTitleInfo>& titleInfo,
                                        QVItemPageController::DownloadsCompletion completion) {
            searchedWith.append(titleInfo);
            downloadsCompletion = std::move(completion);
        };
        return services;
    }
    std::shared_ptr<QVSeriesItem> series(const QString& imdbID = u"tt100"_s) {
        return std::make_shared<QVSeriesItem>(record(imdbID));
    }

    // The controller receives a plain pointer to this page. As a fixture member it outlives the
    // controllers that are local to a test body.
    RecordingViewer viewer;
    QStringList asked;
    QList<std::shared_ptr<QVTitleInfo>> searchedWith;
    QVItemPageController::TitleInfoCompletion titleCompletion;
    QVItemPageController::DownloadsCompletion downloadsCompletion;
};

using State = RecordingViewer::DownloadsState;

} // namespace

// A movie opens with loading no and never searches; a series opens loading and searches
// once its record comes (each time it comes: cached, then fresh).
TEST_F(QVItemPageControllerTest, OpeningStates) {
    auto movie = std::make_shared<qvtest::TestVideoItem>(u"m"_s, QList<QUrl>{});
    movie->setImdbID(u"tt7"_s);
    auto movieController = QVItemPageController::create(movie, &viewer, services());
    ASSERT_TRUE(movieController);
    // Opening a movie makes exactly one setDownloads call, and it is neither loading nor animated.
    EXPECT_EQ(viewer.states, (std::vector<State>{{0, false, false, false}}));
    titleCompletion(record(u"tt7"_s), std::nullopt);
    EXPECT_TRUE(searchedWith.isEmpty());
    EXPECT_EQ(viewer.tabularItem(), nullptr);

    // A second page keeps the movie's states out of the series' history. Creating the second
    // controller also replaces titleCompletion, so the calls below reach the series.
    RecordingViewer seriesViewer;
    auto show = series();
    auto controller = QVItemPageController::create(show, &seriesViewer, services());
    EXPECT_EQ(seriesViewer.tabularItem(), show);
    EXPECT_EQ(seriesViewer.states, (std::vector<State>{{0, true, false, false}}));
    titleCompletion(record(u"tt100"_s), std::nullopt); // cached copy
    titleCompletion(record(u"tt100"_s), std::nullopt); // fresh copy
    EXPECT_EQ(seriesViewer.titleInfoSets, 3); // cleared once, then twice set
    ASSERT_EQ(searchedWith.size(), 2);
    // Compares pointers: the last search must have used the very record the page now shows, not an
    // equal one.
    EXPECT_EQ(searchedWith.last(), seriesViewer.titleInfo());
    // Only the search for the record now held counts.
    downloadsCompletion(QVItemPageViewer::Downloads{nullptr, nullptr}, std::nullopt);
    // Null entries are enough, since the page records just the number of downloads: two entries
    // give a count of 2.
    EXPECT_EQ(seriesViewer.states.back(), (State{2, false, false, true}));
}

// Two kinds of reply must change nothing: a record whose id is not the item's (tt999 against
// tt100), and search results that belong to a record since replaced.
TEST_F(QVItemPageControllerTest, ForeignRecordsAndLateSearchesAreDropped) {
    auto show = series();
    auto controller = QVItemPageController::create(show, &viewer, services());
    titleCompletion(record(u"tt999"_s), std::nullopt);
    EXPECT_EQ(viewer.titleInfo(), nullptr);
    EXPECT_TRUE(searchedWith.isEmpty());
    auto first = titleCompletion;
    first(record(u"tt100"_s), std::nullopt);
    // Copied before the second record arrives, because the search started by that record
    // overwrites downloadsCompletion.
    auto staleSearch = downloadsCompletion;
    first(record(u"tt100"_s), std::nullopt); // a new record: the first search is stale
    // The number of calls is compared rather than the last state, so even a repeated identical
    // state would be noticed.
    const size_t before = viewer.states.size();
    staleSearch(QVItemPageViewer::Downloads{nullptr}, std::nullopt);
    EXPECT_EQ(viewer.states.size(), before);
}

// When the record cannot be had, the page is told why instead of loading for good.
TEST_F(QVItemPageControllerTest, TitleFailureEndsLoadingWithItsError) {
    auto show = series();
    auto controller = QVItemPageController::create(show, &viewer, services());
    titleCompletion(nullptr, ErrorQV::qvErrorWithCode(3));
    EXPECT_EQ(viewer.states.back(), (State{0, false, true, true}));
    EXPECT_TRUE(searchedWith.isEmpty());
}

// A title request that ends with another title's record or an empty one, or a series
// without an IMDb id that cannot ask at all, leaves the downloads button with "Title not
// found." instead of spinning for good; a usable record that comes later still searches.
TEST_F(QVItemPageControllerTest, NoUsableRecordEndsLoadingWithTitleNotFound) {
    // None of these replies carries an error of its own, so the message the page shows must come
    // from the controller.
    const struct {
        const char* what;
        std::shared_ptr<QVTitleInfo> reply;
    } rows[] = {{"foreign record", record(u"tt999"_s)}, {"{}", QVTitleInfo::titleInfoWithJSONData("{}")},
                {"nothing", nullptr}};
    for (const auto& row : rows) {
        RecordingViewer page;
        // Declared after the page, so at the end of each round the controller is destroyed before
        // the page it points to.
        auto controller = QVItemPageController::create(series(), &page, services());
        titleCompletion(row.reply, std::nullopt);
        EXPECT_EQ(page.states.back(), (State{0, false, true, true})) << row.what;
        EXPECT_EQ(page.errors.last(), u"Title not found."_s) << row.what;
        EXPECT_EQ(page.titleInfo(), nullptr) << row.what;
    }
    // The fresh record after a foreign cached one: the search runs after all.
    RecordingViewer page;
    auto controller = QVItemPageController::create(series(), &page, services());
    titleCompletion(record(u"tt999"_s), std::nullopt);
    titleCompletion(record(u"tt100"_s), std::nullopt);
    // The foreign record had ended loading with an error; the usable one puts the page back to
    // loading with the error gone.
    EXPECT_EQ(page.states.back(), (State{0, true, false, true}));
    // The log is shared with the loop above, so a total of 1 also shows that none of the three
    // unusable replies started a search.
    EXPECT_EQ(searchedWith.size(), 1);

    // Earlier controllers in this test left their ids here; without clearing, the check that
    // nothing was asked would fail.
    asked.clear();
    RecordingViewer anonymous;
    auto unnamed = std::make_shared<QVSeriesItem>(std::make_shared<IMDBItem>());
    auto noRequest = QVItemPageController::create(unnamed, &anonymous, services());
    EXPECT_TRUE(asked.isEmpty());
    // No completion is called in between, so both states come from create() itself: first loading,
    // then the error, neither of them animated.
    EXPECT_EQ(anonymous.states, (std::vector<State>{{0, true, false, false}, {0, false, true, false}}));
    EXPECT_EQ(anonymous.errors.last(), u"Title not found."_s);
}

// Counts reloads and searches while events arrive from outside the page. The checks directly
// follow each post, without running the event loop, so the controller has to react within the
// post.
TEST_F(QVItemPageControllerTest, SettingsAndEpisodesKeepThePageCurrent) {
    auto show = series();
    auto controller = QVItemPageController::create(show, &viewer, services());
    titleCompletion(record(u"tt100"_s), std::nullopt);
    const auto post = [](const QString& key) {
        platform::NotificationCenter::defaultCenter().post(
            QVSettingsDidChangeNotification, nullptr, {{QVSettingsChangeName, key}});
    };
    post(u"episode-sorting"_s);
    post(u"season-sorting"_s);
    post(u"unrelated"_s);
    // Three keys were posted but two reloads are expected: the two sorting keys each cause one,
    // the unrelated key none.
    EXPECT_EQ(viewer.reloads, (std::vector<bool>{true, true}));
    post(u"torrent-search-sites"_s);
    // One search came from the record and the second from the changed list of sites.
    EXPECT_EQ(searchedWith.size(), 2);
    // The sender decides: the notification from the shown series brings the reloads from 2 to 3,
    // while the one sent in the name of another object adds nothing.
    platform::NotificationCenter::defaultCenter().post(QVTabularItemDidAddItemNotification, show.get(), {});
    platform::NotificationCenter::defaultCenter().post(QVTabularItemDidRemoveItemNotification, &viewer, {});
    EXPECT_EQ(viewer.reloads.size(), 3u);
    // The page's refresh request searches again.
    viewer.delegate.lock()->itemViewerDidRequestDownloadsRefresh(viewer);
    EXPECT_EQ(searchedWith.size(), 3);
}

// The page reports a choice to its own delegate, and the controller must hand the same item or URL
// on to the delegate set on it.
TEST_F(QVItemPageControllerTest, ChoicesReachTheDelegate) {
    auto show = series();
    auto controller = QVItemPageController::create(show, &viewer, services());
    auto delegate = std::make_shared<RecordingDelegate>();
    controller->setDelegate(delegate);
    auto episode = std::make_shared<qvtest::TestVideoItem>(u"e"_s, QList<QUrl>{});
    viewer.delegate.lock()->itemViewerDidSelectItem(viewer, episode);
    viewer.delegate.lock()->itemViewerDidSelectURL(viewer, QUrl(u"http://127.0.0.1/x.mkv"_s));
    EXPECT_EQ(delegate->items, QList<std::shared_ptr<QVItem>>{episode});
    EXPECT_EQ(delegate->urls, QList<QUrl>{QUrl(u"http://127.0.0.1/x.mkv"_s)});
}

// Colour art is applied only while its picture is still the page's background.
TEST_F(QVItemPageControllerTest, ColourArtFollowsItsPicture) {
    auto show = series();
    auto controller = QVItemPageController::create(show, &viewer, services());
    // A picture of a single colour makes the expected background colour of the art certain.
    QImage red(32, 32, QImage::Format_RGB32);
    red.fill(Qt::red);
    QImage blue(32, 32, QImage::Format_RGB32);
    blue.fill(Qt::blue);
    // Serves just as the sender argument; the picture is handed straight to the callback, so
    // nothing is generated or fetched.
    auto generator = QVImageGenerator::create();
    controller->imageGeneratorDidGenerateImage(*generator, red, show, QUrl(u"http://127.0.0.1/red-first.png"_s));
    // Copies of a QImage share a cache key until one is modified, so equal keys show that this
    // very picture was set.
    EXPECT_EQ(viewer.backgroundImage().cacheKey(), red.cacheKey());
    // The colours arrive later, so the loop runs until they do. ASSERT ends the test on a timeout,
    // before the next line would dereference a null pointer.
    ASSERT_TRUE(qvtest::waitUntil([&] { return viewer.colorArt() != nullptr; }));
    EXPECT_EQ(viewer.colorArt()->backgroundColor().rgb(), QColor(Qt::red).rgb());

    // Removes the art from the first half; otherwise the null check below would find that one.
    viewer.setColorArt(nullptr);
    controller->imageGeneratorDidGenerateImage(*generator, red, show, QUrl(u"http://127.0.0.1/red2.png"_s));
    viewer.setBackgroundImage(blue); // replaced before the colours come
    // There is no condition to wait for when nothing should happen, so the loop runs for a fixed
    // 200 ms in which late colours could arrive.
    qvtest::spinEventLoop(std::chrono::milliseconds(200));
    EXPECT_EQ(viewer.colorArt(), nullptr);
    // A picture for another item is ignored.
    controller->imageGeneratorDidGenerateImage(*generator, red, series(u"tt5"_s), QUrl(u"http://127.0.0.1/o.png"_s));
    // The page still holds blue, so the red picture sent for tt5 was not taken.
    EXPECT_EQ(viewer.backgroundImage().cacheKey(), blue.cacheKey());
}

// The title's picture asked for when the page opened, arriving after the page followed the
// library's new object for the title, is still the page's background, with its colours.
TEST_F(QVItemPageControllerTest, ThePictureAskedForComesAfterThePageFollowedItsTitle) {
    auto opened = series();
    auto controller = QVItemPageController::create(opened, &viewer, services());
    // A different object with the same id, tt100, as when the library builds its items anew.
    auto rebuilt = series();
    controller->followItem(rebuilt);
    ASSERT_EQ(viewer.item(), rebuilt);
    QImage red(32, 32, QImage::Format_RGB32);
    red.fill(Qt::red);
    auto generator = QVImageGenerator::create();
    // Passes the old object on purpose. It is no longer the page's item, so comparing pointers
    // would reject the picture; it has to be accepted as the same title, unlike the tt5 series in
    // the test above.
    controller->imageGeneratorDidGenerateImage(*generator, red, opened, QUrl(u"http://127.0.0.1/red-follow.png"_s));
    EXPECT_EQ(viewer.backgroundImage().cacheKey(), red.cacheKey());
    ASSERT_TRUE(qvtest::waitUntil([&] { return viewer.colorArt() != nullptr; }));
    EXPECT_EQ(viewer.colorArt()->backgroundColor().rgb(), QColor(Qt::red).rgb());
}
