#include "platform/autostart/DesktopEntry.h"
#include "platform/foundation/Bundle.h"
#include "platform/notifications/UserNotificationCenter.h"
#include "tests/support/PrivateBuses.h"
#include "tests/support/TestHelpers.h"
#include "tests/support/TestPaths.h"

#include <QCoreApplication>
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
    ASSERT_FALSE(validator.isEmpty()) << "desktop-file-utils is one of the packages the tests install";
    QProcess check;
    check.start(validator, {EntryPath});
    ASSERT_TRUE(check.waitForFinished(10000));
    EXPECT_EQ(check.exitCode(), 0) << check.readAllStandardOutput().toStdString();
}

TEST(DesktopIntegrationTest, EveryDocumentTypeAndLinkKindIsDeclared) {
    const auto entry = platform::DesktopEntry::read(EntryPath);
    ASSERT_TRUE(entry);
    const QStringList declared = entry->value(u"MimeType"_s).split(u';', Qt::SkipEmptyParts);
    for (const QString& scheme : {u"x-scheme-handler/quenvo"_s, u"x-scheme-handler/magnet"_s,
                                  u"application/x-bittorrent"_s})
        EXPECT_TRUE(declared.contains(scheme)) << scheme.toStdString();
    const QMimeDatabase mimes;
    const platform::Bundle application(qvtest::path(QV_APP_INFO));
    ASSERT_FALSE(application.documentTypes().isEmpty());
    for (const auto& type : application.documentTypes()) {
        for (const QString& extension : type.extensions) {
            const QList<QMimeType> known = mimes.mimeTypesForFileName(u"x."_s + extension);
            if (known.isEmpty())
                continue; // the desktop has no type for it: it can only be opened by name
            const bool covered = std::any_of(known.begin(), known.end(), [&](const QMimeType& mime) {
                return declared.contains(mime.name()) ||
                       std::any_of(declared.begin(), declared.end(), [&](const QString& d) { return mime.inherits(d); });
            });
            EXPECT_TRUE(covered) << extension.toStdString() << " is not declared";
        }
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
