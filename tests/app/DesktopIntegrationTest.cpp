#include "platform/autostart/DesktopEntry.h"
#include "platform/foundation/Bundle.h"
#include "platform/notifications/UserNotificationCenter.h"
#include "tests/support/PrivateBuses.h"
#include "tests/support/TestHelpers.h"
#include "tests/support/TestPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMimeDatabase>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

const QString EntryPath = qvtest::path(QV_DESKTOP_ENTRY);

} // namespace

TEST(DesktopIntegrationTest, TheDesktopEntryIsValidAndOpensURLs) {
    const auto entry = platform::DesktopEntry::read(EntryPath);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->value(u"Exec"_s), u"quenvo %U"_s);
    const QString validator = QStandardPaths::findExecutable(u"desktop-file-validate"_s);
    // A missing validator fails the test instead of skipping it, so the syntax check cannot drop
    // out unnoticed.
    ASSERT_FALSE(validator.isEmpty()) << "desktop-file-utils is one of the packages the tests install";
    QProcess check;
    check.start(validator, {EntryPath});
    ASSERT_TRUE(check.waitForFinished(10000));
    EXPECT_EQ(check.exitCode(), 0) << check.readAllStandardOutput().toStdString();
}

TEST(DesktopIntegrationTest, EveryDocumentTypeAndLinkKindIsDeclared) {
    const auto entry = platform::DesktopEntry::read(EntryPath);
    ASSERT_TRUE(entry);
    // MimeType is a list that may end in a semicolon: without SkipEmptyParts, "a/b;c/d;" would
    // give a third, empty entry.
    const QStringList declared = entry->value(u"MimeType"_s).split(u';', Qt::SkipEmptyParts);
    for (const QString& scheme : {u"x-scheme-handler/quenvo"_s, u"x-scheme-handler/magnet"_s,
                                  u"application/x-bittorrent"_s})
        EXPECT_TRUE(declared.contains(scheme)) << scheme.toStdString();
    const QMimeDatabase mimes;
    const platform::Bundle application(qvtest::path(QV_APP_INFO));
    ASSERT_FALSE(application.documentTypes().isEmpty());
    for (const auto& type : application.documentTypes()) {
        for (const QString& extension : type.extensions) {
            // The type is found from the name alone, so no file such as x.mkv has to exist.
            // Several types can come back for one extension, and it is enough that one of them is
            // covered.
            const QList<QMimeType> known = mimes.mimeTypesForFileName(u"x."_s + extension);
            if (known.isEmpty())
                continue; // the desktop has no type for it: it can only be opened by name
            // A type counts as covered by its own name or through a parent: a text format that the
            // entry does not name passes if it inherits text/plain and text/plain is declared.
            const bool covered = std::any_of(known.begin(), known.end(), [&](const QMimeType& mime) {
                return declared.contains(mime.name()) ||
                       std::any_of(declared.begin(), declared.end(), [&](const QString& d) { return mime.inherits(d); });
            });
            EXPECT_TRUE(covered) << extension.toStdString() << " is not declared";
        }
    }
}

// The installed entry runs the build's program whatever its folder is called: a plain path
// stands bare in Exec (xdg-open's own launcher takes the first word as it stands), one with a
// character the entry must quote is quoted so that a launcher reading the entry as desktops
// do (gio) runs that very program on the file.
TEST(DesktopIntegrationTest, TheInstalledEntryRunsTheBuildsProgramFromAnyFolder) {
    // As a folder name the last literal reads a"b$c\d`e: it holds the four characters that need a
    // backslash even inside the quotes of an Exec value.
    const struct {
        const char* folder;
        bool quoted;
    } cases[] = {{"plain", false}, {"with space", true}, {"it's", true}, {"a\"b$c\\d`e", true}};
    // Symbolic links are resolved here because the paths are compared as text at the end.
    const QString top = QDir(qvtest::testRoot()).canonicalPath();
    const QString film = top + u"/film.mkv"_s;
    int number = 0;
    for (const auto& row : cases) {
        SCOPED_TRACE(row.folder);
        // Each row gets a root of its own, entry-1 to entry-4, so an entry or a "ran" file left by
        // one row cannot satisfy the next.
        const QString root = top + u"/entry-%1"_s.arg(++number);
        const QString build = root + u"/"_s + QString::fromUtf8(row.folder);
        ASSERT_TRUE(QDir().mkpath(build + u"/app"_s));
        // A stand-in for the program: it notes how it was run beside itself.
        const QString program = build + u"/app/quenvo"_s;
        QFile script(program);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" >\"$(dirname \"$0\")/ran\"\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Points the install script, and later gio, at folders under this row's root, which keeps
        // the entry out of the user's own applications.
        env.insert(u"XDG_DATA_HOME"_s, root + u"/data"_s);
        env.insert(u"XDG_CONFIG_HOME"_s, root + u"/config"_s);
        QProcess install;
        install.setProcessEnvironment(env);
        install.setProcessChannelMode(QProcess::MergedChannels);
        install.start(u"bash"_s, {qvtest::path(QV_INSTALL_DESKTOP_ENTRY), build});
        ASSERT_TRUE(install.waitForFinished(60000));
        ASSERT_EQ(install.exitCode(), 0) << install.readAll().constData();
        const QString entry = root + u"/data/applications/com.quenvo.Quenvo.desktop"_s;
        const auto read = platform::DesktopEntry::read(entry);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->value(u"Exec"_s).startsWith(u'"'), row.quoted) << read->value(u"Exec"_s).toStdString();

        QProcess launch;
        launch.setProcessEnvironment(env);
        launch.setProcessChannelMode(QProcess::MergedChannels);
        launch.start(u"gio"_s, {u"launch"_s, entry, film});
        ASSERT_TRUE(launch.waitForFinished(30000));
        EXPECT_EQ(launch.exitCode(), 0) << launch.readAll().constData();
        QFile ran(build + u"/app/ran"_s);
        // gio can return before the program has run, and the shell creates the file before printf
        // fills it, so the wait is for content and not just for existence.
        ASSERT_TRUE(qvtest::waitUntil([&] { return ran.exists() && ran.size() > 0; }, std::chrono::seconds(10)))
            << "gio ran no program";
        ASSERT_TRUE(ran.open(QIODevice::ReadOnly));
        // The script writes $0 and then each argument on a line. A path split at a space or
        // unescaped wrongly would change the first line, and an extra argument would add one. The
        // film is expected as a plain path, not as a file URL.
        EXPECT_EQ(QString::fromUtf8(ran.readAll()).toStdString(), (program + u'\n' + film + u'\n').toStdString());
    }
}

// A desktop notification names the program that sends it, not its own title: servers
// group notifications and label them by that name.
TEST(DesktopIntegrationTest, NotificationsNameTheProgram) {
    PrivateBuses buses;
    ASSERT_TRUE(buses.isReady()) << "dbus-daemon and python3-dbusmock are needed";
    const QString testName = QCoreApplication::applicationName();
    QCoreApplication::setApplicationName(u"Quenvo"_s);
    {
        // Made after the application name is set, and in a block of its own so that it is gone
        // before the name is put back and the buses end.
        platform::UserNotificationCenter center(buses.connection(u"notifications"_s));
        auto notification = std::make_shared<platform::UserNotification>();
        notification->title = u"Download Finished"_s;
        notification->informativeText = u"clip.mkv"_s;
        center.deliverNotification(notification);
        QVariantList args;
        EXPECT_TRUE(qvtest::waitUntil(
            [&] {
                for (const auto& call : buses.calls(u"org.freedesktop.Notifications"_s, u"/org/freedesktop/Notifications"_s))
                    if (call.method == u"Notify"_s && call.args.size() == 8)
                        args = call.args;
                return !args.isEmpty();
            },
            std::chrono::seconds(10)));
        ASSERT_EQ(args.size(), 8);
        EXPECT_EQ(args.at(0).toString(), u"Quenvo"_s);
        EXPECT_EQ(args.at(3).toString(), u"Download Finished"_s);
    }
    QCoreApplication::setApplicationName(testName);
}
