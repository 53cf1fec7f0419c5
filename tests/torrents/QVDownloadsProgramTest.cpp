// qvdownloads --wait run as a user runs it: its exit status says whether everything it
// was asked for arrived, with one line per record's end.

#include "DownloadsTestSupport.h"
#include "tests/torrents/CompanionTestSupport.h"

#include "tests/support/ProgramRun.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/TestPaths.h"

#include <QJsonArray>
#include <QStandardPaths>

using namespace downloadstest;
using namespace Qt::StringLiterals;
using qvtest::ScriptedHttpServer;

namespace {

// Runs the real qvdownloads executable with --wait and judges it from outside, by exit status,
// printed lines and the files left in the download folder. One test serves web pages from a
// scripted HTTP server, the other feeds a magnet link through a scripted companion folder. Both
// pass their arguments to one helper that runs the program and returns its status and output, then
// pick out lines by their first word. The server or companion has to be set up before the run,
// since the program contacts it straight away.
qvtest::ProgramRun qvdownloads(const QStringList& arguments) {
    return qvtest::runProgram(qvtest::path(QV_QVDOWNLOADS), arguments);
}

// The space added to the word makes it match as a whole first word: "failed" finds "failed
// missing.bin: ..." but would not find a line beginning "failedover". With no match the list is
// empty.
QByteArrayList linesStartingWith(const QByteArray& output, const QByteArray& word) {
    QByteArrayList lines;
    for (const QByteArray& line : output.split('\n')) {
        if (line.startsWith(word + ' '))
            lines.append(line);
    }
    return lines;
}

TEST(QVDownloadsProgram, EachRecordEndsOnceAndAFolderURLIsNamedByItsLastPart) {
    ScriptedHttpServer server;
    server.setResponder([](const ScriptedHttpServer::Request& request) -> std::optional<ScriptedHttpServer::Response> {
        if (request.target.startsWith("/show/"))
            return ScriptedHttpServer::Response::withBody("the show's page", "text/html");
        return ScriptedHttpServer::Response::withBody("gone", "text/plain", 404);
    });
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // A file left by an earlier run could otherwise satisfy the read at the end of the test.
    QFile::remove(downloads + u"/show"_s);

    const qvtest::ProgramRun missing = qvdownloads({u"--wait"_s, server.url(u"/missing.bin"_s).toString()});
    EXPECT_EQ(missing.status, 1) << missing.out.constData();
    EXPECT_EQ(linesStartingWith(missing.out, "failed").size(), 1) << missing.out.constData();
    // value(0) gives an empty array when there is no such line, so the check fails instead of
    // indexing past the end.
    EXPECT_TRUE(linesStartingWith(missing.out, "failed").value(0).startsWith("failed missing.bin: "));

    const qvtest::ProgramRun folder = qvdownloads({u"--wait"_s, server.url(u"/show/"_s).toString()});
    EXPECT_EQ(folder.status, 0) << folder.out.constData();
    // The URL path "/show/" ends in a slash and so has no last file name; the record takes "show"
    // from the folder part.
    EXPECT_EQ(linesStartingWith(folder.out, "finished"), QByteArrayList{"finished " + QFile::encodeName(downloads) + "/show"})
        << folder.out.constData();
    EXPECT_EQ(readAll(downloads + u"/show"_s), "the show's page");
}

// The companion lists the torrent's files behind a placeholder that then leaves the
// list: the files' arrival is a success, not the placeholder's cancellation a failure.
TEST(QVDownloadsProgram, ATorrentWhoseFilesAllArriveEndsWell) {
    companiontest::CompanionFolder companion;
    QJsonArray files;
    for (int i = 0; i < 2; ++i) {
        // The sizes differ, 3000 and 3001 bytes, so the two sources are not interchangeable.
        const QString path = companion.makeFile(u"src-%1.bin"_s.arg(i), 3000 + i);
        files.append(QJsonObject{{u"id"_s, u"f%1"_s.arg(i)}, {u"filename"_s, u"Program Movie/part%1.mkv"_s.arg(i)}, {u"path"_s, path}});
    }
    companion.setScript({{u"torrents"_s, QJsonArray{QJsonObject{{u"id"_s, u"t1"_s}, {u"files"_s, files}}}}});

    const qvtest::ProgramRun run = qvdownloads({u"--wait"_s, u"--bundle-dir"_s, companion.path(), u"magnet:?xt=urn:btih:def&dn=Program"_s});
    EXPECT_EQ(run.status, 0) << run.out.constData() << run.err.constData();
    EXPECT_EQ(linesStartingWith(run.out, "finished").size(), 2) << run.out.constData();
    EXPECT_TRUE(linesStartingWith(run.out, "failed").isEmpty()) << run.out.constData();
    EXPECT_EQ(linesStartingWith(run.out, "removed").size(), 1) << run.out.constData(); // the placeholder
}

} // namespace
