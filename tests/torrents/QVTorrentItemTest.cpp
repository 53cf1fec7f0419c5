// Torrent items resolved through qvserver_fake with a fake player.

#include "tests/torrents/CompanionTestSupport.h"
#include "tests/torrents/FakePlayer.h"

#include "torrents/QVTorrentItem.h"

#include "core/ErrorQV.h"

#include <QJsonArray>
#include <QProcess>

using namespace Qt::StringLiterals;
using namespace companiontest;
using namespace std::chrono_literals;

namespace {

// The id is what torrent-stream later names, the filename is what the player sees once its folders
// are cut off, and the path points at the real file whose bytes the stream serves.
QJsonObject fileEntry(const QString& id, const QString& filename, const QString& path) {
    return {{u"id"_s, id}, {u"filename"_s, filename}, {u"path"_s, path}};
}

// Shared between play() and the callback it leaves behind, so a late answer still has somewhere to
// write after a test has stopped waiting. done is set last: whoever sees it true can read file and
// error.
struct Outcome {
    bool done = false;
    std::shared_ptr<QVFileProtocol> file;
    std::optional<platform::Error> error;
};

// Starts a request and returns at once; the caller waits on done while running the event loop.
// Nothing here keeps the item, so the caller must hold it until the answer arrives.
std::shared_ptr<Outcome> play(const std::shared_ptr<QVTorrentItem>& item, const std::shared_ptr<FakePlayer>& player) {
    auto outcome = std::make_shared<Outcome>();
    item->fileWithPlayer(player, [outcome](const auto& file, const auto& error) {
        platform::dispatchAsyncMain([outcome, file, error] {
            outcome->file = file;
            outcome->error = error;
            outcome->done = true;
        });
    });
    return outcome;
}

// m_manager is built from m_folder in its member initializer, so the folder has to be declared
// first. That order also destroys the manager member before the folder.
class TorrentItemTest : public ::testing::Test {
protected:
    // One torrent, "t1", whose files are made of real files in the folder.
    void script(const QJsonArray& files, const QJsonArray& progress = {}, const QJsonObject& extra = {}) {
        QJsonObject torrent{{u"id"_s, u"t1"_s}, {u"files"_s, files}, {u"progress"_s, progress}};
        // Runs after the basic keys are set, so an extra entry with the same key would replace one
        // of them.
        for (auto it = extra.begin(); it != extra.end(); ++it)
            torrent.insert(it.key(), it.value());
        // m_replies is copied into the script here, so a test has to fill it before calling
        // script(). A later change has no effect until the next call.
        m_folder.setScript({{u"torrents"_s, QJsonArray{torrent}}, {u"replies"_s, m_replies}});
    }
    std::shared_ptr<QVTorrentItem> item(const QString& url = u"magnet:?xt=urn:btih:abc&dn=Movie"_s) {
        return QVTorrentItem::torrentItemWithURL(QUrl(url), m_manager);
    }
    int commands(const QString& name) const {
        return static_cast<int>(m_folder.logLines(u"command "_s + name).size());
    }

    CompanionFolder m_folder;
    std::shared_ptr<QVServerManager> m_manager = m_folder.manager(1);
    QJsonObject m_replies;
};

} // namespace

TEST_F(TorrentItemTest, OneFilePlaysWithoutChooserAndItsURLServesTheFile) {
    const QString path = m_folder.makeFile(u"movie-source.bin"_s, 300000);
    // The single progress value, 55.5, shows up below as 55%: the fraction is dropped, not rounded
    // up to 56.
    script({fileEntry(u"f1"_s, u"Some Dir/movie.mkv"_s, path)}, {55.5});
    auto player = std::make_shared<FakePlayer>();
    auto torrent = item();
    const auto outcome = play(torrent, player);
    ASSERT_TRUE(qvtest::waitUntil([&] { return outcome->done; }, 10s));
    ASSERT_FALSE(outcome->error) << outcome->error->localizedDescription().toStdString();
    ASSERT_TRUE(outcome->file);
    EXPECT_EQ(player->chooserCalls, 0);
    // Gives the loop a little more time, so that a text sent after the answer would still land in
    // the list and fail the exact comparison.
    qvtest::spinEventLoop(50ms);
    // The closing nullopt is the text being cleared. Without it the last percentage would stay on
    // screen after loading has ended.
    const QList<std::optional<QString>> texts{u"Fetching file list..."_s, u"Loading movie.mkv..."_s,
                                              u"Loading movie.mkv (55%)..."_s, std::nullopt};
    EXPECT_EQ(player->cornerTexts, texts);
    EXPECT_EQ(outcome->file->basename(), u"movie.mkv"_s);
    EXPECT_EQ(outcome->file->fileSize(), 300000);
    EXPECT_EQ(m_folder.logLines(u"command torrent-add"_s),
              QStringList{u"command torrent-add\tmagnet:?xt=urn:btih:abc&dn=Movie"_s});
    EXPECT_EQ(m_folder.logLines(u"command torrent-stream"_s), QStringList{u"command torrent-stream\tt1\tf1"_s});

    QProcess curl;
    // curl is a separate process, so the URL has to work outside this program. Its own limit of 10
    // seconds ends it before the 15 that waitForFinished() allows.
    curl.start(u"curl"_s, {u"-sS"_s, u"--max-time"_s, u"10"_s, outcome->file->URL().toString()});
    ASSERT_TRUE(curl.waitForFinished(15000));
    QFile source(path);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    EXPECT_EQ(curl.readAllStandardOutput(), source.readAll());

    // A second request reuses the connection, the torrent and the list.
    const auto again = play(torrent, player);
    ASSERT_TRUE(qvtest::waitUntil([&] { return again->done; }, 10s));
    EXPECT_FALSE(again->error);
    EXPECT_EQ(commands(u"torrent-add"_s), 1);
    EXPECT_EQ(commands(u"torrent-files"_s), 1);
    // Only the stream is asked for again: each play needs its own, while the added torrent and its
    // file list are kept by the item.
    EXPECT_EQ(commands(u"torrent-stream"_s), 2);

    // Releasing the item drops the torrent over its connection.
    torrent.reset();
    EXPECT_TRUE(m_folder.waitForLog(u"command torrent-drop\tt1"_s));
}

TEST_F(TorrentItemTest, SeveralFilesGoThroughTheChooserInServerOrder) {
    const QString path = m_folder.makeFile(u"x.bin"_s, 1000);
    // The names are deliberately out of order. Sorted by name, index 1 would be Middle.mkv (f3);
    // in server order it is Alpha.mkv (f2), which is what the stream command must name.
    script({fileEntry(u"f1"_s, u"b/Zeta.mkv"_s, path), fileEntry(u"f2"_s, u"a/Alpha.mkv"_s, path),
            fileEntry(u"f3"_s, u"Middle.mkv"_s, path)});
    auto player = std::make_shared<FakePlayer>();
    player->choice = 1;
    auto torrent = item();
    const auto chosen = play(torrent, player);
    ASSERT_TRUE(qvtest::waitUntil([&] { return chosen->done; }, 10s));
    ASSERT_TRUE(chosen->file);
    EXPECT_EQ(player->chooserNames, (QStringList{u"Zeta.mkv"_s, u"Alpha.mkv"_s, u"Middle.mkv"_s}));
    EXPECT_EQ(chosen->file->basename(), u"Alpha.mkv"_s);
    EXPECT_EQ(m_folder.logLines(u"command torrent-stream"_s), QStringList{u"command torrent-stream\tt1\tf2"_s});

    // An empty choice is a chooser left without picking. It must end as a cancellation, and the
    // stream count below stays at 1 because no file was requested.
    player->choice.reset();
    const auto none = play(torrent, player);
    ASSERT_TRUE(qvtest::waitUntil([&] { return none->done; }, 10s));
    EXPECT_FALSE(none->file);
    ASSERT_TRUE(none->error);
    EXPECT_EQ(none->error->code(), QVErrorCodeCancelled);
    EXPECT_EQ(commands(u"torrent-stream"_s), 1);
}

TEST_F(TorrentItemTest, SimultaneousListingsShareOneRequest) {
    const QString path = m_folder.makeFile(u"x.bin"_s, 10);
    script({fileEntry(u"f1"_s, u"a.mkv"_s, path), fileEntry(u"f2"_s, u"b.mkv"_s, path)});
    auto torrent = item();
    QList<int> counts;
    // Both calls are made without a turn of the event loop between them, so the second arrives
    // while the first is still waiting for its reply.
    for (int i = 0; i < 2; ++i) {
        torrent->filesWithCompletion([&](const QVTorrentItem::TorrentFiles& files, const auto& error) {
            // An error is recorded as -1, so a failed listing cannot be mistaken for an empty one.
            counts.append(error ? -1 : static_cast<int>(files.size()));
        });
    }
    ASSERT_TRUE(qvtest::waitUntil([&] { return counts.size() == 2; }, 10s));
    EXPECT_EQ(counts, (QList<int>{2, 2}));
    EXPECT_EQ(commands(u"torrent-files"_s), 1);
    bool later = false;
    torrent->filesWithCompletion([&](const auto& files, const auto&) { later = files.size() == 2; });
    EXPECT_TRUE(later); // answered at once from the kept list
}

TEST_F(TorrentItemTest, ATorrentFileGoesAsBase64OfItsBytes) {
    const QString path = m_folder.makeFile(u"x.bin"_s, 10);
    script({fileEntry(u"f1"_s, u"a.mkv"_s, path)});
    QByteArray bytes;
    // 7 and 256 share no factor, so 5000 steps run through every byte value, zero and non-ASCII
    // ones included. Reading the file as text anywhere on the way would change the result.
    for (int i = 0; i < 5000; ++i)
        bytes.append(static_cast<char>(i * 7));
    QFile torrentFile(m_folder.path() + u"/Some File.torrent"_s);
    ASSERT_TRUE(torrentFile.open(QIODevice::WriteOnly));
    torrentFile.write(bytes);
    torrentFile.close();
    auto torrent = QVTorrentItem::torrentItemWithURL(QUrl::fromLocalFile(torrentFile.fileName()), m_manager);
    const auto outcome = play(torrent, std::make_shared<FakePlayer>());
    ASSERT_TRUE(qvtest::waitUntil([&] { return outcome->done; }, 10s));
    EXPECT_FALSE(outcome->error);
    // The whole file travels as one data URL argument: 5000 bytes become 6668 base64 characters,
    // padding included and without line breaks.
    EXPECT_EQ(m_folder.logLines(u"command torrent-add"_s),
              QStringList{u"command torrent-add\tdata:application/x-bittorrent;base64,"_s +
                          QString::fromLatin1(bytes.toBase64())});
}

TEST_F(TorrentItemTest, AnOversizedOrMissingTorrentFileIsRefusedBeforeAnyRequest) {
    script({});
    QFile big(m_folder.path() + u"/big.torrent"_s);
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    // One byte above the limit, the smallest size that must be refused. Resizing sets the length
    // without writing any content.
    ASSERT_TRUE(big.resize(QVTorrentItem::MaximumTorrentFileSize + 1)); // sparse
    big.close();
    for (const QString& name : {u"big.torrent"_s, u"missing.torrent"_s}) {
        SCOPED_TRACE(name.toStdString());
        auto torrent = QVTorrentItem::torrentItemWithURL(QUrl::fromLocalFile(m_folder.path() + u'/' + name), m_manager);
        const auto outcome = play(torrent, std::make_shared<FakePlayer>());
        ASSERT_TRUE(qvtest::waitUntil([&] { return outcome->done; }, 10s));
        ASSERT_TRUE(outcome->error);
        EXPECT_FALSE(outcome->file);
        torrent.reset();
    }
    // The checks below expect nothing in the log, so a command that was wrongly sent first gets
    // time to arrive there.
    qvtest::spinEventLoop(100ms);
    EXPECT_EQ(commands(u"torrent-add"_s), 0);
    EXPECT_EQ(commands(u"torrent-drop"_s), 0); // never added, never dropped
}

TEST_F(TorrentItemTest, CancelDuringTheStreamEndsAfterTheNextReply) {
    const QString path = m_folder.makeFile(u"x.bin"_s, 10);
    // A hundred steps at an interval of 30 ms last about three seconds, which leaves plenty of the
    // stream unread when the cancel comes at 2%.
    QJsonArray progress;
    for (int i = 1; i <= 100; ++i)
        progress.append(i);
    script({fileEntry(u"f1"_s, u"a.mkv"_s, path)}, progress, {{u"interval_ms"_s, 30}});
    auto player = std::make_shared<FakePlayer>();
    auto torrent = item();
    const auto outcome = play(torrent, player);
    // Waiting for the 2% text makes sure that the cancel meets a running stream and not the add or
    // the listing before it.
    ASSERT_TRUE(qvtest::waitUntil([&] { return player->cornerTexts.contains(u"Loading a.mkv (2%)..."_s); }, 10s));
    torrent->cancel();
    ASSERT_TRUE(qvtest::waitUntil([&] { return outcome->done; }, 5s));
    ASSERT_TRUE(outcome->error);
    EXPECT_EQ(outcome->error->code(), QVErrorCodeCancelled);
    EXPECT_EQ(outcome->error->localizedDescription(), u"Cancelled"_s);
    // By 2% about four texts are out: fetching, loading, 1% and 2%. Staying under ten shows that
    // the stream was not followed to its end.
    EXPECT_LT(player->cornerTexts.size(), 10);

    // The cancelled stream's remaining replies never answer the next request: it goes over
    // a new connection, with the torrent still added, and waits for its own stream.
    m_replies = {};
    script({fileEntry(u"f1"_s, u"a.mkv"_s, path)}, {50, 60});
    // Cleared so that the 60% text looked for below can only have been shown during the second
    // play.
    player->cornerTexts.clear();
    const auto again = play(torrent, player);
    ASSERT_TRUE(qvtest::waitUntil([&] { return again->done; }, 10s));
    ASSERT_FALSE(again->error);
    EXPECT_TRUE(player->cornerTexts.contains(u"Loading a.mkv (60%)..."_s));
    EXPECT_EQ(commands(u"torrent-add"_s), 1);
    EXPECT_EQ(commands(u"torrent-stream"_s), 2);
    torrent.reset();
    EXPECT_TRUE(m_folder.waitForLog(u"command torrent-drop\tt1"_s));
}

// Each row replaces the reply to one command with a bad one and names the error that must come out
// of fileWithPlayer(), whichever step it broke.
TEST_F(TorrentItemTest, StreamAndListingFailuresReachThePlayer) {
    struct Case {
        const char* name;
        QJsonObject replies;
        QString domain;
        int code;
    };
    // Replies of the wrong shape end in QVErrorDomain with code 3. The short reply announces 50
    // bytes, sends one and closes, which counts as a reset connection. A message from the server
    // itself keeps the connection's domain and code 0.
    const QList<Case> cases{
        {"an array as stream reply",
         {{u"torrent-stream"_s, QJsonArray{QJsonObject{{u"json"_s, QJsonArray{1}}}}}}, QString(QVErrorDomain), 3},
        {"a stream reply cut short",
         {{u"torrent-stream"_s, QJsonArray{QJsonObject{{u"length"_s, 50}, {u"text"_s, u"{"_s}, {u"close"_s, true}}}}},
         u"NSPOSIXErrorDomain"_s, ECONNRESET},
        {"a listing of unusable entries",
         {{u"torrent-files"_s, QJsonArray{QJsonObject{{u"json"_s, QJsonArray{QJsonObject{{u"id"_s, u"1"_s}}}}}}}},
         QString(QVErrorDomain), 3},
        {"an add without id",
         {{u"torrent-add"_s, QJsonArray{QJsonObject{{u"json"_s, QJsonObject{{u"torrent_id"_s, 5}}}}}}},
         QString(QVErrorDomain), 3},
        {"an error reply",
         {{u"torrent-add"_s,
           QJsonArray{QJsonObject{{u"json"_s, QJsonObject{{u"error"_s, QJsonObject{{u"message"_s, u"Bad magnet"_s}}}}}}}}},
         QString(QVServerConnectionErrorDomain), 0},
    };
    const QString path = m_folder.makeFile(u"x.bin"_s, 10);
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        m_replies = row.replies;
        script({fileEntry(u"f1"_s, u"a.mkv"_s, path)});
        const auto torrent = item(); // the steps hold it weakly: the caller keeps it
        const auto outcome = play(torrent, std::make_shared<FakePlayer>());
        ASSERT_TRUE(qvtest::waitUntil([&] { return outcome->done; }, 10s));
        EXPECT_FALSE(outcome->file);
        ASSERT_TRUE(outcome->error);
        EXPECT_EQ(outcome->error->domain(), row.domain);
        EXPECT_EQ(outcome->error->code(), row.code);
    }
}
