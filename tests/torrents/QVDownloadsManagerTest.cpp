// The downloads manager over the real background session against the scripted
// HTTP server: adding, finishing into Downloads, names, failures and throttles.

#include "DownloadsTestSupport.h"

#include "catalogue/QVItem.h"
#include "catalogue/QVPlayableItem.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/urlsession/URLBackgroundSession.h"
#include "tests/support/ScriptedHttpServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QThread>

using namespace downloadstest;
using qvtest::ScriptedHttpServer;

namespace {

// Drives the downloads manager through real transfers and checks its records, the files it places
// in Downloads and the notifications it posts. A transfer test scripts the server, makes a
// manager, adds a download and waits on the returned record. Relaunch tests destroy the manager to
// stand for quitting, change the server's answers or the session folder, and make a second manager
// over the same folders. The relaunch tests that loop over cases empty the root folder after each
// pass, so that no saved list or task reaches the next one.
class QVDownloadsManagerTest : public DownloadsFixture {
protected:
    void serveFile(const QByteArray& body, const QByteArray& etag = "\"v1\"") {
        // The body and tag are captured by copy because the responder is still called after this
        // function has returned.
        server.setResponder([body, etag](const ScriptedHttpServer::Request& request) {
            return ScriptedHttpServer::Response::forFile(request, body, etag);
        });
    }

    // Returns what the completion stored, so it relies on addDownload calling back before it
    // returns. If it did not, the result would be null.
    std::shared_ptr<QVActiveDownload> add(QVDownloadsManager& manager, const QString& path) {
        std::shared_ptr<QVActiveDownload> added;
        manager.addDownload(nullptr, server.url(path), [&](const auto& records, const auto& error) {
            EXPECT_FALSE(error);
            EXPECT_EQ(records.size(), 1);
            added = records.value(0);
        });
        return added;
    }

    // Belongs to the fixture, so it outlives the managers made inside test bodies and still
    // answers while they are torn down.
    ScriptedHttpServer server;
};

TEST_F(QVDownloadsManagerTest, PlainDownloadLandsInDownloadsWithNotificationsInOrderOnTheMainThread) {
    const QByteArray body = patternBytes(300 * 1000);
    serveFile(body);
    auto manager = make();
    QStringList seen;
    bool allOnMain = true;
    auto observe = [&](const platform::Notification& notification) {
        // Once false, the flag stays false, so a single notification from another thread is enough
        // to fail the test.
        allOnMain = allOnMain && QThread::currentThread() == QCoreApplication::instance()->thread();
        EXPECT_EQ(notification.userInfo.value(QStringLiteral("download-index")).toLongLong(), 0);
        seen.append(notification.name);
    };
    auto& center = platform::NotificationCenter::defaultCenter();
    // The observers are registered before the download is added, because the first notification
    // expected is the one for the addition itself.
    const auto tokens = {center.addObserver(QVDownloadsManager::DidAddDownloadNotification, manager.get(), observe),
                         center.addObserver(QVDownloadsManager::DidUpdateDownloadNotification, manager.get(), observe),
                         center.addObserver(QVDownloadsManager::DidFinishDownloadNotification, manager.get(), observe)};
    auto record = add(*manager, QStringLiteral("/films/a.mkv"));
    ASSERT_TRUE(record);
    ASSERT_TRUE(waitForCompletion(record));
    // The record can be complete before its finish notification has been seen, so the test waits
    // for that separately.
    ASSERT_TRUE(qvtest::waitUntil([&] { return seen.contains(QVDownloadsManager::DidFinishDownloadNotification); }));
    for (auto token : tokens)
        center.removeObserver(token);

    EXPECT_FALSE(record->error()) << record->error()->localizedDescription().toStdString();
    EXPECT_EQ(record->outputPath(), root.path() + QStringLiteral("/Downloads/a.mkv"));
    EXPECT_EQ(readAll(record->outputPath()), body);
    // A finished record no longer belongs to a session task, which is shown by the identifier -1.
    EXPECT_EQ(record->taskIdentifier(), -1);
    // Sizes use decimal units: 300 * 1000 bytes read as 300 KB, where units of 1024 would give
    // about 293.
    EXPECT_EQ(record->progressText(), QStringLiteral("300 KB"));
    EXPECT_TRUE(allOnMain);
    EXPECT_EQ(seen.first(), QVDownloadsManager::DidAddDownloadNotification);
    EXPECT_EQ(seen.last(), QVDownloadsManager::DidFinishDownloadNotification);
    EXPECT_TRUE(seen.contains(QVDownloadsManager::DidUpdateDownloadNotification));
    // No partial or staged file stays behind.
    EXPECT_EQ(QDir(configuration().sessionFolder).entryList({QStringLiteral("*.part*")}, QDir::Files).size(), 0);
}

TEST_F(QVDownloadsManagerTest, SameNameGetsNumberedAndListSurvivesARelaunch) {
    serveFile("contents");
    auto manager = make();
    QStringList names;
    // Each download completes before the next is added, so the earlier name is already taken. The
    // number goes before the extension: a.mkv, a-1.mkv, a-2.mkv.
    for (int i = 0; i < 3; ++i) {
        auto record = add(*manager, QStringLiteral("/a.mkv"));
        ASSERT_TRUE(waitForCompletion(record));
        names.append(record->outputFilename());
    }
    EXPECT_EQ(names, (QStringList{QStringLiteral("a.mkv"), QStringLiteral("a-1.mkv"), QStringLiteral("a-2.mkv")}));
    // The first manager must be gone before the second opens the same list and session folder.
    manager.reset();
    auto again = make();
    ASSERT_EQ(again->downloads().size(), 3);
    // The list is newest first, so the last of the three added comes back at the front.
    EXPECT_EQ(again->downloads().first()->outputFilename(), QStringLiteral("a-2.mkv"));
    EXPECT_TRUE(again->downloads().first()->isComplete());
    EXPECT_FALSE(again->isDownloading());
}

TEST_F(QVDownloadsManagerTest, ErrorStatusFailsTheRecordAndMovesNothing) {
    // The error page has a body, so the test can tell that a 404 answer is not stored under the
    // requested film's name.
    server.setDefaultResponse(ScriptedHttpServer::Response::withBody("<html>gone</html>", "text/html", 404));
    auto manager = make();
    auto record = add(*manager, QStringLiteral("/film.mkv"));
    ASSERT_TRUE(waitForCompletion(record));
    ASSERT_TRUE(record->error());
    EXPECT_TRUE(record->error()->localizedDescription().contains(QStringLiteral("404")));
    EXPECT_EQ(record->progressText(), record->error()->localizedDescription());
    EXPECT_FALSE(QFile::exists(root.path() + QStringLiteral("/Downloads/film.mkv")));
    // Clearing drops failed records too, not just those that finished with a file.
    manager->clear();
    EXPECT_TRUE(manager->downloads().isEmpty());
}

TEST_F(QVDownloadsManagerTest, CanDownloadURLTable) {
    // The scheme and the m3u8 extension are compared without regard to case, as HTTPS and M3U8
    // show. A URL ending in a slash is accepted although it offers no file name.
    const struct {
        const char* url;
        bool can;
    } cases[] = {
        {"http://h/a.mkv", true},   {"HTTPS://h/a.mkv", true},     {"https://h/live.M3U8", false},
        {"http://h/x.m3u8", false}, {"ftp://h/a.mkv", false},      {"magnet:?xt=urn:btih:abc", false},
        {"file:///a.mkv", false},   {"https://h/dir/", true},
    };
    for (const auto& row : cases)
        EXPECT_EQ(QVDownloadsManager::canDownloadURL(QUrl(QString::fromLatin1(row.url))), row.can) << row.url;
}

TEST_F(QVDownloadsManagerTest, NamesFromStrangersStayInsideDownloads) {
    auto manager = make();
    const QString downloads = root.path() + QStringLiteral("/Downloads");
    // Parent steps are dropped, not resolved: "a/../../x" keeps its "a" and becomes /a/x. An
    // absolute name is placed below Downloads, and a name with nothing left becomes "download".
    const struct {
        const char* name;
        const char* target;
    } cases[] = {
        {"../../x", "/x"},           {"/tmp/x", "/tmp/x"},   {"a/../../x", "/a/x"}, {"", "/download"},
        {"./show/s01/e1.mkv", "/show/s01/e1.mkv"}, {"..", "/download"},
    };
    for (const auto& row : cases)
        EXPECT_EQ(manager->targetPathForName(QString::fromLatin1(row.name)), downloads + QString::fromLatin1(row.target))
            << row.name;
    // A folder of the name that is a link out of Downloads is refused.
    ASSERT_TRUE(QFile::link(root.path(), downloads + QStringLiteral("/out")));
    // Refusal is reported as an empty path, so a caller has to check for that before using the
    // result.
    EXPECT_TRUE(manager->targetPathForName(QStringLiteral("out/x")).isEmpty());
}

TEST_F(QVDownloadsManagerTest, UpdatesAreThrottledAndProgressSavesWaitFiveSeconds) {
    // A server that never answers keeps the real transfer quiet; the test drives
    // the progress callbacks itself.
    server.setDefaultResponse({200, {}, "x", std::chrono::milliseconds(60'000), false});
    auto manager = make();
    auto record = add(*manager, QStringLiteral("/slow.bin"));
    // The progress callback takes a session argument, so a separate idle one with its own folder
    // is passed in while the record's real transfer stays silent.
    const auto other = platform::URLBackgroundSession::make(
        QStringLiteral("other"), root.path() + QStringLiteral("/other"), {},
        platform::DispatchQueue::serial(QStringLiteral("t")));
    auto& session = *other;
    const auto task = record->task();
    int updates = 0;
    platform::ScopedObserver observer(QVDownloadsManager::DidUpdateDownloadNotification, manager.get(),
                                      [&](const auto&) { ++updates; });
    // Sets the fixture's clock before each callback, so the intervals are exact and need no real
    // waiting. The short spin lets a queued notification arrive before the counter is read.
    auto progressAt = [&](double at, qint64 written) {
        time = at;
        manager->didWriteData(session, task, 0, written, 1000);
        qvtest::spinEventLoop(std::chrono::milliseconds(20));
    };
    // Returns -1 when no record can be read, which keeps a missing list apart from a record saved
    // with 0 bytes.
    auto savedWritten = [&] {
        const auto list = QVActiveDownload::listFromData(readAll(manager->downloadsPath()));
        return list.isEmpty() ? -1 : list.first()->totalBytesWritten();
    };
    progressAt(1000.0, 100);
    EXPECT_EQ(updates, 1);
    // These fall 0.1 and 0.29 seconds after the update at 1000.0 and are held back. The call at
    // 1000.31 is 0.31 seconds after it and gets through.
    progressAt(1000.1, 200);
    progressAt(1000.29, 300);
    EXPECT_EQ(updates, 1);
    progressAt(1000.31, 400);
    EXPECT_EQ(updates, 2);
    EXPECT_EQ(savedWritten(), 0); // saved when added, not since
    // This is 5.1 seconds after the first progress call, past the wait for a save. The rate taken
    // over the same span is a tenth of 400 / 5.1, about 7.8, and reads back as 7.
    progressAt(1005.1, 500);
    EXPECT_TRUE(qvtest::waitUntil([&] { return savedWritten() == 500; }));
    EXPECT_EQ(record->totalBytesWritten(), 500);
    // The rate: 0.1 of (500 - 100) / 5.1 s on top of nothing.
    EXPECT_EQ(record->bytesPerSecond(), 7);
}

TEST_F(QVDownloadsManagerTest, ProgressAveragesRunningRecordsOfKnownSize) {
    auto manager = make();
    // Builds records by hand, without any task, so that the figures stay exactly as given.
    auto recordWith = [&](qint64 written, qint64 expected, bool complete) {
        auto record = std::make_shared<QVActiveDownload>();
        record->setURL(QUrl(QStringLiteral("http://h/%1").arg(written)));
        record->setTotalBytesWritten(written);
        record->setTotalBytesExpectedToWrite(expected);
        record->setComplete(complete);
        manager->addActiveDownload(record);
    };
    // The value -1 means there is nothing to average. It stays -1 after a complete record and
    // after a running one whose expected size is 0, since neither counts.
    EXPECT_EQ(manager->downloadProgress(), -1.0f);
    recordWith(100, 100, true);
    EXPECT_EQ(manager->downloadProgress(), -1.0f);
    recordWith(5, 0, false);
    EXPECT_EQ(manager->downloadProgress(), -1.0f);
    recordWith(90, 100, false);
    recordWith(90, 100, false);
    // Only the two records at 90 of 100 count, giving (0.9 + 0.9) / 2. Including the finished one
    // would raise the result.
    EXPECT_FLOAT_EQ(manager->downloadProgress(), 0.9f);
    EXPECT_TRUE(manager->isDownloading());
}

TEST_F(QVDownloadsManagerTest, RemovingARecordNotInTheListPostsNothingButSaves) {
    auto manager = make();
    int removals = 0;
    platform::ScopedObserver observer(QVDownloadsManager::DidRemoveDownloadNotification, manager.get(),
                                      [&](const auto&) { ++removals; });
    // The list file is deleted first, so finding it again afterwards proves that the removal
    // saved.
    QFile::remove(manager->downloadsPath());
    manager->removeDownload(std::make_shared<QVActiveDownload>());
    // Gives a notification posted by mistake the time to arrive before the count is checked.
    qvtest::spinEventLoop(std::chrono::milliseconds(20));
    EXPECT_EQ(removals, 0);
    EXPECT_TRUE(QFile::exists(manager->downloadsPath()));
}

} // namespace

namespace {

// A relaunch in the middle of a paced transfer: the new manager re-attaches the
// task, which asks for the rest with Range and If-Range.
TEST_F(QVDownloadsManagerTest, RelaunchResumesTheTransferWithoutSplicingVersions) {
    // Sent at 400 kB/s before the relaunch: the test stops it after 50 kB, and a loaded
    // machine must not see it end first.
    const QByteArray first = patternBytes(2000 * 1000, 1);
    // Same length as the first version but other bytes, so a file joined from both would have the
    // right size and still fail the comparison.
    const QByteArray changed = patternBytes(2000 * 1000, 2);
    // The first case can append the missing rest. In the second the server sends the whole file
    // despite the Range header, and in the third the tag has changed from v1 to v2, so what is on
    // disk must be replaced.
    const struct {
        const char* name;
        bool honourRange;
        bool changeFile;
    } cases[] = {{"ranges honoured", true, false}, {"range ignored", false, false}, {"file changed", true, true}};
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        ScriptedHttpServer files;
        std::atomic<bool> afterRelaunch{false};
        files.setResponder([&, row](const ScriptedHttpServer::Request& request) {
            const bool useChanged = row.changeFile && afterRelaunch;
            auto response = ScriptedHttpServer::Response::forFile(request, useChanged ? changed : first,
                                                                  useChanged ? "\"v2\"" : "\"v1\"", row.honourRange);
            // Only the first transfer is slowed. At 400 kB/s the 2 MB would take five seconds,
            // which leaves time to stop it after 50 kB.
            if (!afterRelaunch)
                response.bytesPerSecond = 400 * 1000;
            return response;
        });
        auto manager = make();
        std::shared_ptr<QVActiveDownload> record;
        manager->addDownload(nullptr, files.url(QStringLiteral("/%1.bin").arg(QString::fromLatin1(row.name))),
                             [&](const auto& records, const auto&) { record = records.value(0); });
        ASSERT_TRUE(qvtest::waitUntil([&] { return record->totalBytesWritten() > 50 * 1000; }));
        const qint64 identifier = record->taskIdentifier();
        manager.reset();
        // Measured only after the manager is gone, when the partial file has stopped growing,
        // because the exact size is compared with the Range header below.
        const qint64 onDisk = QFileInfo(configuration().sessionFolder + QStringLiteral("/%1.part").arg(identifier)).size();
        ASSERT_GT(onDisk, 0);
        afterRelaunch = true;

        auto again = make();
        ASSERT_EQ(again->downloads().size(), 1);
        auto resumed = again->downloads().first();
        ASSERT_TRUE(waitForCompletion(resumed));
        ASSERT_FALSE(resumed->error()) << resumed->error()->localizedDescription().toStdString();
        EXPECT_EQ(readAll(resumed->outputPath()), row.changeFile ? changed : first);
        const auto requests = files.requests();
        ASSERT_EQ(requests.size(), 2);
        // The request starts at the first byte not on disk: with 60000 bytes kept, it would be
        // "bytes=60000-".
        EXPECT_EQ(requests.last().header("Range"), "bytes=" + QByteArray::number(onDisk) + '-');
        // The old tag goes along in each case, which lets the server answer with the whole file
        // when its version differs.
        EXPECT_EQ(requests.last().header("If-Range"), "\"v1\"");
        // Only this case can reuse the partial file, so only here is the traffic limited, to 2.5
        // MB for a 2 MB file. The margin covers bytes sent before the relaunch that never reached
        // the disk.
        if (row.honourRange && !row.changeFile) {
            EXPECT_LE(files.bodyBytesSent(), qint64(first.size() * 1.25));
        }
        // The manager is released before its folders are deleted. Without the cleanup, the next
        // case would find this record in the saved list and its count of one would fail.
        again.reset();
        QDir(root.path()).removeRecursively();
        QDir().mkpath(root.path());
    }
}

TEST_F(QVDownloadsManagerTest, TasksWithoutRecordsAreCancelledAtLaunch) {
    // The answer is held back for a minute, so the task is still open when the manager is
    // destroyed.
    server.setDefaultResponse({200, {}, "x", std::chrono::milliseconds(60'000), false});
    auto manager = make();
    auto record = add(*manager, QStringLiteral("/orphan.bin"));
    const qint64 identifier = record->taskIdentifier();
    // Adding saved the list, so a crash now would not lose the record...
    EXPECT_EQ(QVActiveDownload::listFromData(readAll(manager->downloadsPath())).value(0)->taskIdentifier(), identifier);
    // ...but without the list file the session's task has no record.
    manager.reset();
    // Deleting the list while keeping the session's task table is what makes the task an orphan.
    QFile::remove(configuration().listPath);
    auto again = make();
    EXPECT_TRUE(again->downloads().isEmpty());
    const QString table = configuration().sessionFolder + QStringLiteral("/tasks.cbor");
    // The task leaves the table some time after launch, so the test polls the file instead of
    // reading it once.
    EXPECT_TRUE(qvtest::waitUntil([&] { return !readAll(table).contains("orphan.bin"); }));
    EXPECT_FALSE(QFile::exists(configuration().sessionFolder + QStringLiteral("/%1.part").arg(identifier)));
}

// A transfer that ends while the program quits leaves its record without a task: the next
// launch finishes it from the file kept aside, or starts the transfer again.
TEST_F(QVDownloadsManagerTest, RecordsWhoseTransferEndedAtQuitAreFinishedAtLaunch) {
    const QByteArray body = patternBytes(30 * 1000, 4);
    const QByteArray keptBody = patternBytes(30 * 1000, 5);
    for (const bool keptAside : {true, false}) {
        SCOPED_TRACE(keptAside ? "file kept aside" : "no file");
        ScriptedHttpServer files;
        std::atomic<bool> relaunched{false};
        // Before the relaunch the answer is delayed by a minute, so the first manager cannot
        // finish the record itself.
        files.setResponder([&](const ScriptedHttpServer::Request&) {
            ScriptedHttpServer::Response response{200, {}, body};
            if (!relaunched)
                response.delay = std::chrono::milliseconds(60'000);
            return response;
        });
        auto manager = make();
        std::shared_ptr<QVActiveDownload> record;
        manager->addDownload(nullptr, files.url(QStringLiteral("/film%1.mkv").arg(keptAside)),
                             [&](const auto& records, const auto&) { record = records.value(0); });
        ASSERT_TRUE(record);
        const qint64 identifier = record->taskIdentifier();
        manager.reset();
        // What the session leaves when a finish is delivered to a manager that is gone:
        // the task forgotten, and its file staged beside the partial one.
        const QString session = configuration().sessionFolder;
        // With the task table gone, the session has nothing to re-attach, while the saved list
        // still holds the unfinished record.
        QFile::remove(session + QStringLiteral("/tasks.cbor"));
        if (keptAside) {
            // The staged file is found through the record's task identifier: for identifier 3 it
            // would be 3.part.done.
            QFile staged(session + QStringLiteral("/%1.part.done").arg(identifier));
            ASSERT_TRUE(staged.open(QIODevice::WriteOnly));
            staged.write(keptBody);
        }
        // Set before the second manager is made, as that one may send its request immediately.
        relaunched = true;

        auto again = make();
        ASSERT_EQ(again->downloads().size(), 1);
        auto resumed = again->downloads().first();
        ASSERT_TRUE(waitForCompletion(resumed));
        EXPECT_FALSE(resumed->error());
        // The staged file differs from the server's, to tell which one finished the record.
        EXPECT_EQ(readAll(resumed->outputPath()), keptAside ? keptBody : body);
        again.reset();
        QDir(root.path()).removeRecursively();
        QDir().mkpath(root.path());
    }
}

} // namespace

namespace {

// Answers to a resumed transfer that cannot be trusted fail the record cleanly:
// nothing lands in Downloads and no partial file stays.
TEST_F(QVDownloadsManagerTest, UntrustworthyResumeAnswersFailCleanly) {
    const QByteArray file = patternBytes(100 * 1000, 3);
    using Response = ScriptedHttpServer::Response;
    // Each answer receives the number of bytes already on disk. The 206 answers lie about their
    // offset or leave it out, the 416 claims a total of 5 bytes for a file of 100000, and the last
    // two are a plain server error and a dropped connection.
    const struct {
        const char* name;
        std::function<Response(qint64 onDisk)> answer;
    } cases[] = {
        {"part from the wrong offset",
         [&](qint64 n) {
             // The length is right but the position is not: with 20000 bytes on disk, it sends
             // bytes 0-79999/100000, where the rest would begin at 20000. Appending it would give
             // a file of the correct size with wrong contents.
             Response r{206, {{"Content-Range", "bytes 0-" + QByteArray::number(file.size() - n - 1) + '/' +
                                                    QByteArray::number(file.size())}},
                        file.left(file.size() - n), {}, false};
             return r;
         }},
        {"part without Content-Range", [&](qint64 n) { return Response{206, {}, file.mid(n), {}, false}; }},
        {"416 of another size",
         [&](qint64) { return Response{416, {{"Content-Range", "bytes */5"}}, {}, {}, false}; }},
        {"server error", [&](qint64) { return Response{500, {}, "oops", {}, false}; }},
        {"connection dropped", [&](qint64) { return Response{200, {}, {}, {}, true}; }},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        ScriptedHttpServer files;
        // Also serves as the switch between the two phases: while it is -1 the real file is sent,
        // and from 0 upwards the case's own answer.
        std::atomic<qint64> onDisk{-1};
        files.setResponder([&](const ScriptedHttpServer::Request& request) -> std::optional<Response> {
            if (onDisk < 0) {
                auto response = Response::forFile(request, file, "\"v1\"");
                response.bytesPerSecond = 200 * 1000;
                return response;
            }
            return row.answer(onDisk);
        });
        auto manager = make();
        std::shared_ptr<QVActiveDownload> record;
        manager->addDownload(nullptr, files.url(QStringLiteral("/f.bin")),
                             [&](const auto& records, const auto&) { record = records.value(0); });
        ASSERT_TRUE(qvtest::waitUntil([&] { return record->totalBytesWritten() > 10 * 1000; }));
        const qint64 identifier = record->taskIdentifier();
        manager.reset();
        const QString partial = configuration().sessionFolder + QStringLiteral("/%1.part").arg(identifier);
        // Storing the size turns the server over to the bad answer, so it must happen after the
        // first manager is gone and before the next one starts.
        onDisk = QFileInfo(partial).size();

        auto again = make();
        auto resumed = again->downloads().value(0);
        ASSERT_TRUE(resumed);
        ASSERT_TRUE(waitForCompletion(resumed));
        // The record still completes, but with an error and no output path, so waiting for
        // completion alone does not show success.
        EXPECT_TRUE(resumed->error());
        EXPECT_TRUE(resumed->outputPath().isEmpty());
        EXPECT_TRUE(QDir(root.path() + QStringLiteral("/Downloads")).isEmpty());
        EXPECT_FALSE(QFile::exists(partial));
        again.reset();
        QDir(root.path()).removeRecursively();
        QDir().mkpath(root.path());
    }
}

} // namespace


namespace {

// An item whose content URLs are fixed at construction, so a test decides exactly which of them
// can be downloaded.
class URLItem : public QVItem, public QVPlayableItem {
public:
    explicit URLItem(QList<QUrl> urls) : m_urls(std::move(urls)) {}
    QString title() const override { return QStringLiteral("item"); }
    qint64 itemType() const override { return 0; }
    std::optional<QList<QUrl>> contentURLs() const override { return m_urls; }

private:
    QList<QUrl> m_urls;
};

TEST_F(QVDownloadsManagerTest, ItemsAreDownloadedByTheirContentURLs) {
    serveFile("item body");
    auto manager = make();
    const auto streamOnly = std::make_shared<URLItem>(QList<QUrl>{QUrl(QStringLiteral("https://h/live.m3u8"))});
    // The playlist comes first on purpose: the manager has to look past a URL it cannot download
    // to reach the file behind it.
    const auto withFile = std::make_shared<URLItem>(
        QList<QUrl>{QUrl(QStringLiteral("https://h/live.m3u8")), server.url(QStringLiteral("/dir/episode.mp4"))});
    // Empty means not answered yet, which a plain bool could not tell apart from the answer false.
    std::optional<bool> can;
    QVDownloadsManager::canDownloadItem(streamOnly, [&](bool answer) { can = answer; });
    ASSERT_TRUE(qvtest::waitUntil([&] { return can.has_value(); }));
    EXPECT_FALSE(*can);
    // Without this the next wait would end at once on the previous answer.
    can.reset();
    QVDownloadsManager::canDownloadItem(withFile, [&](bool answer) { can = answer; });
    ASSERT_TRUE(qvtest::waitUntil([&] { return can.has_value(); }));
    EXPECT_TRUE(*can);

    // The outer optional records that the completion ran, the inner one whether it carried an
    // error.
    std::optional<std::optional<platform::Error>> refused;
    manager->addDownloadWithItem(streamOnly, [&](const auto& records, const auto& error) {
        EXPECT_TRUE(records.isEmpty());
        refused = error;
    });
    ASSERT_TRUE(qvtest::waitUntil([&] { return refused.has_value(); }));
    ASSERT_TRUE(*refused);
    EXPECT_EQ((*refused)->code(), 0);

    QVDownloadsManager::Records records;
    manager->addDownloadWithItem(withFile, [&](const auto& added, const auto&) { records = added; });
    // Unlike adding by URL, adding by item is waited for here. Exactly one record is expected,
    // since the playlist gets none.
    ASSERT_TRUE(qvtest::waitUntil([&] { return records.size() == 1; }));
    ASSERT_TRUE(waitForCompletion(records.first()));
    // Only the last part of the URL path names the file: /dir/episode.mp4 is stored as
    // episode.mp4, without its folder.
    EXPECT_EQ(readAll(root.path() + QStringLiteral("/Downloads/episode.mp4")), "item body");
}

} // namespace
