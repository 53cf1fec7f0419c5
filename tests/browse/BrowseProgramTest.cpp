// qvbrowse as a user runs it: a folder of films through the real controller, page and grid.

#include "tests/browse/BrowseMedia.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TestHelpers.h"
#include "tests/support/TestPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>

#include <gtest/gtest.h>

TEST(BrowseProgramTest, ListsTheCallsAndTheCellsOfAFolder) {
    const QString folder = qvtest::testRoot() + QStringLiteral("/qvbrowse-films");
    QDir().mkpath(folder);
    // Sparse files, large enough not to count as small videos.
    for (const QString& name : {QStringLiteral("Night Ferry.mkv"), QStringLiteral("<b>Arrival</b>.mp4")}) {
        QFile file(folder + u'/' + QString(name).replace(u'/', u'_'));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(60 * 1024 * 1024));
    }
    const QString grab = qvtest::testRoot() + QStringLiteral("/qvbrowse.png");
    const qvtest::ProgramRun run = qvtest::runProgram(qvtest::path(QV_QVBROWSE_PATH),
                                                      {QStringLiteral("--grab"), grab, QStringLiteral("--window"),
                                                       QStringLiteral("800x600"), folder},
                                                      90000); // a bound on a hang: 6 s here, 35 s under AddressSanitizer
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.status, 0) << run.err.constData();
    const QString out = QString::fromUtf8(run.out);
    EXPECT_TRUE(out.contains(QStringLiteral("items\t2\t0\t0\n"))) << out.toStdString();
    EXPECT_TRUE(out.endsWith(QStringLiteral("cell\t0\t0\t<b>Arrival<_b>.mp4\ncell\t0\t1\tNight Ferry.mkv\n")))
        << out.toStdString();
    EXPECT_EQ(QImage(grab).size(), QSize(800, 600));
}

// A folder without videos shows an empty page: the run ends with no cells, not a spinner
// for ever (the files library answers an empty first batch at once), and a wait for its
// pictures ends at once.
TEST(BrowseProgramTest, AnEmptyFolderEndsWithAnEmptyPage) {
    const QString folder = qvtest::testRoot() + QStringLiteral("/qvbrowse-empty");
    QDir().mkpath(folder);
    const qvtest::ProgramRun run = qvtest::runProgram(qvtest::path(QV_QVBROWSE_PATH),
                                                      {QStringLiteral("--timeout"), QStringLiteral("20"), folder},
                                                      30000);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.status, 0) << run.err.constData();
    const QString out = QString::fromUtf8(run.out);
    EXPECT_TRUE(out.contains(QStringLiteral("loading\t0\n"))) << out.toStdString();
    EXPECT_FALSE(out.contains(QStringLiteral("cell\t"))) << out.toStdString();

    // Scrolled to its end and waited for, an empty page has no picture to wait for: it
    // answers at once, with the process's thread peak and its threads' names, and its
    // peak memory.
    const qvtest::ProgramRun waited = qvtest::runProgram(
        qvtest::path(QV_QVBROWSE_PATH),
        {QStringLiteral("--scroll-to-end"), QStringLiteral("--wait-images"), QStringLiteral("--timeout"),
         QStringLiteral("20"), folder},
        30000);
    ASSERT_TRUE(waited.finished);
    EXPECT_EQ(waited.status, 0) << waited.err.constData();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("\\nscrolled\\t0\\t[0-9.]+\\nthreads\\t\\d+\\t[^\\n]+\\nmemory\\t\\d+\\nimages\\t0\\t[0-9.]+\\t\\d+\\t-?\\d+\\n$"))
                    .match(QString::fromUtf8(waited.out))
                    .hasMatch())
        << waited.out.constData();
}

// The peer of the grid's longest stall: a plain window of the size, shown, and its own
// longest stall; it takes no folder, and a folder with it is a usage error.
TEST(BrowseProgramTest, AnEmptyWindowReportsItsLongestStall) {
    const QString path = qvtest::path(QV_QVBROWSE_PATH);
    const qvtest::ProgramRun shown = qvtest::runProgram(
        path, {QStringLiteral("--empty-window"), QStringLiteral("--window"), QStringLiteral("320x200")}, 30000);
    ASSERT_TRUE(shown.finished);
    EXPECT_EQ(shown.status, 0) << shown.err.constData();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^empty-window\t\\d+\n$")).match(QString::fromUtf8(shown.out)).hasMatch())
        << shown.out.constData();

    const qvtest::ProgramRun withFolder =
        qvtest::runProgram(path, {QStringLiteral("--empty-window"), qvtest::testRoot()}, 30000);
    ASSERT_TRUE(withFolder.finished);
    EXPECT_EQ(withFolder.status, 1);
    EXPECT_TRUE(withFolder.out.isEmpty()) << withFolder.out.constData();
    EXPECT_TRUE(withFolder.err.startsWith("qvbrowse: usage:")) << withFolder.err.constData();
}

// Waiting for the pictures reports the main thread's longest stall twice: over the whole
// run, and after the window's first frame (which Qt paints inside the first expose), never
// more than the first.
TEST(BrowseProgramTest, WaitingForPicturesReportsTheStallAfterTheFirstFrame) {
    const QString clip = qvtest::redGreenClip(QStringLiteral("stall-clip.mp4"));
    ASSERT_FALSE(clip.isEmpty());
    const QString folder = qvtest::testRoot() + QStringLiteral("/qvbrowse-stall");
    QDir().mkpath(folder);
    const QString film = folder + QStringLiteral("/Harbour.mp4");
    ASSERT_TRUE(QFile::copy(clip, film));
    // Padded past the size under which the files library leaves a video out.
    ASSERT_TRUE(QFile::resize(film, 60 * 1024 * 1024));
    const qvtest::ProgramRun run = qvtest::runProgram(
        qvtest::path(QV_QVBROWSE_PATH),
        {QStringLiteral("--wait-images"), QStringLiteral("--window"), QStringLiteral("640x480"), folder}, 60000);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.status, 0) << run.err.constData();
    const QRegularExpressionMatch images =
        QRegularExpression(QStringLiteral("\\nimages\\t1\\t[0-9.]+\\t(\\d+)\\t(\\d+)\\n$")).match(QString::fromUtf8(run.out));
    ASSERT_TRUE(images.hasMatch()) << run.out.constData();
    EXPECT_LE(images.captured(2).toLongLong(), images.captured(1).toLongLong());
}

// The video file types come from the bundle information file beside the program: a copy
// of the program in a folder without one ends at once with an error naming the file,
// instead of a page that never shows the folder's films.
TEST(BrowseProgramTest, AProgramWithoutItsBundleInformationSaysWhichFileIsMissing) {
    const QString folder = qvtest::testRoot() + QStringLiteral("/qvbrowse-no-info");
    QDir().mkpath(folder + QStringLiteral("/films"));
    QFile film(folder + QStringLiteral("/films/Night Ferry.mkv"));
    ASSERT_TRUE(film.open(QIODevice::WriteOnly));
    ASSERT_TRUE(film.resize(60 * 1024 * 1024));
    const QString copy = folder + QStringLiteral("/qvbrowse");
    ASSERT_TRUE(QFile::copy(qvtest::path(QV_QVBROWSE_PATH), copy));
    const qvtest::ProgramRun run =
        qvtest::runProgram(copy, {QStringLiteral("--timeout"), QStringLiteral("20"), folder + QStringLiteral("/films")}, 15000);
    ASSERT_TRUE(run.finished) << "still running after 15 s";
    EXPECT_EQ(run.status, 1);
    const QString info = QFileInfo(folder).canonicalFilePath() + QStringLiteral("/Info.json");
    EXPECT_TRUE(QString::fromUtf8(run.err).startsWith(QStringLiteral("qvbrowse: ") + info + QStringLiteral(" is missing")))
        << run.err.constData();
    EXPECT_TRUE(run.out.isEmpty()) << run.out.constData();
}
