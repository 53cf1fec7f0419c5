// The active downloads list over the real downloads manager: its size, rows that follow
// the notifications, the rows' looks and hover texts, and what the buttons and keys do.

#include "DownloadsTestSupport.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/WidgetsTestSupport.h"
#include "ViewsTestSupport.h"
#include <QLabel>
#include "tests/torrents/CompanionTestSupport.h"

#include "torrents/views/QVActiveDownloadCellView.h"
#include "torrents/views/QVActiveDownloadsViewController.h"
#include "torrents/views/QVElidedLabel.h"
#include "torrents/views/QVFileReveal.h"
#include "widgets/QVPopover.h"

#include <QAbstractItemModelTester>
#include <atomic>
#include <thread>
#include <QDir>
#include <QJsonArray>
#include <QProgressBar>
#include <QTableView>
#include <QTest>
#include <QToolButton>

using namespace downloadstest;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Record = std::shared_ptr<QVActiveDownload>;

namespace {

// Tests build a real manager, put a list controller over it, and read the outcome back from the
// list's model and cells. Play and reveal are replaced by recorders, so a click or key leaves a
// URL or path in the fixture to compare. The manager's announcements reach the list later, through
// the event loop, so most checks after an add or a removal wait on the model first. Updates posted
// by postUpdate() are handled before the post returns and need no wait.
class QVActiveDownloadsViewControllerTest : public DownloadsFixture {
protected:
    void TearDown() override { viewstest::deleteTopLevelWidgets(); }

    // Starts from the standard actions, so the others still act on the manager. The two
    // replacements capture the fixture, so a list using them must not be used after it.
    QVActiveDownloadsActions recordingActions(const std::shared_ptr<QVDownloadsManager>& manager) {
        auto actions = QVActiveDownloadsActions::standard(manager);
        actions.play = [this](const QUrl& url) { played.append(url); };
        actions.reveal = [this](const QString& path) { revealed.append(path); };
        return actions;
    }

    std::unique_ptr<QVActiveDownloadsViewController> makeList(const std::shared_ptr<QVDownloadsManager>& manager) {
        auto list = std::make_unique<QVActiveDownloadsViewController>(manager, recordingActions(manager));
        // With a duration of 0, the sizes compared in the tests are not caught halfway through an
        // animation.
        list->setAnimationDuration(0);
        return list;
    }

    // A record that starts nothing, added through the manager.
    Record addRecord(QVDownloadsManager& manager, const QString& name, qint64 written = 0, qint64 expected = 0) {
        auto record = std::make_shared<QVActiveDownload>();
        record->setURL(QUrl(u"http://127.0.0.1:9/"_s + QString::fromLatin1(QUrl::toPercentEncoding(name))));
        record->setOutputFilename(name);
        record->setTotalBytesWritten(written);
        record->setTotalBytesExpectedToWrite(expected);
        manager.addActiveDownload(record);
        return record;
    }

    // Changing a record's fields does not by itself refresh a row; this sends the manager's own
    // update notification, with the manager as sender and the record under "download".
    static void postUpdate(QVDownloadsManager& manager, const Record& record) {
        platform::NotificationCenter::defaultCenter().post(QVDownloadsManager::DidUpdateDownloadNotification, &manager,
                                                           {{u"download"_s, QVariant::fromValue(record)}});
    }

    // A download the manager finishes, or fails, against the scripted server.
    Record download(QVDownloadsManager& manager, const QString& path) {
        // The callback writes into this local and the result is checked right after the call, so
        // it must have run by the time addDownload() returns. An empty list of records gives a
        // null pointer through value(0), which fails the check.
        Record added;
        manager.addDownload(nullptr, server.url(path), [&](const auto& records, const auto&) {
            added = records.value(0);
        });
        EXPECT_TRUE(added);
        EXPECT_TRUE(waitForCompletion(added));
        return added;
    }

    // The centre comes from geometry(), which is in the parent's coordinates, so the widget must
    // be a direct child of the cell. Null means a point on no button, (60, 10).
    static QString hoverText(QVActiveDownloadCellView* cell, QWidget* over) {
        const QPoint centre = over ? over->geometry().center() : QPoint(60, 10);
        QTest::mouseMove(cell, centre);
        cell->pointerMovedTo(centre); // offscreen moves may not reach a widget under a popup
        return cell->subtitleTextField()->text();
    }

    qvtest::ScriptedHttpServer server;
    QList<QUrl> played;
    QStringList revealed;
};

TEST_F(QVActiveDownloadsViewControllerTest, SevenDownloadsMakeFiveRowsPlusMarginsAndNoneOnlyTheMargins) {
    auto manager = make();
    auto list = makeList(manager);
    // With no rows, what is left is the margins: the list's height without the table's. The later
    // checks add rows to this size.
    const QSize empty = list->sizeThatFits();
    EXPECT_EQ(empty.width(), 320);
    EXPECT_EQ(empty.height(), list->height() - list->tableView()->height());

    auto* popover = new QVPopover; // owns the list from here on
    // release() gives up the unique_ptr's ownership; otherwise both it and the popover would
    // delete the list.
    QVActiveDownloadsViewController* page = list.release();
    page->setPopover(popover);
    popover->setContentViewController(page);
    for (int i = 0; i < 7; ++i)
        addRecord(*manager, u"file %1.mkv"_s.arg(i), 10, 100);
    // The seven adds are announced later, so sizes are checked once the rows have arrived.
    ASSERT_TRUE(qvtest::waitUntil([&] { return page->model().rowCount() == 7; }, 5s));
    // Rows are 52 high and the height stops growing at five: 5 * 52 = 260 plus the margins, where
    // seven rows would need 364. The popover must follow the same size.
    EXPECT_EQ(page->size(), QSize(320, 5 * 52 + empty.height()));
    EXPECT_EQ(popover->contentSize(), page->size());
    // The last row, 6, is the one without a separator.
    for (int row = 0; row < 7; ++row)
        EXPECT_EQ(page->cellAtRow(row)->drawsBottomSeparator(), row != 6) << row;

    page->clearClicked(); // running records stay
    EXPECT_EQ(manager->downloads().size(), 7);
    for (const auto& record : manager->downloads())
        manager->cancelDownload(record);
    ASSERT_TRUE(qvtest::waitUntil([&] { return page->model().rowCount() == 0; }, 5s));
    EXPECT_EQ(page->size(), empty);
}

// The manager announces each change later, with the index of the moment it posts: the
// list keeps its own rows and never disagrees with what it announced.
TEST_F(QVActiveDownloadsViewControllerTest, RowsFollowATorrentPlaceholderReplacedByItsFilesAndAClear) {
    companiontest::CompanionFolder folder;
    QJsonArray files;
    // The sizes 5000, 5001 and 5002 tell the three source files apart.
    for (int i = 0; i < 3; ++i)
        files.append(QJsonObject{{u"id"_s, u"f%1"_s.arg(i)},
                                 {u"filename"_s, u"Movie/part %1.mkv"_s.arg(i)},
                                 {u"path"_s, folder.makeFile(u"src-%1.bin"_s.arg(i), 5000 + i)}});
    // One torrent with three files: the magnet's single placeholder row has to give way to three.
    folder.setScript({{u"torrents"_s, QJsonArray{QJsonObject{{u"id"_s, u"t1"_s}, {u"files"_s, files}}}}});
    auto config = configuration();
    config.serverManager = folder.manager(1);
    auto manager = QVDownloadsManager::make(config);
    auto list = makeList(manager);
    // The tester listens to the model's signals and aborts the run when they don't match the rows.
    // It takes a non-const model while the list hands out a const one, hence the cast.
    QAbstractItemModelTester tester(const_cast<QVActiveDownloadsModel*>(&list->model()),
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);
    list->show();

    addRecord(*manager, u"plain.mkv"_s, 1, 10);
    QVDownloadsManager::Records added;
    manager->addDownload(nullptr, QUrl(u"magnet:?xt=urn:btih:abc&dn=Movie"_s),
                         [&](const auto& records, const auto&) { added = records; });
    // The callback delivers the records later, one for each of the torrent's three files.
    ASSERT_TRUE(qvtest::waitUntil([&] { return added.size() == 3; }, 15s));
    for (const auto& record : added)
        ASSERT_TRUE(waitForCompletion(record));
    // The records may be complete before the list has handled the announcements, so this waits
    // until its rows equal the manager's, in the same order. One plain record and three files make
    // four.
    ASSERT_TRUE(qvtest::waitUntil([&] { return list->model().objects() == manager->downloads(); }, 5s));
    EXPECT_EQ(list->model().rowCount(), 4);
    for (int row = 0; row < 4; ++row)
        EXPECT_EQ(list->cellAtRow(row)->download(), manager->downloads()[row]) << row;

    // The three completed files go, and the plain record, still running, stays: four rows become
    // one.
    manager->clear();
    ASSERT_TRUE(qvtest::waitUntil([&] { return list->model().rowCount() == 1; }, 5s));
    EXPECT_EQ(list->model().objects(), manager->downloads());
    EXPECT_EQ(list->cellAtRow(0)->download()->outputFilename(), u"plain.mkv"_s);
    // The remaining row is now the last, so it must not draw a separator, whatever it drew among
    // four rows.
    EXPECT_FALSE(list->cellAtRow(0)->drawsBottomSeparator());
}

TEST_F(QVActiveDownloadsViewControllerTest, AnIndexThatDoesNotFitReloadsAndARecordShownIsNotAddedTwice) {
    auto manager = make();
    auto list = makeList(manager);
    QAbstractItemModelTester tester(const_cast<QVActiveDownloadsModel*>(&list->model()),
                                    QAbstractItemModelTester::FailureReportingMode::Fatal);
    // The test calls the model's handlers itself, with indexes of its choosing, and needs write
    // access for that.
    auto& model = const_cast<QVActiveDownloadsModel&>(list->model());
    // Three records arrive before any notification is handled.
    const Record a = addRecord(*manager, u"a"_s), b = addRecord(*manager, u"b"_s), c = addRecord(*manager, u"c"_s);
    // The manager already holds the three records, so the reload brings in b and c along with a.
    model.downloadAdded(a, 2); // a now stands at 2 of an empty list: reload
    EXPECT_EQ(model.objects(), manager->downloads());
    // The reload has already shown b and c, so announcing them must leave the count at three.
    model.downloadAdded(b, 1);
    model.downloadAdded(c, 0);
    EXPECT_EQ(model.rowCount(), 3);
    // Removed from the manager first, then announced, the order in which the model meets a real
    // removal.
    manager->removeDownload(b);
    model.downloadRemoved(b);
    model.downloadRemoved(b); // a second removal of the same record changes nothing
    EXPECT_EQ(model.objects(), manager->downloads());
    // Three adds and a removal are still waiting from the calls above. They now meet rows that
    // already show their result, and must neither duplicate nor drop one.
    QCoreApplication::processEvents(); // the manager's own notifications change nothing now
    EXPECT_EQ(model.objects(), manager->downloads());
}

TEST_F(QVActiveDownloadsViewControllerTest, LooksHoverTextsAndButtons) {
    // One answer is queued, and the first download takes it. The second request finds the queue
    // empty and fails, so the order of the two downloads matters.
    server.enqueue(qvtest::ScriptedHttpServer::Response::withBody(QByteArray(3000, 'v'), "video/x-matroska"));
    auto manager = make();
    const Record finished = download(*manager, u"/done.mkv"_s);
    ASSERT_FALSE(finished->error());
    const Record failed = download(*manager, u"/missing.mkv"_s); // the default answer: 404
    ASSERT_TRUE(failed->error());
    const Record running = addRecord(*manager, u"running.mkv"_s, 250, 1000);
    const Record unknown = addRecord(*manager, u"unknown size.mkv"_s);
    auto list = makeList(manager);
    list->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(list.get()));
    // Cells are looked up by record at the moment of use, since a record's row number changes as
    // others come and go.
    auto cellOf = [&](const Record& record) { return list->cellAtRow(list->model().rowOf(record)); };

    QVActiveDownloadCellView* cell = cellOf(running);
    EXPECT_EQ(cell->progressIndicator()->maximum(), 1000);
    EXPECT_EQ(cell->progressIndicator()->value(), 250);
    EXPECT_EQ(cellOf(unknown)->progressIndicator()->maximum(), 0); // indeterminate
    EXPECT_EQ(cellOf(unknown)->subtitleTextField()->text(), u"Loading..."_s);

    // The button names are object names for findChild(); a null name puts the pointer on no
    // button. In a finished row the place of the stop button must read "Play", and in a failed row
    // neither place may offer an action.
    const struct {
        const char* what;
        Record record;
        const char* button;
        QString text;
    } cases[] = {
        {"running, stop", running, "stop", u"Cancel"_s},
        {"running, reveal", running, "reveal", running->progressText()},
        {"finished, stop", finished, "stop", u"Play"_s},
        {"finished, reveal", finished, "reveal", u"Show in Folder"_s},
        {"finished, elsewhere", finished, nullptr, finished->progressText()},
        {"failed, stop", failed, "stop", failed->progressText()},
        {"failed, reveal", failed, "reveal", failed->progressText()},
    };
    for (const auto& row : cases) {
        QVActiveDownloadCellView* c = cellOf(row.record);
        QWidget* over = row.button ? c->findChild<QToolButton*>(QString::fromLatin1(row.button)) : nullptr;
        EXPECT_EQ(hoverText(c, over), row.text) << row.what;
    }
    // A failure never offers to play what is not there.
    EXPECT_FALSE(cellOf(failed)->playButton()->isEnabled());
    EXPECT_FALSE(cellOf(failed)->revealButton()->isEnabled());
    // A disabled button ignores clicks, so the handler is called directly: it has to refuse by
    // itself too.
    cellOf(failed)->playClicked();
    EXPECT_TRUE(played.isEmpty());

    QTest::mouseClick(cellOf(finished)->playButton(), Qt::LeftButton);
    ASSERT_EQ(played.size(), 1);
    EXPECT_EQ(played[0], QVFileReveal::fileURL(finished->outputPath()));
    QTest::mouseClick(cellOf(finished)->revealButton(), Qt::LeftButton);
    EXPECT_EQ(revealed, QStringList{finished->outputPath()});
    // The row still looks finished after the file is gone, so the check for the file has to happen
    // at the click, not when the row was built.
    ASSERT_TRUE(QFile::remove(finished->outputPath()));
    QTest::mouseClick(cellOf(finished)->playButton(), Qt::LeftButton);
    EXPECT_EQ(played.size(), 1); // a deleted file does not play

    QTest::mouseClick(cell->stopButton(), Qt::LeftButton);
    // The record leaves the manager at once, while its row goes when the announcement is handled;
    // that is why the row is waited for below.
    EXPECT_FALSE(manager->downloads().contains(running));
    ASSERT_TRUE(running->error());
    EXPECT_EQ(running->error()->code(), -999);
    // rowOf() gives a negative number for a record the model doesn't hold.
    ASSERT_TRUE(qvtest::waitUntil([&] { return list->model().rowOf(running) < 0; }, 5s));
}

TEST_F(QVActiveDownloadsViewControllerTest, AnUpdateChangesTheLookAndComesFromAnyThread) {
    auto manager = make();
    const Record record = addRecord(*manager, u"growing.mkv"_s);
    auto list = makeList(manager);
    list->show();
    QVActiveDownloadCellView* cell = list->cellAtRow(0);
    EXPECT_EQ(cell->progressIndicator()->maximum(), 0);
    // The setters don't touch the row; the bar stays indeterminate until the update is posted.
    record->setTotalBytesExpectedToWrite(1000);
    record->setTotalBytesWritten(500);
    // Posted on another thread, the update runs on the main thread while the poster waits.
    std::atomic<int> valueSeenByPoster = -1;
    // The value is read straight after the post returns, so 500 shows that the bar was already
    // updated by then. The start value of -1 means "not read yet".
    std::thread poster([&] {
        postUpdate(*manager, record);
        valueSeenByPoster = cell->progressIndicator()->value();
    });
    // The main thread has to keep handling events here: the poster waits for it, so calling join()
    // first would leave each thread waiting for the other.
    ASSERT_TRUE(qvtest::waitUntil([&] { return valueSeenByPoster >= 0; }, 5s));
    poster.join();
    EXPECT_EQ(valueSeenByPoster, 500);
    record->setTotalBytesWritten(1000);
    record->setComplete(true);
    postUpdate(*manager, record);
    // Posted on the main thread, the update has been handled when postUpdate() returns.
    EXPECT_TRUE(cell->look().finished);
    // QRect::bottom() is one less than top plus height, so 1 is added to get the true lower edge:
    // 52 - 34 = 18 from the top of the row.
    EXPECT_EQ(cell->stopButton()->geometry().bottom() + 1, 52 - 34);
}

TEST_F(QVActiveDownloadsViewControllerTest, KeyboardMovesPlaysAndCancels) {
    QTemporaryDir files;
    auto manager = make();
    const Record running = addRecord(*manager, u"running.mkv"_s, 1, 10);
    // Added last, yet it is shown in row 0: new records go to the top, which puts the running one
    // in row 1.
    const Record done = addRecord(*manager, u"a b#c?.mkv"_s, 10, 10);
    // In a URL a bare "#" starts a fragment and a bare "?" a query, so this name is cut short
    // unless the path is encoded.
    const QString path = files.filePath(u"a b#c?.mkv"_s);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    done->setOutputPath(path);
    // Finished before the list is made, so the row starts with that look and needs no update.
    done->setComplete(true);
    auto list = makeList(manager);
    list->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(list.get()));
    list->activateWindow();
    QTableView* table = list->tableView();
    EXPECT_EQ(table->currentIndex().row(), 0);
    QTest::keyClick(table, Qt::Key_Return);
    ASSERT_EQ(played.size(), 1);
    // The slashes are kept and the rest is encoded: the name becomes "a%20b%23c%3F.mkv". The next
    // check turns the URL back into the same path.
    EXPECT_EQ(played[0].toString(QUrl::FullyEncoded), u"file://"_s + QString::fromUtf8(QUrl::toPercentEncoding(path, "/")));
    EXPECT_EQ(played[0].toLocalFile(), path);
    QTest::keyClick(table, Qt::Key_Down);
    EXPECT_EQ(table->currentIndex().row(), 1);
    QTest::keyClick(table, Qt::Key_Return); // a running row does not play
    EXPECT_EQ(played.size(), 1);
    // Acts on the current row, now row 1, and so cancels the running record.
    QTest::keyClick(table, Qt::Key_Delete);
    EXPECT_FALSE(manager->downloads().contains(running));
    // Tab leaves the table for the rows' buttons.
    QTest::keyClick(table, Qt::Key_Tab);
    EXPECT_NE(QApplication::focusWidget(), table);
}

TEST_F(QVActiveDownloadsViewControllerTest, NamesAreOneElidedLineWithTheWholeNameInTheTooltip) {
    auto manager = make();
    // Holds a right-to-left override and a line break, and the thousand letters make it too long
    // for the label.
    const QString name = u"\u202eevil\nname "_s + QString(1000, u'x') + u".mkv"_s;
    addRecord(*manager, name);
    const Record placeholder = QVActiveDownload::placeholderTorrentDownload(QUrl(u"magnet:?xt=urn:btih:abc"_s),
                                                                            u"Some Torrent"_s, nullptr);
    manager->addActiveDownload(placeholder);
    auto list = makeList(manager);
    list->show();
    // Row 1, because the placeholder added afterwards took row 0.
    QVActiveDownloadCellView* cell = list->cellAtRow(1);
    EXPECT_EQ(cell->textField()->toolTip(), name);
    EXPECT_FALSE(cell->textField()->shownText().contains(u'\n'));
    // Measured with the label's own font, the shortened text must fit the label's width.
    EXPECT_LE(cell->textField()->fontMetrics().horizontalAdvance(cell->textField()->shownText()),
              cell->textField()->width());
    EXPECT_FALSE(cell->imageView()->pixmap().isNull()); // an icon by the extension alone
    EXPECT_FALSE(list->cellAtRow(0)->imageView()->pixmap().isNull()); // the magnet
}

} // namespace
