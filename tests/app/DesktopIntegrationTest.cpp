#include "platform/autostart/DesktopEntry.h"
#include "platform/foundation/Bundle.h"
#include "tests/support/TestPaths.h"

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
