// qvdownloads killed with SIGKILL in the middle of a paced transfer, then started
// again on the same folders: it re-attaches the transfer and asks for the rest.

#include "DownloadsTestSupport.h"

#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/TestPaths.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <signal.h>

using namespace downloadstest;
using qvtest::ScriptedHttpServer;

namespace {

QString partialFile() {
    QDirIterator it(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation), {QStringLiteral("*.part")},
                    QDir::Files, QDirIterator::Subdirectories);
    return it.hasNext() ? it.next() : QString();
}

TEST(QVDownloadsKill, KilledChildResumesWithRangeAndFinishesTheExactFile) {
    const QByteArray file = patternBytes(500 * 1000, 7);
    ScriptedHttpServer server;
    std::atomic<bool> paced{true};
    server.setResponder([&](const ScriptedHttpServer::Request& request) {
        auto response = ScriptedHttpServer::Response::forFile(request, file, "\"k1\"");
        if (paced) {
            // Nine tenths of the file over two seconds, then nothing until the kill: however
            // slowly the test reads the child's progress, the child is killed in the middle
            // of the transfer.
            response.bytesPerSecond = 200 * 1000;
            response.pauseBodyAfter = file.size() * 9 / 10;
        }
        return response;
    });
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    QFile::remove(downloads + QStringLiteral("/killed.bin"));

    QProcess first;
    first.start(qvtest::path(QV_QVDOWNLOADS), {server.url(QStringLiteral("/killed.bin")).toString()});
    ASSERT_TRUE(first.waitForStarted());
    // Past 20 %: the child reports progress lines as bytes reach its partial file.
    bool past = false;
    QByteArray output;
    while (!past && first.waitForReadyRead(10'000)) {
        output += first.readAllStandardOutput();
        for (const QByteArray& line : output.split('\n')) {
            const QList<QByteArray> words = line.split(' ');
            if (words.value(0) == "progress" && words.value(1).toLongLong() > file.size() / 5)
                past = true;
        }
    }
    ASSERT_TRUE(past) << output.constData();
    ::kill(pid_t(first.processId()), SIGKILL);
    ASSERT_TRUE(first.waitForFinished());
    const QString partial = partialFile();
    ASSERT_FALSE(partial.isEmpty());
    const qint64 onDisk = QFileInfo(partial).size();
    paced = false;

    QProcess second;
    second.start(qvtest::path(QV_QVDOWNLOADS), {QStringLiteral("--wait")});
    ASSERT_TRUE(second.waitForFinished(30'000));
    const QByteArray secondOutput = second.readAllStandardOutput();
    EXPECT_EQ(second.exitCode(), 0) << secondOutput.constData();
    EXPECT_TRUE(secondOutput.contains("finished " + QFile::encodeName(downloads) + "/killed.bin"))
        << secondOutput.constData();
    EXPECT_EQ(readAll(downloads + QStringLiteral("/killed.bin")), file);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2);
    const QByteArray range = requests.last().header("Range");
    ASSERT_TRUE(range.startsWith("bytes=")) << range.constData();
    EXPECT_GE(range.mid(6).chopped(1).toLongLong(), onDisk);
    EXPECT_LE(server.bodyBytesSent(), qint64(file.size() * 1.25));
}

} // namespace
