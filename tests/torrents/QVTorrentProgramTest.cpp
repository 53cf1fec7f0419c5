// The qvtorrent program end to end with qvserver_fake.

#include "tests/torrents/CompanionTestSupport.h"
#include "tests/support/TestPaths.h"

#include <QJsonArray>
#include <QProcess>

#include <csignal>

using namespace Qt::StringLiterals;
using namespace companiontest;

namespace {

// The single file makes the chooser unnecessary, and the single progress value accounts for the
// one percentage line in the output.
QJsonObject oneTorrent(const QString& path) {
    return {{u"torrents"_s,
             QJsonArray{QJsonObject{
                 {u"id"_s, u"t7"_s},
                 {u"progress"_s, QJsonArray{40}},
                 {u"files"_s, QJsonArray{QJsonObject{{u"id"_s, u"f"_s}, {u"filename"_s, u"d/clip.mkv"_s},
                                                     {u"path"_s, path}}}}}}}};
}

} // namespace

TEST(QVTorrentProgram, ResolvesAMagnetHoldsTheStreamAndDropsTheTorrentAtTheEnd) {
    const CompanionFolder folder;
    const QString path = folder.makeFile(u"clip.bin"_s, 20000);
    folder.setScript(oneTorrent(path));
    QProcess program;
    // --hold keeps the program running after it has printed the URL, so the stream can be read and
    // the moment of the drop observed.
    program.start(qvtest::path(QV_QVTORRENT),
                  {u"--bundle-dir"_s, folder.path(), u"--hold"_s, u"playback://magnet?xt=urn:btih:ff&dn=A+Clip"_s});
    QByteArray out;
    // Output may arrive in pieces, so each round waits at most 10 ms for more and appends it. The
    // URL is the last thing printed, which makes it the sign to stop.
    ASSERT_TRUE(qvtest::waitUntil([&] {
        program.waitForReadyRead(10);
        out += program.readAllStandardOutput();
        return out.contains("url ");
    }, std::chrono::seconds(15))) << out.constData();
    const QList<QByteArray> lines = out.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 5) << out.constData();
    EXPECT_EQ(lines[0], "corner Fetching file list...");
    EXPECT_EQ(lines[1], "corner Loading clip.mkv...");
    // A bare "corner" follows this line when the text is cleared.
    EXPECT_EQ(lines[2], "corner Loading clip.mkv (40%)...");
    EXPECT_EQ(lines[3], "corner");
    // Skips the four characters of "url ".
    const QByteArray url = lines[4].mid(4);
    EXPECT_TRUE(url.startsWith("http://localhost:")) << url.constData();
    EXPECT_TRUE(folder.logLines(u"command torrent-add"_s).contains(
        u"command torrent-add\tmagnet:?xt=urn:btih:ff&dn=A+Clip"_s));

    // While it holds, the stream is there for curl.
    QProcess curl;
    // An HTTP range includes both ends, so 100-199 is 100 bytes, the same as mid(100, 100) of the
    // source.
    curl.start(u"curl"_s, {u"-sS"_s, u"--max-time"_s, u"10"_s, u"-r"_s, u"100-199"_s, QString::fromLatin1(url)});
    ASSERT_TRUE(curl.waitForFinished(15000));
    QFile source(path);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    EXPECT_EQ(curl.readAllStandardOutput(), source.readAll().mid(100, 100));
    // Checked before the signal: the torrent must stay added while the stream is held.
    EXPECT_EQ(folder.logLines(u"command torrent-drop"_s).size(), 0);

    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(10000));
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_EQ(folder.logLines(u"command torrent-drop"_s), QStringList{u"command torrent-drop\tt7"_s});
}

TEST(QVTorrentProgram, RunsOneShotCommandsAndReportsErrors) {
    const CompanionFolder folder;
    struct Case {
        QStringList arguments;
        int status;
        QByteArray output;
    };
    // Output is compared to the last byte. An error line holds domain, code and message, and goes
    // with exit status 1. No script is set, so the magnet is unknown to the server and fails after
    // the first corner text.
    const QList<Case> cases{
        {{u"--command"_s, u"cache-size"_s}, 0, "reply {\"cache_size\":1048576}\n"},
        {{u"--command"_s, u"cache-set-max-size"_s, u"1073741824"_s}, 0, "reply {\"max_cache_size\":1073741824}\n"},
        {{u"--command"_s, u"no-such-command"_s}, 1, "error QVServerConnectionErrorDomain 0 unknown command\n"},
        {{u"--choose"_s, u"0"_s, u"magnet:?xt=urn:btih:unknown"_s}, 1,
         "corner Fetching file list...\nerror QVServerConnectionErrorDomain 0 unknown torrent\n"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.arguments.join(u' ').toStdString());
        QProcess program;
        program.start(qvtest::path(QV_QVTORRENT), QStringList{u"--bundle-dir"_s, folder.path()} + row.arguments);
        ASSERT_TRUE(program.waitForFinished(20000));
        EXPECT_EQ(program.exitCode(), row.status);
        EXPECT_EQ(program.readAllStandardOutput(), row.output);
    }
}
