// Torrent downloads through qvserver_fake: placeholders, one record per file, names
// from strangers, cancelling while listing, and files re-attached after a relaunch.

#include "DownloadsTestSupport.h"
#include "tests/torrents/CompanionTestSupport.h"

#include "torrents/QVServerManager.h"

#include <QDir>
#include <QJsonArray>

using namespace downloadstest;
using namespace Qt::StringLiterals;
using companiontest::CompanionFolder;

namespace {

// Drives a downloads manager with torrent links while a scripted companion serves the files from a
// temporary folder. Each test first writes the script, then makes a manager on that folder, then
// adds this magnet link. The manager shows a placeholder at once and, when the listing arrives,
// puts one record per file in its place; the completion hands those records to the test. The tests
// then compare the files on disk with the source bytes, and the relaunch test does so with a
// second manager that picks up the first one's records.
const QUrl magnet(u"magnet:?xt=urn:btih:abc&dn=Movie"_s);

class QVDownloadsTorrentTest : public DownloadsFixture {
protected:
    // One torrent whose files are real files of the companion's folder.
    QList<QByteArray> script(const QStringList& names, qsizetype size = 20000) {
        QJsonArray files;
        QList<QByteArray> contents;
        for (int i = 0; i < names.size(); ++i) {
            const QString path = folder.makeFile(u"src-%1.bin"_s.arg(i), size + i);
            contents.append(readAll(path));
            files.append(QJsonObject{{u"id"_s, u"f%1"_s.arg(i)}, {u"filename"_s, names[i]}, {u"path"_s, path}});
        }
        folder.setScript({{u"torrents"_s, QJsonArray{QJsonObject{{u"id"_s, u"t1"_s}, {u"files"_s, files}}}}});
        return contents;
    }

    // Each call builds a new manager from the fixture's configuration and the same companion
    // folder, which is what lets a second call play the part of a relaunch.
    std::shared_ptr<QVDownloadsManager> makeWithCompanion(qint64 rate = 0) {
        auto config = configuration();
        config.serverManager = folder.manager(1);
        config.rateLimit = rate;
        return QVDownloadsManager::make(config);
    }

    // The callback shares ownership of the record list but only borrows the flag, so the caller's
    // flag has to live until the callback has run.
    QVDownloadsManager::Records addMagnet(QVDownloadsManager& manager, bool* done) {
        auto records = std::make_shared<QVDownloadsManager::Records>();
        manager.addDownload(nullptr, magnet, [records, done](const auto& added, const auto& error) {
            EXPECT_FALSE(error);
            *records = added;
            *done = true;
        });
        // Running out of time is recorded as a failure without stopping here, and the list comes
        // back empty; the callers therefore assert its size before they index it.
        EXPECT_TRUE(qvtest::waitUntil([&] { return *done; }, std::chrono::seconds(15)));
        return *records;
    }

    // As a member of the fixture it outlives the managers that the test bodies create as locals.
    CompanionFolder folder;
};

TEST_F(QVDownloadsTorrentTest, ThreeFilesReplaceThePlaceholderAndLandInTheirFolders) {
    const auto contents = script({u"Movie/a/one.mkv"_s, u"Movie/two.mkv"_s, u"three.srt"_s});
    auto manager = makeWithCompanion();
    QStringList events;
    auto record = [&](const char* what) {
        // The label is captured by value because it is a parameter of the outer lambda and is gone
        // once that returns; the event list belongs to the test and may be captured by reference.
        return [&, what](const platform::Notification& n) {
            const auto r = n.userInfo.value(u"download"_s).value<std::shared_ptr<QVActiveDownload>>();
            events.append(QString::fromLatin1(what) + u' ' + r->outputFilename());
        };
    };
    // Both observers have to exist before the magnet is added, since the placeholder enters the
    // list during that very call.
    platform::ScopedObserver added(QVDownloadsManager::DidAddDownloadNotification, manager.get(), record("add"));
    platform::ScopedObserver removed(QVDownloadsManager::DidRemoveDownloadNotification, manager.get(), record("remove"));
    bool done = false;
    const auto records = addMagnet(*manager, &done);
    ASSERT_EQ(records.size(), 3);
    for (const auto& r : records)
        ASSERT_TRUE(waitForCompletion(r));
    // Five events are one add for the placeholder, three adds for the files and one removal of the
    // placeholder.
    ASSERT_TRUE(qvtest::waitUntil([&] { return events.size() == 5; }));
    EXPECT_EQ(events.first(), u"add Movie"_s); // the placeholder, by the torrent's name
    EXPECT_TRUE(events.contains(u"remove Movie"_s));
    const auto list = manager->downloads();
    ASSERT_EQ(list.size(), 3);
    EXPECT_EQ(list.first(), records.last()); // the last file first
    const QString downloads = root.path() + u"/Downloads"_s;
    EXPECT_EQ(readAll(downloads + u"/Movie/a/one.mkv"_s), contents[0]);
    EXPECT_EQ(readAll(downloads + u"/Movie/two.mkv"_s), contents[1]);
    EXPECT_EQ(readAll(downloads + u"/three.srt"_s), contents[2]);
    // The file name is the last part only; the folders "Movie/a" show up in the path on disk and
    // not here.
    EXPECT_EQ(records[0]->outputFilename(), u"one.mkv"_s);
    EXPECT_EQ(records[0]->torrentURL(), magnet);
}

TEST_F(QVDownloadsTorrentTest, NamesFromTheTorrentStayInsideDownloads) {
    // Three ways out of the folder: climbing at the start, an absolute path, and climbing after an
    // ordinary folder.
    script({u"../../x"_s, u"/tmp/x"_s, u"a/../../x"_s});
    auto manager = makeWithCompanion();
    bool done = false;
    const auto records = addMagnet(*manager, &done);
    ASSERT_EQ(records.size(), 3);
    const QString downloads = root.path() + u"/Downloads/"_s;
    for (const auto& r : records) {
        ASSERT_TRUE(waitForCompletion(r));
        EXPECT_FALSE(r->error());
        // The prefix ends in a slash, so a sibling folder whose name merely begins with
        // "Downloads" would not pass.
        EXPECT_TRUE(r->outputPath().startsWith(downloads)) << r->outputPath().toStdString();
    }
    // The prefix test compares text and would accept a path with ".." inside it, so the disk is
    // checked as well: "a/../../x" taken literally from Downloads goes into a, back to Downloads,
    // up to the root folder, and ends at its x.
    EXPECT_FALSE(QFile::exists(root.path() + u"/x"_s));
}

TEST_F(QVDownloadsTorrentTest, CancellingThePlaceholderWhileListingAddsNothing) {
    script({u"one.mkv"_s, u"two.mkv"_s});
    auto manager = makeWithCompanion();
    bool done = false;
    // The list starts with one dummy record, so finding it empty later proves that the completion
    // replaced it.
    QVDownloadsManager::Records records{std::make_shared<QVActiveDownload>()};
    manager->addDownload(nullptr, magnet, [&](const auto& added, const auto& error) {
        EXPECT_FALSE(error);
        records = added;
        done = true;
    });
    // Nothing waits between adding and cancelling, so the placeholder is cancelled before the test
    // has let any listing be handled.
    ASSERT_EQ(manager->downloads().size(), 1);
    ASSERT_TRUE(manager->downloads().first()->isTorrentPlaceholder());
    manager->cancelDownload(manager->downloads().first());
    // Cancelling still has to call the completion, with no error and no records; a caller waiting
    // for it would otherwise hang.
    ASSERT_TRUE(qvtest::waitUntil([&] { return done; }, std::chrono::seconds(15)));
    EXPECT_TRUE(records.isEmpty());
    EXPECT_TRUE(manager->downloads().isEmpty());
}

TEST_F(QVDownloadsTorrentTest, RelaunchFinishesEveryFileFromTheRestartedCompanion) {
    // The files are 200000 and 200001 bytes against a rate limit of 100000, so that the transfers
    // are still going on when the manager is dropped.
    const auto contents = script({u"one.mkv"_s, u"two.mkv"_s}, 200 * 1000);
    auto manager = makeWithCompanion(100 * 1000);
    bool done = false;
    const auto records = addMagnet(*manager, &done);
    ASSERT_EQ(records.size(), 2);
    // Both transfers under way before the quit, so that each is asked for again after it.
    ASSERT_TRUE(qvtest::waitUntil([&] { return records[0]->totalBytesWritten() > 0 && records[1]->totalBytesWritten() > 0; }));
    // Letting go of the manager stands for quitting the application. The old records are still
    // held by the test, so the list below has to come from the new manager.
    manager.reset();

    auto again = makeWithCompanion();
    // The records are there as soon as the manager is made, without the magnet being added again.
    ASSERT_EQ(again->downloads().size(), 2);
    for (const auto& r : again->downloads()) {
        ASSERT_TRUE(waitForCompletion(r, 30));
        EXPECT_FALSE(r->error()) << r->error()->localizedDescription().toStdString();
    }
    const QString downloads = root.path() + u"/Downloads"_s;
    EXPECT_EQ(readAll(downloads + u"/one.mkv"_s), contents[0]);
    EXPECT_EQ(readAll(downloads + u"/two.mkv"_s), contents[1]);
    // Both files were asked for again after the relaunch, each through the one listing.
    EXPECT_EQ(folder.logLines(u"http GET /t1/f0"_s).size(), 2);
    EXPECT_EQ(folder.logLines(u"http GET /t1/f1"_s).size(), 2);
}

} // namespace
