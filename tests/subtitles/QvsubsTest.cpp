// The qvsubs command-line program, run as a child process.
#include "libraries/QVFile.h"
#include "tests/subtitles/QtPrinters.h"
#include "tests/subtitles/SubtitlesTestSupport.h"
#include "tests/support/FakeOpenSubtitlesServer.h"
#include "tests/support/TestPaths.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// The status stays -1 for a process that did not exit normally, which keeps a crash apart from the
// program's own exit code 1.
struct ToolRun {
    int status = -1;
    QByteArray out;
    QByteArray err;
};

// Runs the program to its end and collects both streams. The output is read after the wait, when
// it is complete. Callers that need another home or service address pass a changed copy of the
// environment.
ToolRun qvsubs(const QStringList& arguments, const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(qvtest::path(QVSUBS_PATH), arguments);
    EXPECT_TRUE(process.waitForFinished(60000));
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput(),
            process.readAllStandardError()};
}

QString fixture(const QString& name) { return qvtest::path(QV_SUBTITLES_FIXTURES "/") + name; }

} // namespace

// The same Russian subtitles are cleaned once as UTF-8 and once as Windows-1251. Equal output
// means that the program recognised the encoding by itself, as no argument names it.
TEST(Qvsubs, CleanOfWindows1251EqualsCleanOfUtf8) {
    QTemporaryDir dir;
    QFile original(fixture(u"ru.srt"_s));
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    QFile converted(dir.filePath(u"ru-1251.srt"_s));
    ASSERT_TRUE(converted.open(QIODevice::WriteOnly));
    // The tool gets the whole fixture on its standard input, and runTool records a test failure
    // when the conversion does not succeed.
    converted.write(subtitlestest::runTool(u"iconv"_s, {u"-f"_s, u"UTF-8"_s, u"-t"_s, u"WINDOWS-1251"_s},
                                           original.readAll()));
    // Closing writes out buffered bytes before the child process opens the file.
    converted.close();
    const ToolRun fromUtf8 = qvsubs({u"clean"_s, fixture(u"ru.srt"_s)});
    const ToolRun from1251 = qvsubs({u"clean"_s, converted.fileName()});
    EXPECT_EQ(fromUtf8.status, 0);
    EXPECT_EQ(from1251.status, 0);
    EXPECT_TRUE(fromUtf8.out.startsWith("\xEF\xBB\xBF" "1\r\n00:00:03,500 --> 00:00:05,250\r\n"));
    EXPECT_EQ(from1251.out, fromUtf8.out);

    const ToolRun captions = qvsubs({u"captions"_s, fixture(u"en.srt"_s)});
    // One caption takes one line, with start, end and text separated by tabs. A line break inside
    // the text is therefore printed as a backslash and an "n".
    EXPECT_TRUE(captions.out.startsWith("3.500\t5.250\tI don't understand why you came back so late tonight.\\nThe car"));
    EXPECT_TRUE(qvsubs({u"vtt"_s, fixture(u"en.srt"_s)}).out.startsWith("\xEF\xBB\xBFWEBVTT\r\n\r\n1\r\n00:00:03.500"));
    const ToolRun missing = qvsubs({u"clean"_s, dir.filePath(u"none.srt"_s)});
    // A file that cannot be read gives status 1 and a message on the error stream, and leaves
    // standard output empty for whatever consumes it.
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(missing.out.isEmpty());
    EXPECT_FALSE(missing.err.isEmpty());
}

TEST(Qvsubs, SearchAgainstTheFakePrintsOneLinePerLanguage) {
    qvtest::FakeOpenSubtitlesServer server;
    QTemporaryDir dir;
    // 131072 is twice 65536, so the first and last blocks used for the hash meet without
    // overlapping and cover the whole file.
    QByteArray video(131072, '\0');
    for (int i = 0; i < video.size(); ++i)
        video[i] = char(i % 253);
    const QString videoPath = dir.filePath(u"The.Movie.2014.1080p.mkv"_s);
    QFile file(videoPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(video);
    file.close();
    const QString hash =
        QString::number(QVFile::hashWithStartBlock(video.left(65536), video.right(65536), video.size()), 16);
    // English has two rows and the output below names /en.srt alone, so the first match for a
    // language is the one printed.
    for (const auto& [language, path] : {std::pair{u"eng"_s, u"/en.srt"_s}, std::pair{u"pob"_s, u"/pt.srt"_s},
                                         std::pair{u"eng"_s, u"/en2.srt"_s}}) {
        server.addRow({{u"SubFormat"_s, u"srt"_s}, {u"SubLanguageID"_s, language},
                       {u"SubDownloadLink"_s, server.url(path).toString()},
                       {u"SubFileName"_s, u"The.Movie.2014.srt"_s}, {u"MovieHash"_s, hash},
                       {u"MovieByteSize"_s, u"131072"_s}});
        server.serveFile(path, "1\r\n00:00:01,000 --> 00:00:02,000\r\nHello\r\n");
    }
    // The release-name parser asks the catalogue, which the fake answers too.
    server.serveFile(u"/api/v1/db/item/"_s, R"([{"id":68646,"type":"movie","title":"The Movie","year":2014}])");
    QFile info(dir.filePath(u"Info.json"_s));
    ASSERT_TRUE(info.open(QIODevice::WriteOnly));
    info.write(u"{\"QVServiceURL\": \"%1\"}"_s.arg(server.url(u""_s).toString()).toUtf8());
    info.close();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The file written above sends the program's service requests to the fake server, and this
    // variable tells the child process where to find it.
    environment.insert(u"QV_BUNDLE_INFO"_s, info.fileName());

    const ToolRun found = qvsubs({u"search"_s, u"--file"_s, videoPath, u"--languages"_s, u"en,pt_BR,fr"_s, u"--key"_s,
                              u"Tool Key"_s, u"--endpoint"_s, server.endpoint().toString()},
                             environment);
    EXPECT_EQ(found.status, 0) << found.err.toStdString();
    EXPECT_TRUE(found.err.isEmpty()) << found.err.toStdString(); // nothing left running at exit
    // French was asked for but has no row, so it gets no line and the status is still 0.
    EXPECT_EQ(QString::fromUtf8(found.out), u"en\t%1\npt_BR\t%2\n"_s.arg(server.url(u"/en.srt"_s).toString(),
                                                                         server.url(u"/pt.srt"_s).toString()));
    // The key given on the command line is also the user agent of the calls.
    EXPECT_EQ(server.calls().first().userAgent, "Tool Key");

    // A season with nothing else to search by is refused with status 1.
    const ToolRun bad = qvsubs({u"search"_s, u"--season"_s, u"1"_s});
    EXPECT_EQ(bad.status, 1);
    EXPECT_FALSE(bad.err.isEmpty());
}

// The subtitle file fetched by one run is in the cache for the next one with the same home.
TEST(Qvsubs, ASecondRunWithOneHomeFetchesNothing) {
    qvtest::FakeOpenSubtitlesServer server;
    server.serveFile(u"/en.srt"_s, "1\r\n00:00:01,000 --> 00:00:02,000\r\nHello\r\n");
    QTemporaryDir home;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Both variables lead into the new temporary directory, so the first run starts with an empty
    // cache and the second finds what the first left there.
    environment.insert(u"HOME"_s, home.path());
    environment.insert(u"XDG_CACHE_HOME"_s, home.filePath(u"cache"_s));
    const QStringList arguments{u"clean"_s, server.url(u"/en.srt"_s).toString()};

    const ToolRun first = qvsubs(arguments, environment);
    const ToolRun second = qvsubs(arguments, environment);
    EXPECT_EQ(first.status, 0) << first.err.toStdString();
    EXPECT_EQ(second.status, 0) << second.err.toStdString();
    EXPECT_TRUE(first.out.contains("\r\nHello\r\n")) << first.out.toStdString();
    EXPECT_EQ(second.out, first.out);
    // Two runs with equal output and a single request mean that the second was answered from the
    // cache.
    EXPECT_EQ(server.fileRequestCount(), 1);
}
