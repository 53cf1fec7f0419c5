/*
 * Checks how desktop entry files are split, quoted, parsed and layered. One test hands Exec lines
 * straight to the splitter. The others write real files under the test's own root and read them
 * back, so writing, quoting and parsing are checked as one path. The last test points the XDG
 * variables at its own folders and checks which of several files with the same name wins.
 */
#include "platform/autostart/AutostartFolders.h"
#include "platform/autostart/DesktopEntry.h"

#include "tests/support/TestHelpers.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Makes the parent folders first, so a test may name a path in a folder that does not exist yet.
// The file closes on return, which flushes it for the read that follows. A failed ASSERT leaves
// only this helper, not the calling test.
void writeFile(const QString& path, const QByteArray& body) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(body);
}

} // namespace

TEST(DesktopEntryTest, ExecLinesSplitAsTheDesktopDoes) {
    struct Case {
        QString exec;
        std::optional<QStringList> arguments;
    };
    // nullopt means that the line cannot be split at all, which differs from an empty argument: ""
    // in quotes stays in the list. %U and %f vanish, while 100%% becomes 100%.
    const Case cases[] = {
        {u"quenvo %U"_s, QStringList{u"quenvo"_s}},
        {u"/usr/bin/quenvo --opened-at-login"_s, QStringList{u"/usr/bin/quenvo"_s, u"--opened-at-login"_s}},
        {uR"("/opt/My Apps/quenvo" %f -x)"_s, QStringList{u"/opt/My Apps/quenvo"_s, u"-x"_s}},
        {uR"("/a/\"q\" \$HOME" 100%%)"_s, QStringList{uR"(/a/"q" $HOME)"_s, u"100%"_s}},
        {uR"(prog "" b)"_s, QStringList{u"prog"_s, QString(), u"b"_s}},
        {uR"("/never/closed)"_s, std::nullopt},
        {u"  "_s, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::splitExecLine(c.exec), c.arguments) << c.exec.toStdString();
}

TEST(DesktopEntryTest, AQuotedArgumentComesBackWholeFromTheFile) {
    const QString path = qvtest::testRoot() + u"/quoted.desktop"_s;
    for (const QString& argument : {u"/opt/x y/quenvo"_s, uR"(/odd/"$`\%/quenvo)"_s}) {
        // The trailing --a shows that the quoted argument ends where it should.
        writeFile(path, "[Desktop Entry]\nExec=" + platform::quoteExecArgument(argument).toUtf8() + " --a\n");
        const auto entry = platform::DesktopEntry::read(path);
        ASSERT_TRUE(entry.has_value());
        EXPECT_EQ(entry->execArguments(), (QStringList{argument, u"--a"_s})) << argument.toStdString();
    }
}

TEST(DesktopEntryTest, FilesWithoutTheMainGroupOrWithBrokenLinesDoNotParse) {
    const QString root = qvtest::testRoot() + u"/parse"_s;
    writeFile(root + u"/none.desktop"_s, "[Other]\nExec=x\n");
    writeFile(root + u"/broken.desktop"_s, "[Desktop Entry]\nthis line has no equals sign\n");
    // Exec=y belongs to a later group and must not replace x.
    writeFile(root + u"/good.desktop"_s, "# comment\n[Desktop Entry]\nExec=x\nHidden=True\n[Desktop Action a]\nExec=y\n");
    EXPECT_FALSE(platform::DesktopEntry::read(root + u"/none.desktop"_s));
    EXPECT_FALSE(platform::DesktopEntry::read(root + u"/broken.desktop"_s));
    EXPECT_FALSE(platform::DesktopEntry::read(root + u"/missing.desktop"_s));
    const auto good = platform::DesktopEntry::read(root + u"/good.desktop"_s);
    ASSERT_TRUE(good);
    EXPECT_EQ(good->value(u"Exec"_s), u"x"_s);
    EXPECT_TRUE(good->isHidden());
}

TEST(DesktopEntryTest, AUserFileHidesTheSystemFileOfTheSameName) {
    const QString root = qvtest::testRoot() + u"/folders"_s;
    qputenv("XDG_CONFIG_HOME", (root + u"/home"_s).toUtf8());
    // sys1 comes before sys2, so its b.desktop wins: four files with two names give two entries.
    qputenv("XDG_CONFIG_DIRS", (root + u"/sys1:"_s + root + u"/sys2"_s).toUtf8());
    writeFile(root + u"/home/autostart/a.desktop"_s, "[Desktop Entry]\nExec=user-a\n");
    writeFile(root + u"/sys1/autostart/a.desktop"_s, "[Desktop Entry]\nExec=system-a\n");
    writeFile(root + u"/sys1/autostart/b.desktop"_s, "[Desktop Entry]\nExec=system1-b\n");
    writeFile(root + u"/sys2/autostart/b.desktop"_s, "[Desktop Entry]\nExec=system2-b\n");
    const auto entries = platform::AutostartFolders::effectiveEntries();
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0].entry.value(u"Exec"_s), u"user-a"_s);
    EXPECT_TRUE(entries[0].isUserEntry);
    EXPECT_EQ(entries[1].entry.value(u"Exec"_s), u"system1-b"_s);
    EXPECT_FALSE(entries[1].isUserEntry);
}
