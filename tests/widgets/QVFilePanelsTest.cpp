// The folders a file panel would open in are asked on other threads, for a moment at
// most: one on a share whose server went quiet is passed over, and asked only once
// however often a panel opens, so that no more threads pile up waiting on it. A panel
// listing thousands of files leaves the program answering.

#include "widgets/QVFilePanels.h"

#include "tests/support/MountNamespace.h"
#include "tests/support/StallingMount.h"
#include "tests/support/TestHelpers.h"
#include "tests/support/WaitScale.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QIcon>
#include <QTimer>

#include <algorithm>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

TEST(FilePanelsTest, AFolderThatDoesNotAnswerIsPassedOverAndAskedOnlyOnce) {
    QV_RUN_IN_MOUNT_NAMESPACE()
    const QDir root(qvtest::testRoot());
    ASSERT_TRUE(root.mkpath(u"near"_s));
    qvtest::StallingMount share(root.filePath(u"share"_s));
    if (!share.isMounted())
        GTEST_SKIP() << "no file system of our own here: " << share.error().toStdString();
    share.stall();
    QVFilePanels::setAnswerBound(100ms);
    const QString near = root.filePath(u"near"_s);
    const QString missing = root.filePath(u"missing"_s);

    // In the order given: the quiet share, then a name that is no folder, then a folder.
    EXPECT_EQ(QVFilePanels::firstAnswering({share.folder(), missing, near}), near);
    ASSERT_TRUE(qvtest::waitUntil([&] { return share.stalledLookups() == 1; }, 10s));
    EXPECT_EQ(QVFilePanels::firstAnswering({near, share.folder()}), near);
    // Still unanswered: passed over at once, not asked again.
    for (int opened = 0; opened < 3; ++opened)
        EXPECT_TRUE(QVFilePanels::firstAnswering({share.folder(), missing}).isEmpty());
    EXPECT_EQ(share.stalledLookups(), 1);
    QVFilePanels::setAnswerBound(500ms);
}

// A folder of thousands of files of every sort of name shown in a panel: the panel tells
// each file's kind and icon on the main thread as its reading thread lists them, and the
// program must go on answering meanwhile (a person's downloads, or /tmp).
TEST(FilePanelsTest, AFolderOfThousandsOfFilesKeepsTheProgramAnswering) {
    const QDir folder(QDir(qvtest::testRoot()).filePath(u"thousands"_s));
    ASSERT_TRUE(folder.mkpath(u"."_s));
    constexpr int files = 3000;
    const QStringList patterns{
        u"Film.Name.%1.1080p.x264.mkv"_s,
        u"dbus-%1"_s,
        u"notes %1.txt"_s,
        u"clip-%1.mp4"_s,
        u"Series.S01E%1.srt"_s,
        u"archive-%1.tar.gz"_s,
    };
    for (int i = 0; i < files; ++i) {
        QFile file(folder.filePath(patterns.at(i % patterns.size()).arg(i)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // Icons looked up as a desktop looks them up, with a theme folder of the user's own
    // (where installed programs put theirs) before the system's.
    const QString theme = QIcon::themeName();
    const QStringList themePaths = QIcon::themeSearchPaths();
    const QString userIcons = QDir(qvtest::testRoot()).filePath(u"icons"_s);
    ASSERT_TRUE(QDir(userIcons).mkpath(u"hicolor/512x512/apps"_s));
    QIcon::setThemeSearchPaths({userIcons, u"/usr/share/icons"_s});
    QIcon::setThemeName(u"hicolor"_s);
    QFileDialog* panel = QVFilePanels::panel(u"thousands"_s);
    QElapsedTimer sinceTick;
    qint64 longest = 0;
    QTimer ticks;
    QObject::connect(&ticks, &QTimer::timeout, [&] { longest = std::max(longest, sinceTick.restart()); });
    QVFilePanels::prepare(panel, {folder.path()}, nullptr);
    sinceTick.start();
    ticks.start(5);
    panel->show();
    auto* model = panel->findChild<QFileSystemModel*>();
    ASSERT_NE(model, nullptr);
    EXPECT_TRUE(
        qvtest::waitUntil([&] { return model->rowCount(model->index(folder.path())) == files; }, 120s))
        << model->rowCount(model->index(folder.path())) << " of " << files << " listed";
    // Telling the kinds of a folder this size takes a tenth of a second at a time on a quiet
    // machine (seconds under the sanitizers, which record where every allocation came from);
    // an icon looked up in the theme for each file took 15 s in one go.
    const auto bound = qvtest::scaled(3000ms).count();
    EXPECT_LT(longest, bound) << "the program did not answer for " << longest
                              << " ms while the panel listed the folder";
    panel->hide();
    QIcon::setThemeName(theme);
    QIcon::setThemeSearchPaths(themePaths);
}

} // namespace
