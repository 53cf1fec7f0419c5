/*
 * Checks how the application's start at login is switched on, found and switched off through
 * autostart entries. The fixture points the XDG variables at a user and a system folder under the
 * test root and names a small script as the application. Tests then write entries by hand or let
 * the opener write them, and judge the result by the files left in the user folder and by reading
 * entries back. The last test hands command lines straight to the check that decides whether an
 * entry starts the application.
 */
#include "app/QVAppOpener.h"

#include "tests/support/TestHelpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// A private user folder and one system folder; the "application" is a file of its own.
class AppOpenerTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_root = qvtest::testRoot() + u"/opener"_s;
        qputenv("XDG_CONFIG_HOME", (m_root + u"/user"_s).toUtf8());
        qputenv("XDG_CONFIG_DIRS", (m_root + u"/system"_s).toUtf8());
        m_app = m_root + u"/bin/quenvo"_s;
        write(m_app, "#!/bin/sh\n");
        QVAppOpener::setAppPathForTesting(m_app);
    }
    void TearDown() override { QVAppOpener::setAppPathForTesting({}); }

    // The assertion returns from this function alone, so a file that cannot be opened marks the
    // test as failed but the calling test runs on.
    static void write(const QString& path, const QByteArray& body) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(body);
    }
    QString user(const QString& name) const { return m_root + u"/user/autostart/"_s + name; }
    QString system(const QString& name) const { return m_root + u"/system/autostart/"_s + name; }
    // Sorted by name, so that tests can compare the whole list; a folder that does not exist gives
    // an empty one.
    QStringList userFiles() const {
        return QDir(m_root + u"/user/autostart"_s).entryList(QDir::Files, QDir::Name);
    }

    QString m_root;
    QString m_app;
};

} // namespace

TEST_F(AppOpenerTest, EnablingTwiceLeavesOneValidEntry) {
    EXPECT_FALSE(QVAppOpener::isOpenAtLoginEnabled());
    QVAppOpener::setOpenAtLoginEnabled(true);
    QVAppOpener::setOpenAtLoginEnabled(true);
    EXPECT_TRUE(QVAppOpener::isOpenAtLoginEnabled());
    ASSERT_EQ(userFiles(), QStringList{QVAppOpener::EntryFileName});
    const auto entry = platform::DesktopEntry::read(user(QVAppOpener::EntryFileName));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->execArguments(), (QStringList{m_app, QVAppOpener::OpenedAtLoginArgument}));

    // The outside validator is optional and comes last, so a machine without it has still run
    // every check above.
    const QString validator = QStandardPaths::findExecutable(u"desktop-file-validate"_s);
    if (validator.isEmpty())
        GTEST_SKIP() << "desktop-file-validate is not installed";
    QProcess check;
    check.start(validator, {user(QVAppOpener::EntryFileName)});
    ASSERT_TRUE(check.waitForFinished(10000));
    EXPECT_EQ(check.exitCode(), 0) << check.readAllStandardOutput().toStdString();
}

TEST_F(AppOpenerTest, DisablingRemovesEveryOwnEntryMasksTheSystemsAndSparesOthers) {
    // Two spellings of the same command, a quoted path here and a bare path with the %U field code
    // below; both must be recognised as the application's own.
    write(user(u"by-hand.desktop"_s), "[Desktop Entry]\nType=Application\nName=Q\nExec=\"" + m_app.toUtf8() + "\"\n");
    write(user(u"again.desktop"_s), "[Desktop Entry]\nType=Application\nName=Q\nExec=" + m_app.toUtf8() + " %U\n");
    write(user(u"other.desktop"_s), "[Desktop Entry]\nType=Application\nName=O\nExec=/usr/bin/true\n");
    write(user(u"unreadable.desktop"_s), "not a desktop file at all\n");
    write(system(u"site.desktop"_s), "[Desktop Entry]\nType=Application\nName=Site Q\nExec=" + m_app.toUtf8() + "\n");
    EXPECT_TRUE(QVAppOpener::isOpenAtLoginEnabled());

    QVAppOpener::setOpenAtLoginEnabled(false);
    EXPECT_FALSE(QVAppOpener::isOpenAtLoginEnabled());
    // Both hand-written entries are gone, while the foreign one and the one that cannot be parsed
    // stay. The new site.desktop is the mask: under the autostart standard a user file hides the
    // system file of the same name.
    EXPECT_EQ(userFiles(), (QStringList{u"other.desktop"_s, u"site.desktop"_s, u"unreadable.desktop"_s}));
    const auto mask = platform::DesktopEntry::read(user(u"site.desktop"_s));
    ASSERT_TRUE(mask);
    EXPECT_TRUE(mask->isHidden());
    EXPECT_TRUE(QFile::exists(system(u"site.desktop"_s))) << "the system's file is never touched";

    // Enabling again works past the mask.
    QVAppOpener::setOpenAtLoginEnabled(true);
    EXPECT_TRUE(QVAppOpener::isOpenAtLoginEnabled());
}

TEST_F(AppOpenerTest, AnEntryStartsTheApplicationOnlyThroughItsOwnExecutable) {
    const QString link = m_root + u"/bin/link-to-quenvo"_s;
    ASSERT_TRUE(QFile::link(m_app, link));
    platform::DesktopEntry entry;
    const auto startsApp = [&](const QString& exec) {
        // The one entry is reused, and each call replaces just its Exec value.
        entry.values[u"Exec"_s] = exec;
        return QVAppOpener::entryStartsApplication(entry, m_app);
    };
    EXPECT_TRUE(startsApp(m_app));
    EXPECT_TRUE(startsApp(link + u" --opened-at-login"_s)) << "a link resolves to the executable";
    // Sharing the beginning of the path is not enough; the whole executable must match.
    EXPECT_FALSE(startsApp(m_app + u"-other"_s));
    // A command line that cannot be split into arguments counts as not starting the application.
    EXPECT_FALSE(startsApp(u"\"unclosed"_s));
    EXPECT_FALSE(QVAppOpener::wasOpenedAtLogin());
    EXPECT_EQ(QVAppOpener::helperAppId(), u"com.quenvo.QuenvoHelper"_s);
}
