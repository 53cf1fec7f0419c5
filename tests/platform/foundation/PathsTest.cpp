// The standard folders follow the XDG variables that the test main points at private folders.

#include "platform/foundation/Paths.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace {

// Points each variable in turn at a folder that does not exist, and expects the function to name
// it without creating it.
TEST(Paths, FollowTheXdgFoldersAndCreateNothing) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const struct {
        const char* variable;
        std::function<QString()> folder;
    } rows[] = {
        {"XDG_DATA_HOME", platform::Paths::applicationSupportDirectory},
        {"XDG_CACHE_HOME", platform::Paths::cachesDirectory},
        {"XDG_CONFIG_HOME", platform::Paths::preferencesDirectory},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.variable);
        // Put back at the end of the row, since the environment is shared by the whole process and
        // other tests use the private folders.
        const QByteArray saved = qgetenv(row.variable);
        const QString wanted = root.filePath(QString::fromLatin1(row.variable));
        qputenv(row.variable, wanted.toLocal8Bit());
        EXPECT_EQ(row.folder(), wanted);
        EXPECT_FALSE(QDir(wanted).exists()) << "the stores create their own folders";
        qputenv(row.variable, saved);
        // A path remembered from the first call would fail here.
        EXPECT_EQ(row.folder(), QString::fromLocal8Bit(saved));
    }
}

} // namespace
