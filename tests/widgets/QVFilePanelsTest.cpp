// The folders a file panel would open in are asked on other threads, for a moment at
// most: one on a share whose server went quiet is passed over, and asked only once
// however often a panel opens, so that no more threads pile up waiting on it.

#include "widgets/QVFilePanels.h"

#include "tests/support/MountNamespace.h"
#include "tests/support/StallingMount.h"
#include "tests/support/TestHelpers.h"

#include <gtest/gtest.h>

#include <QDir>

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

} // namespace
