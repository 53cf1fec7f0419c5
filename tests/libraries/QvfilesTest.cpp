// The qvfiles tool end to end: hashes of a file and of the same file served by
// httpserve, a scan against find(1), and --watch reporting a change.

#include "libraries/QVFile.h"
#include "tests/libraries/LibrariesTestSupport.h"
#include "tests/support/TestPaths.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>

#include <gtest/gtest.h>

using namespace qvtest;
using namespace std::chrono_literals;

namespace {

struct ToolRun {
    int status = -1;
    QByteArray out;
    QByteArray err;
};

ToolRun qvfiles(const QStringList& arguments, int timeoutMs = 20000) {
    QProcess process;
    process.start(qvtest::path(QV_QVFILES_PATH), arguments);
    process.waitForFinished(timeoutMs);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput(),
            process.readAllStandardError()};
}

quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

TEST(QvfilesTest, HashesAFileAndTheSameFileServedAlike) {
    const QString folder = freshFolder(QStringLiteral("qvhash"));
    writeFile(folder + QStringLiteral("/film.mkv"), patternBytes(100000));
    const ToolRun local = qvfiles({QStringLiteral("hash"), folder + QStringLiteral("/film.mkv")});
    ASSERT_EQ(local.status, 0) << local.err.constData();
    EXPECT_EQ(local.out, "5f9fe02060a246a0\t100000\n");

    QProcess server;
    const quint16 port = freePort();
    server.start(qvtest::path(QV_HTTPSERVE_PATH),
                 {QStringLiteral("--port"), QString::number(port), QStringLiteral("--root"), folder,
                  QStringLiteral("--localhost")});
    ASSERT_TRUE(server.waitForReadyRead(10000));
    const ToolRun remote = qvfiles({QStringLiteral("hash"), QStringLiteral("http://127.0.0.1:%1/film.mkv").arg(port)});
    server.terminate();
    server.waitForFinished();
    EXPECT_EQ(remote.status, 0) << remote.err.constData();
    EXPECT_EQ(remote.out, local.out);

    const ToolRun slice = qvfiles({QStringLiteral("read"), folder + QStringLiteral("/film.mkv"), QStringLiteral("-10"),
                               QStringLiteral("5")});
    EXPECT_EQ(slice.out, patternBytes(100000).mid(99990, 5));
    const ToolRun missing = qvfiles({QStringLiteral("hash"), folder + QStringLiteral("/none.mkv")});
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(missing.out.isEmpty());
    EXPECT_FALSE(missing.err.isEmpty());
}

TEST(QvfilesTest, ScanEqualsFindMinusIgnoredNamesAndWatchReportsChanges) {
    const QString folder = freshFolder(QStringLiteral("qvscan"));
    writeFile(folder + QStringLiteral("/a/One.MKV"), "11");
    writeFile(folder + QStringLiteral("/a/b/two.avi"), "222");
    writeFile(folder + QStringLiteral("/sample.mp4"), "4");
    writeFile(folder + QStringLiteral("/Sample-Trailer.mkv"), "5");
    writeFile(folder + QStringLiteral("/notes.txt"), "6");
    QStringList findArguments{folder, QStringLiteral("-type"), QStringLiteral("f"), QStringLiteral("(")};
    for (const char* extension : {"avi", "mkv", "mp4", "m4v", "mov", "wmv", "flv", "webm", "mpg", "mpeg", "ts",
                                  "m2ts", "3gp", "ogv", "divx", "xvid", "rmvb", "vob", "torrent"}) {
        if (findArguments.last() != QStringLiteral("("))
            findArguments.append(QStringLiteral("-o"));
        findArguments += {QStringLiteral("-iname"), QStringLiteral("*.") + QString::fromLatin1(extension)};
    }
    findArguments += {QStringLiteral(")"), QStringLiteral("-printf"), QStringLiteral("+\\t%s\\t%p\\n")};
    QProcess find;
    find.start(QStringLiteral("find"), findArguments);
    ASSERT_TRUE(find.waitForFinished());
    QStringList expected;
    for (const QString& line : QString::fromUtf8(find.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts)) {
        if (!line.contains(QStringLiteral("/sample.")) && !line.contains(QStringLiteral("/Sample-")))
            expected.append(line);
    }
    const ToolRun scan = qvfiles({QStringLiteral("scan"), folder});
    ASSERT_EQ(scan.status, 0);
    QStringList listed = QString::fromUtf8(scan.out).split(u'\n', Qt::SkipEmptyParts);
    EXPECT_EQ(listed.takeLast(), QStringLiteral("=\t2\t0"));
    listed.sort();
    expected.sort();
    EXPECT_EQ(listed, expected);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^gathered 2 files in [0-9.]+ ms\n$"))
                    .match(QString::fromUtf8(scan.err)).hasMatch()) << scan.err.constData();

    QProcess watch;
    watch.start(qvtest::path(QV_QVFILES_PATH), {QStringLiteral("scan"), folder, QStringLiteral("--watch"), QStringLiteral("3")});
    ASSERT_TRUE(watch.waitForReadyRead(10000));
    ASSERT_TRUE(QFile::copy(folder + QStringLiteral("/a/One.MKV"), folder + QStringLiteral("/copy.mkv")));
    ASSERT_TRUE(QFile::remove(folder + QStringLiteral("/a/b/two.avi")));
    ASSERT_TRUE(watch.waitForFinished(10000));
    const QString output = QString::fromUtf8(watch.readAllStandardOutput());
    EXPECT_TRUE(output.contains(QStringLiteral("+\t2\t") + folder + QStringLiteral("/copy.mkv\n"))) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("-\t") + folder + QStringLiteral("/a/b/two.avi\n"))) << output.toStdString();
}

// A Latin-1 name goes through the shell as its bytes (a QString argument would be
// encoded as UTF-8 and name another file): it is listed, hashed and read like any.
TEST(QvfilesTest, ANameThatIsNotUtf8IsListedHashedAndRead) {
    const QString folder = freshFolder(QStringLiteral("qvlatin"));
    const QByteArray content = patternBytes(100000);
    writeFile(folder + QStringLiteral("/plain.mkv"), content);
    ASSERT_TRUE(QFile::copy(folder + QStringLiteral("/plain.mkv"), folder + QStringLiteral("/copy.mkv")));
    const QByteArray latin = QFile::encodeName(folder) + "/caf\xE9.mkv";
    ASSERT_EQ(::rename(QFile::encodeName(folder + QStringLiteral("/copy.mkv")).constData(), latin.constData()), 0);
    auto inShell = [&](const QString& command) {
        QProcess shell;
        shell.start(QStringLiteral("sh"), {QStringLiteral("-c"), command, qvtest::path(QV_QVFILES_PATH), folder});
        shell.waitForFinished(20000);
        return ToolRun{shell.exitCode(), shell.readAllStandardOutput(), shell.readAllStandardError()};
    };
    const ToolRun hash = inShell(QStringLiteral("exec \"$0\" hash \"$1/$(printf 'caf\\351.mkv')\""));
    EXPECT_EQ(hash.status, 0) << hash.err.constData();
    EXPECT_EQ(hash.out, "5f9fe02060a246a0\t100000\n");
    const ToolRun read = inShell(QStringLiteral("exec \"$0\" read \"$1/$(printf 'caf\\351.mkv')\" 10 5"));
    EXPECT_EQ(read.out, content.mid(10, 5)) << read.err.constData();
    const ToolRun scan = qvfiles({QStringLiteral("scan"), folder});
    EXPECT_TRUE(scan.out.contains("+\t100000\t" + latin + "\n")) << scan.out.constData();
}

} // namespace
