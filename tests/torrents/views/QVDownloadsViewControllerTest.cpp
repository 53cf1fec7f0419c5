// The offers list, offscreen: rows, titles, qualities, choosing and the poster.

#include "catalogue/QVTitleInfo.h"
#include "core/QVSettingsManager.h"
#include "core/kd/KDImageStore.h"
#include "core/kd/KDImageStoreRequest.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/TestHelpers.h"
#include "tests/support/WidgetsTestSupport.h"
#include "ViewsTestSupport.h"
#include "widgets/LNProgressIndicator.h"
#include <QLabel>
#include "torrents/QVDownload.h"
#include "torrents/views/QVDownloadsViewController.h"
#include "torrents/views/QVDownloadsViewControllerDelegate.h"
#include "torrents/views/QVDownloadsViewsGeometry.h"
#include "torrents/views/QVElidedLabel.h"

#include <QBuffer>
#include <QComboBox>
#include <QImage>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Drives a real list of offers through its view and reads the rows back. The fixture builds a
// title from JSON, turns its episodes into offers with made-up torrents, and each test hands those
// to a fresh controller with setDownloads before looking at its cells. Choices travel from a cell
// through a URL resolver, replaced by the test where it matters, to a recording delegate. The
// poster test adds a scripted HTTP server and its own image store, so that it controls when the
// picture arrives.
struct Selection {
    std::shared_ptr<QVDownload> download;
    QUrl url;
    bool forPlaying = false;
};

class RecordingDelegate : public QVDownloadsViewControllerDelegate {
public:
    void downloadsViewControllerDidSelectDownload(QVDownloadsViewController*, const std::shared_ptr<QVDownload>& download,
                                                  const QUrl& url, bool forPlaying) override {
        // The shared pointer and the URL are copied out of the references, so the tests can
        // compare them after the call has returned.
        selections.append({download, url, forPlaying});
    }
    QList<Selection> selections;
};

class QVDownloadsViewControllerTest : public qvtest::WidgetsTest {
protected:
    // A series with `count` episodes in season 1, each with the image `image` when given.
    std::shared_ptr<QVTitleInfo> series(int count, const QString& image = {}) {
        // The first arg fills both %1 places with the episode number and the second fills %2 with
        // the image member or with nothing. Episode 3 without an image becomes
        // {"number":3,"title":"Episode 3","released":"20160105"}.
        QStringList episodes;
        for (int i = 1; i <= count; ++i)
            episodes << u"{\"number\":%1,\"title\":\"Episode %1\",\"released\":\"20160105\"%2}"_s.arg(i).arg(
                image.isEmpty() ? QString() : u",\"image\":\"%1\""_s.arg(image));
        const QString json = u"{\"id\":7,\"imdb_id\":\"tt0000007\",\"title\":\"Big Show\",\"kind\":\"series\","
                             "\"seasons\":[{\"number\":1,\"episodes\":[%1]}]}"_s.arg(episodes.join(u','));
        auto title = QVTitleInfo::titleInfoWithJSONData(json.toUtf8());
        // The fixture keeps each title alive until the test ends, so a caller may pass a
        // temporary, as in offer(series(1), 1), without the title going away under the offer.
        titles.append(title);
        return title;
    }

    // The default qualities run from high to low on purpose: the list shows them from low to high,
    // so the quality test would notice if the order were simply taken over.
    std::shared_ptr<QVDownload> offer(const std::shared_ptr<QVTitleInfo>& title, int episode,
                                      const QStringList& qualities = {u"1080p"_s, u"480p"_s}) {
        auto download = std::make_shared<QVDownload>(title->episodeWithSeasonEpisode(1, episode));
        for (const QString& quality : qualities) {
            auto torrent = std::make_shared<TKTorrent>();
            // The episode is padded to two digits, so episode 3 in 1080p is named
            // "Big.Show.S01E03.1080p.x264".
            torrent->setTitle(u"Big.Show.S01E%1.%2.x264"_s.arg(episode, 2, 10, QChar(u'0')).arg(quality));
            // The quality stands in the magnet's hash field, which gives the torrents of one offer
            // different links.
            torrent->setMagnetURI(u"magnet:?xt=urn:btih:%1&tr=udp://t"_s.arg(quality));
            torrent->setSeeds(10);
            // An offer that refuses a torrent would have fewer qualities than the tests count on,
            // so a refusal fails here, near its cause.
            EXPECT_TRUE(download->addTorrentIfNeeded(torrent));
        }
        return download;
    }

    QList<std::shared_ptr<QVTitleInfo>> titles;
};

TEST_F(QVDownloadsViewControllerTest, SevenOffersScrollFiveRowsAndTheLastHasNoLine) {
    const auto title = series(7);
    QList<std::shared_ptr<QVDownload>> offers;
    for (int i = 1; i <= 7; ++i)
        offers << offer(title, i);
    QVDownloadsViewController list;
    list.setDownloads(offers);
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    EXPECT_EQ(list.width(), 320);
    // Seven rows would need 560 pixels; the list stops at five, 400 pixels, and the scroll bar
    // must have a range to reach the other two.
    EXPECT_EQ(list.height(), 5 * 80);
    EXPECT_EQ(list.objects(), offers);
    EXPECT_GT(list.tableView()->verticalScrollBar()->maximum(), 0);
    // The line is left out under row 6 only, the last of the seven.
    for (int row = 0; row < 7; ++row)
        EXPECT_EQ(list.cellAtRow(row)->skipBottomLine(), row == 6) << row;
    EXPECT_EQ(list.cellAtRow(0)->titleLabel()->text(),
              u"S01E01 \u00b7 "_s + *QVTitleInfo::stringFromEpisodeDate(title->episodeWithSeasonEpisode(1, 1)->released()));
    EXPECT_EQ(list.cellAtRow(0)->subtitleLabel()->text(), u"Episode 1"_s);

    // Setting a shorter list on a visible controller must shrink it to one row of 80 pixels. Row 0
    // had a line before and is now the last row, so its state has to be worked out again.
    list.setDownloads({offers.first()});
    EXPECT_EQ(list.height(), 80);
    ASSERT_TRUE(list.cellAtRow(0));
    EXPECT_TRUE(list.cellAtRow(0)->skipBottomLine());
}

TEST_F(QVDownloadsViewControllerTest, QualitiesListedInOrderWithThePreferredSelected) {
    const auto title = series(1);
    // Each pair is a stored preference and the text it must select: 2 gives 480p and 3 gives
    // 1080p. The same numbers serve as the pop-up's item data, as the check for 3 on the second
    // item shows.
    for (const auto& [preferred, shown] : {std::pair{2, u"480p"_s}, std::pair{3, u"1080p"_s}}) {
        // The preference is stored before the list is built, so it is in place whenever the cell
        // chooses its initial item.
        QVSettingsManager::sharedManager().setInteger(preferred, QString(QVSettingsKey::PreferredVideoDownloadQuality));
        QVDownloadsViewController list;
        list.setDownloads({offer(title, 1)});
        // The list is never shown in this test, so the view is loaded explicitly before a cell is
        // asked for.
        list.loadViewIfNeeded();
        QComboBox* popUp = list.cellAtRow(0)->popUpButton();
        ASSERT_EQ(popUp->count(), 2);
        EXPECT_EQ(popUp->itemText(0), u"480p"_s);
        EXPECT_EQ(popUp->itemText(1), u"1080p"_s);
        EXPECT_EQ(popUp->itemData(1).toLongLong(), 3);
        EXPECT_EQ(popUp->currentText(), shown) << preferred;
    }
}

TEST_F(QVDownloadsViewControllerTest, ChoosingDisablesTheControlsUntilTheURLComesAndTellsTheDelegate) {
    const auto title = series(1);
    const auto download = offer(title, 1);
    // The resolver writes to these locals by reference, so they are declared before the list and
    // outlive it.
    QVDownload::URLCompletion pending;
    qint64 askedQuality = 0;
    RecordingDelegate delegate;
    QVDownloadsViewController list;
    list.setDelegate(&delegate);
    // The completion is put aside instead of called, which holds the cell in its busy state until
    // the test decides to answer.
    list.setURLResolver([&](const auto&, qint64 quality, QVDownload::URLCompletion completion) {
        askedQuality = quality;
        pending = std::move(completion);
    });
    list.setDownloads({download});
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    QVDownloadCellView* cell = list.cellAtRow(0);
    // Index 1 is 1080p, whose item data is the 3 expected by the resolver check. Choosing it
    // explicitly keeps the test independent of the stored preference.
    cell->popUpButton()->setCurrentIndex(1);
    QTest::mouseClick(cell->downloadButton(), Qt::LeftButton);
    ASSERT_TRUE(pending);
    EXPECT_EQ(askedQuality, 3);
    EXPECT_TRUE(cell->isBusy());
    EXPECT_FALSE(cell->playButton()->isEnabled());
    EXPECT_FALSE(cell->downloadButton()->isEnabled());
    EXPECT_FALSE(cell->popUpButton()->isEnabled());
    EXPECT_TRUE(cell->progressIndicator()->animates());

    // The answer arrives on another thread; the controls wait for the main thread.
    const QUrl url(u"magnet:?xt=urn:btih:1080p"_s);
    // The join means the completion has returned before the wait begins, so the thread cannot
    // outlive the locals it captured by reference.
    std::thread([&] { pending(url, std::nullopt); }).join();
    ASSERT_TRUE(qvtest::waitUntil([&] { return !delegate.selections.isEmpty(); }, 5s));
    EXPECT_EQ(delegate.selections[0].download, download);
    EXPECT_EQ(delegate.selections[0].url, url);
    EXPECT_FALSE(delegate.selections[0].forPlaying);
    EXPECT_TRUE(cell->downloadButton()->isEnabled());
    EXPECT_TRUE(cell->popUpButton()->isEnabled());

    // This click goes through the resolver again and replaces the pending completion, so the call
    // below answers the new request and not the first one.
    QTest::mouseClick(cell->playButton(), Qt::LeftButton);
    // Answered on the main thread, the selection has to be there as soon as the call returns: the
    // size is checked without any wait.
    pending(url, std::nullopt);
    ASSERT_EQ(delegate.selections.size(), 2);
    EXPECT_TRUE(delegate.selections[1].forPlaying);
}

TEST_F(QVDownloadsViewControllerTest, AnErrorShowsAnAlertAndTellsNobody) {
    const auto title = series(1);
    RecordingDelegate delegate;
    QVDownloadsViewController list;
    list.setDelegate(&delegate);
    // This resolver fails at once, inside the call that asks it, so the error path must also work
    // when no time passes between the request and the answer.
    list.setURLResolver([](const auto&, qint64, QVDownload::URLCompletion completion) {
        completion(std::nullopt, platform::Error::withDescription(u"TKErrorDomain"_s, -1102, u"The page has no links."_s));
    });
    list.setDownloads({offer(title, 1)});
    list.show();
    list.cellAtRow(0)->didSelectDownloadForPlaying(true);
    ASSERT_TRUE(qvtest::waitUntil([] { return !qvtest::visibleWidgets<QMessageBox>().isEmpty(); }, 5s));
    // The message may stand in either text of the box; the test does not fix which one.
    EXPECT_TRUE(qvtest::visibleWidgets<QMessageBox>().first()->text().contains(u"The page has no links."_s) ||
                qvtest::visibleWidgets<QMessageBox>().first()->informativeText().contains(u"The page has no links."_s));
    EXPECT_TRUE(delegate.selections.isEmpty());
    // The alert has not been closed at this point, so the controls must come back without waiting
    // for it to be dismissed.
    EXPECT_TRUE(list.cellAtRow(0)->playButton()->isEnabled());
}

TEST_F(QVDownloadsViewControllerTest, ThePosterIsAskedAtItsSizeTimesThePixelRatioAndALateAnswerIsDropped) {
    qvtest::ScriptedHttpServer server;
    QImage red(8, 8, QImage::Format_RGB32);
    red.fill(Qt::red);
    QByteArray png;
    {
        // The inner scope destroys the buffer, and so closes it, before the bytes are handed to
        // the server.
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        red.save(&buffer, "PNG");
    }
    auto slow = qvtest::ScriptedHttpServer::Response::withBody(png, "image/png");
    // The delay leaves time to give the cell another offer while the poster is still on its way.
    slow.delay = 300ms;
    server.enqueue(slow);
    const auto title = series(1, server.url(u"/poster.png"_s).toString());
    // This title has no image, so a picture in the cell after the switch could only be the first
    // offer's poster.
    const auto other = series(1);
    KDImageStore::Options options;
    auto store = KDImageStore::create(options);

    QVDownloadsViewController list;
    list.setImageStore(store);
    list.setDownloads({offer(title, 1)});
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    QVDownloadCellView* cell = list.cellAtRow(0);
    // The request is held here because its cancelled state is read after the cell has moved on to
    // another offer.
    const auto request = cell->imageRequest();
    ASSERT_TRUE(request);
    // The size is in device pixels: with a ratio of 2, a view of 50 by 70 would ask for 100 by
    // 140.
    EXPECT_EQ(request->size(), QSizeF(cell->imageView()->size()) * cell->devicePixelRatioF());

    // The cell shows another offer before the poster comes: the old answer never shows.
    cell->setDownload(offer(other, 1));
    EXPECT_TRUE(request->isCancelled());
    // A second caller of the same picture shares the fetch: once it has its answer,
    // the cancelled one has been passed over.
    bool delivered = false;
    // The URL and the size are the same as in the cell's request, which is what lets the two share
    // one fetch.
    const auto again = store->requestImageWithURL(title->episodeWithSeasonEpisode(1, 1)->imageURL(), request->size(),
                                                  [&](const QImage& image, const QUrl&, const auto&) {
                                                      delivered = !image.isNull();
                                                  });
    ASSERT_TRUE(qvtest::waitUntil([&] { return delivered; }, 5s));
    EXPECT_EQ(server.requests().size(), 1);
    // This check only means something after the wait above; before the answer arrives the pixmap
    // would be empty in any case.
    EXPECT_TRUE(cell->imageView()->pixmap().isNull());
}

} // namespace

// The Play/Download pair is sized from its texts: each word keeps a margin to its
// segment's borders, and the pair stays right of the spinner and inside the row.
TEST_F(QVDownloadsViewControllerTest, TheChoiceSegmentsFitTheirWords) {
    QVDownloadsViewController list;
    list.setDownloads({offer(series(1), 1)});
    list.show();
    QVDownloadCellView* cell = list.cellAtRow(0);
    ASSERT_TRUE(cell);
    // The geometry is measured only once the row has its final width, because earlier sizes could
    // come from an unfinished layout.
    ASSERT_TRUE(qvtest::waitUntil([&] { return cell->width() == QVDownloadsViewsGeometry::ListWidth; })) << cell->width();
    for (QPushButton* button : {cell->playButton(), cell->downloadButton()}) {
        // With 8 pixels on each side, a word 50 pixels wide needs a button of at least 66.
        const int word = button->fontMetrics().horizontalAdvance(button->text());
        EXPECT_GE(button->width(), word + 2 * 8) << button->text().toStdString() << " is " << button->width()
                                                 << " px wide for a word of " << word;
    }
    // Both corners are mapped into the cell's coordinates, from the left edge of Play to the left
    // edge of Download plus its width. That right end lies one pixel past the button, so being
    // equal to the cell's width still counts as inside.
    const QRect pair(cell->playButton()->mapTo(cell, QPoint(0, 0)),
                     cell->downloadButton()->mapTo(cell, QPoint(cell->downloadButton()->width(), 0)));
    EXPECT_GE(pair.left(), cell->progressIndicator()->geometry().right()) << "the pair covers the spinner";
    EXPECT_LE(pair.right(), cell->width()) << "the pair runs out of the row";
}
