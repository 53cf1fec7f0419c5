// What the tests leave on the machine: nothing. A test's private bus takes its socket out of
// the temporary folder when it ends, and a death test's child keeps its private folders
// inside its parent's, which the parent removes (the child ends without removing its own).

#include "tests/support/PrivateSessionBus.h"
#include "tests/support/TestHelpers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include <cstdlib>

namespace {

TEST(TestHygiene, APrivateBusEndsLeavingNoSocketBehind) {
    QString socket;
    {
        PrivateSessionBus bus;
        ASSERT_TRUE(bus.isReady()) << "dbus-daemon did not start";
        socket = bus.socketPath();
        ASSERT_FALSE(socket.isEmpty()) << "no socket file in " << bus.address().toStdString();
        ASSERT_TRUE(QFileInfo::exists(socket));
    }
    EXPECT_FALSE(QFileInfo::exists(socket)) << socket.toStdString() << " was left behind";
}

TEST(TestHygiene, ADeathTestChildKeepsItsFoldersInsideItsParents) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child runs this test again from its start: what it finds is its own folders.
    EXPECT_EXIT(
        {
            const QDir above(QDir::cleanPath(qvtest::testRoot() + QStringLiteral("/..")));
            std::exit(above.dirName().startsWith(QStringLiteral("quenvo-test-")) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << "the child's folders are not inside its parent's " << qvtest::testRoot().toStdString();
}

} // namespace
