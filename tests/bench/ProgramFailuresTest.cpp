// Every command-line program of bench/ on an input it cannot handle: it says why, on
// its error stream and nothing else there, and ends with status 1 in good time. (A
// completion that runs before the event loop starts must not lose the program's
// exit, which would leave it running for ever.)

#include "tests/support/ProgramRun.h"
#include "tests/support/TestHelpers.h"
#include "tests/support/TestPaths.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTcpServer>

#include <gtest/gtest.h>

namespace {

// One row of the table below. The rows are brace-initialised by position, so the order of the
// fields is part of their meaning, and output comes last with a default so that a row can simply
// leave it out.
struct FailingRun {
    // Goes only into the trace of a failed check; the program does not receive it.
    const char* name;
    QString program;
    QStringList arguments;
    // Each line the program writes to standard error must match this, and there is
    // at least one; "" for a program that reports failures on standard output.
    const char* errorLine;
    // What standard output must hold (a pattern), or nullptr when it must stay empty.
    const char* output = nullptr;
};

// A line of the application's own log, which programs built on the player keep on stderr.
#define QV_LOG_LINE(program) "^[0-9-]+ [0-9:.]+ " program "\\[[0-9]+:[0-9]+\\] [A-Z]+ \\([a-z ]+\\): .+$"

// Runs the rows one after another in a single test. A failed EXPECT lets the remaining checks and
// rows go on, while a failed ASSERT ends the test and leaves the later rows unrun.
TEST(ProgramFailuresTest, EachProgramEndsWithStatusOneAndOnlyItsErrorOnStandardError) {
    const QString folder = qvtest::testRoot() + QStringLiteral("/failures");
    // Creates the parent folder too, so this one call is enough for the file written below.
    QDir().mkpath(folder + QStringLiteral("/empty"));
    // Only the path is made here. Several rows depend on no file existing at it.
    const QString missing = folder + QStringLiteral("/missing.mkv");
    const QString small = folder + QStringLiteral("/small.mkv");
    {
        // The block closes the file at its end, which flushes the buffered bytes before a program
        // reads them.
        QFile file(small);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // 1000 bytes, so the row that reads at 5000 starts well beyond the end.
        file.write(QByteArray(1000, 'v'));
    }
    QTcpServer taken; // a port in use, for the server that cannot listen on it
    // With no port given, the system picks a free one. The server has to stay in scope until the
    // loop is done, since its destructor would release the port.
    ASSERT_TRUE(taken.listen(QHostAddress::Any));
    const QString busyPort = QString::number(taken.serverPort());
    // These rows count on nothing listening on port 1 of the local machine.
    const QString closed = QStringLiteral("http://127.0.0.1:1");

    // An output pattern is matched against the whole of standard output, where ^ and $ mean its
    // start and end, not those of a line. "^added 0 [^\n]+\nfailed ..." therefore allows exactly
    // two lines, while "(^|\n)error ..." accepts other lines before the last one.
    const FailingRun rows[] = {
        {"qvfiles read of a missing file", qvtest::path(QV_PROGRAM_qvfiles), {QStringLiteral("read"), missing, QStringLiteral("0"), QStringLiteral("10")},
         "^qvfiles: .*missing\\.mkv: No such file or directory$"},
        {"qvfiles read past the end", qvtest::path(QV_PROGRAM_qvfiles), {QStringLiteral("read"), small, QStringLiteral("5000"), QStringLiteral("10")},
         "^qvfiles: .+$"},
        {"qvfiles hash of a missing file", qvtest::path(QV_PROGRAM_qvfiles), {QStringLiteral("hash"), missing},
         "^qvfiles: .*missing\\.mkv: No such file or directory$"},
        {"tksearch of a closed port", qvtest::path(QV_PROGRAM_tksearch),
         {QStringLiteral("--template"), closed + QStringLiteral("/search?q={searchTerms}"), QStringLiteral("show")},
         "^error .+$", "^template [^\n]+\n$"},
        {"qvtorrent of something that is no torrent", qvtest::path(QV_PROGRAM_qvtorrent),
         {QStringLiteral("--bundle-dir"), folder + QStringLiteral("/empty"), QStringLiteral("http://127.0.0.1:1/page.html")},
         "", "^error QVErrorDomain 3 .+\n$"},
        {"qvdownloads of a closed port", qvtest::path(QV_PROGRAM_qvdownloads),
         {QStringLiteral("--wait"), closed + QStringLiteral("/file.bin")},
         "", "^added 0 [^\n]+\nfailed file\\.bin: [^\n]+\n$"},
        {"qvbrowse of a missing folder", qvtest::path(QV_PROGRAM_qvbrowse), {folder + QStringLiteral("/no-such-folder")},
         "^qvbrowse: not a folder: .+$"},
        {"httpserve on a port in use", qvtest::path(QV_PROGRAM_httpserve),
         {QStringLiteral("--port"), busyPort, QStringLiteral("--root"), folder}, "^httpserve: .+$"},
        {"qvprobe of a missing file", qvtest::path(QV_PROGRAM_qvprobe), {missing},
         "^qvprobe: .*missing\\.mkv: No such file or directory$"},
        {"qvopen of a missing file", qvtest::path(QV_PROGRAM_qvopen), {missing}, QV_LOG_LINE("qvopen"),
         "(^|\n)alert Error opening [^\n]*missing\\.mkv[^\n]*\n$"},
        {"qvplay of a missing file", qvtest::path(QV_PROGRAM_qvplay), {QStringLiteral("--engine"), QStringLiteral("gst"), missing},
         QV_LOG_LINE("qvplay"), "(^|\n)error [^\n]+\nfirst-frame-ms -1\\.0 [^\n]+\n$"},
        {"vlcopen of a missing file", qvtest::path(QV_PROGRAM_vlcopen), {missing}, "^vlcopen: .*missing\\.mkv: .+$"},
        {"qvsubs of a missing file", qvtest::path(QV_PROGRAM_qvsubs), {QStringLiteral("clean"), folder + QStringLiteral("/missing.srt")},
         "^qvsubs: .*missing\\.srt.+$"},
        {"qvapi signing in at a closed port", qvtest::path(QV_PROGRAM_qvapi),
         {QStringLiteral("--service"), closed, QStringLiteral("sign-in"), QStringLiteral("bob"), QStringLiteral("secret")},
         "^qvapi: .+$"},
        {"qvlibs of a library that does not exist", qvtest::path(QV_PROGRAM_qvlibs), {QStringLiteral("items"), QStringLiteral("Nowhere")},
         "", "^error\tqvlibs\t1\tno library named Nowhere\n$"},
        {"castctl looking for a server that never comes", qvtest::path(QV_PROGRAM_castctl),
         {QStringLiteral("scan"), QStringLiteral("--server"), QStringLiteral("Nobody"), QStringLiteral("--seconds"), QStringLiteral("1")},
         "^castctl: no media server named \"Nobody\" found in 1 s$"},
        {"upnpctl browsing a closed port", qvtest::path(QV_PROGRAM_upnpctl), {QStringLiteral("browse"), closed + QStringLiteral("/d.xml")},
         "", "^error\tNSURLErrorDomain\t-1004\t[^\n]+\n$"},
        {"keelctl requesting a closed port", qvtest::path(QV_PROGRAM_keelctl),
         {QStringLiteral("request"), QStringLiteral("--retries"), QStringLiteral("0"), closed + QStringLiteral("/x")},
         "", "(^|\n)error\tNSURLErrorDomain\t-1004\t[^\n]+\n$"},
        {"imdb_parser_bench of a missing list", qvtest::path(QV_PROGRAM_imdb_parser_bench), {missing}, "^cannot read .*missing\\.mkv$"},
    };
    for (const FailingRun& row : rows) {
        SCOPED_TRACE(row.name);
        // The limit is in milliseconds and applies to each row separately.
        const qvtest::ProgramRun outcome = qvtest::runProgram(row.program, row.arguments, 20000);
        // The status and output of an unfinished program would say nothing, so the test stops
        // here.
        ASSERT_TRUE(outcome.finished) << "still running after 20 s";
        EXPECT_EQ(outcome.status, 1) << outcome.err.constData() << outcome.out.constData();
        // Skipping empty parts keeps the final newline from counting as a line: "a\n" gives just
        // "a". Blank lines on standard error thus go unnoticed.
        const QStringList errors = QString::fromLocal8Bit(outcome.err).split(u'\n', Qt::SkipEmptyParts);
        // Looks at the first character, so errorLine must not be nullptr; "" selects the other
        // branch.
        if (*row.errorLine) {
            // Without this check a silent program would pass, as the loop below would have nothing
            // to test.
            EXPECT_FALSE(errors.isEmpty());
            const QRegularExpression line(QString::fromLatin1(row.errorLine));
            for (const QString& error : errors)
                EXPECT_TRUE(line.match(error).hasMatch()) << "stray line on stderr: " << error.toStdString();
        } else {
            EXPECT_TRUE(errors.isEmpty()) << outcome.err.constData();
        }
        // Here the pointer itself decides. An empty string would count as a pattern, and one that
        // matches any output.
        if (row.output) {
            EXPECT_TRUE(QRegularExpression(QString::fromLatin1(row.output)).match(QString::fromLocal8Bit(outcome.out)).hasMatch())
                << outcome.out.constData();
        } else {
            // Tests the raw bytes, so even a lone newline fails, unlike on standard error.
            EXPECT_TRUE(outcome.out.isEmpty()) << outcome.out.constData();
        }
    }
}

} // namespace
