/*
 * Checks how a file is added to the desktop's shared list of recent files, an XBEL document that
 * several programs write. The tests pass an explicit list path and time to addFile, then read the
 * list back to check its bookmarks or its untouched bytes. They cover joining another program's
 * entries, adding the same file twice, refusing a list that does not parse and creating one that
 * is missing.
 */
#include "platform/recent/RecentFiles.h"

#include "tests/support/TestHelpers.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
namespace Recent = platform::RecentFiles;

namespace {

// Another program's list, as the desktop's file chooser writes it.
const QByteArray OtherProgramsList = R"(<?xml version="1.0" encoding="UTF-8"?>
<xbel version="1.0"
      xmlns:bookmark="http://www.freedesktop.org/standards/desktop-bookmarks"
      xmlns:mime="http://www.freedesktop.org/standards/shared-mime-info"
>
  <bookmark href="file:///home/ann/notes.txt" added="2026-01-02T10:00:00.000000Z" modified="2026-01-02T10:00:00.000000Z" visited="2026-01-02T10:00:00.000000Z">
    <info>
      <metadata owner="http://freedesktop.org">
        <mime:mime-type type="text/plain"/>
        <bookmark:applications>
          <bookmark:application name="Text Editor" exec="&apos;gedit %u&apos;" modified="2026-01-02T10:00:00.000000Z" count="4"/>
        </bookmark:applications>
      </metadata>
    </info>
  </bookmark>
</xbel>
)";

// Parsed without namespace processing, so names such as bookmark:application keep their prefix and
// are looked up with it. After a failure the document is empty, and the caller's own checks fail
// in turn.
QDomDocument readList(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    QDomDocument document;
    EXPECT_TRUE(document.setContent(&file));
    return document;
}

// Compares href as stored, so the caller must pass the URL in its encoded form. Without a match
// the element returned is null.
QDomElement bookmarkNamed(const QDomDocument& document, const QString& href) {
    const QDomNodeList bookmarks = document.elementsByTagName(u"bookmark"_s);
    for (int i = 0; i < bookmarks.size(); ++i)
        if (bookmarks.at(i).toElement().attribute(u"href"_s) == href)
            return bookmarks.at(i).toElement();
    return {};
}

} // namespace

TEST(RecentFilesTest, AFileJoinsAnotherProgramsBookmarksAndCountsItsUses) {
    const QString list = qvtest::testRoot() + u"/data/recently-used.xbel"_s;
    // QFile creates a file but not its folder, so the folder has to exist before the open.
    QDir().mkpath(qvtest::testRoot() + u"/data"_s);
    QFile other(list);
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write(OtherProgramsList);
    other.close();

    const Recent::Application app{u"Quenvo"_s, u"'quenvo %u'"_s};
    // 1800000000 seconds after the epoch is 2027-01-15 08:00:00 UTC, and 60 seconds later is
    // 08:01:00, the two times expected below.
    const QDateTime first = QDateTime::fromSecsSinceEpoch(1800000000, Qt::UTC);
    ASSERT_TRUE(Recent::addFile(u"/films/My Film & Co.mkv"_s, u"video/x-matroska"_s, app, first, list));
    ASSERT_TRUE(Recent::addFile(u"/films/My Film & Co.mkv"_s, u"video/x-matroska"_s, app, first.addSecs(60), list));

    const QDomDocument document = readList(list);
    // Two and not three: the second call updates the film's bookmark instead of adding another.
    EXPECT_EQ(document.elementsByTagName(u"bookmark"_s).size(), 2);
    const QDomElement notes = bookmarkNamed(document, u"file:///home/ann/notes.txt"_s);
    ASSERT_FALSE(notes.isNull()) << "the other program's bookmark stays";
    EXPECT_EQ(notes.elementsByTagName(u"bookmark:application"_s).at(0).toElement().attribute(u"count"_s), u"4"_s);

    // Spaces are percent-encoded but the ampersand is not. XML stores it escaped, and the parser
    // has already turned it back.
    const QDomElement film = bookmarkNamed(document, u"file:///films/My%20Film%20&%20Co.mkv"_s);
    ASSERT_FALSE(film.isNull());
    // The second call moves visited on by its 60 seconds and leaves added at the time of the
    // first.
    EXPECT_EQ(film.attribute(u"added"_s), u"2027-01-15T08:00:00.000000Z"_s);
    EXPECT_EQ(film.attribute(u"visited"_s), u"2027-01-15T08:01:00.000000Z"_s);
    EXPECT_EQ(film.elementsByTagName(u"mime:mime-type"_s).at(0).toElement().attribute(u"type"_s), u"video/x-matroska"_s);
    const QDomNodeList apps = film.elementsByTagName(u"bookmark:application"_s);
    // Both calls name the same application, so they share one entry whose count goes up to 2.
    ASSERT_EQ(apps.size(), 1);
    EXPECT_EQ(apps.at(0).toElement().attribute(u"name"_s), u"Quenvo"_s);
    EXPECT_EQ(apps.at(0).toElement().attribute(u"exec"_s), u"'quenvo %u'"_s);
    EXPECT_EQ(apps.at(0).toElement().attribute(u"count"_s), u"2"_s);
}

TEST(RecentFilesTest, AListThatDoesNotParseIsLeftAlone) {
    const QString list = qvtest::testRoot() + u"/broken.xbel"_s;
    QFile broken(list);
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    // The text ends inside a tag, so no XML parser can accept it.
    broken.write("<xbel><bookmark");
    broken.close();
    EXPECT_FALSE(Recent::addFile(u"/a.mkv"_s, u"video/x-matroska"_s, {u"Quenvo"_s, u"quenvo"_s}, QDateTime::currentDateTimeUtc(), list));
    ASSERT_TRUE(broken.open(QIODevice::ReadOnly));
    // The refusal must leave the bytes as they were, since a rewrite would lose what other
    // programs had stored.
    EXPECT_EQ(broken.readAll(), QByteArray("<xbel><bookmark"));

    // Nothing here makes the folder "new", so addFile has to create it as well as the list.
    const QString fresh = qvtest::testRoot() + u"/new/recently-used.xbel"_s;
    ASSERT_TRUE(Recent::addFile(u"/a.mkv"_s, u"video/x-matroska"_s, {u"Quenvo"_s, u"quenvo"_s}, QDateTime::currentDateTimeUtc(), fresh));
    // Without this declaration the bookmark: prefix would be unbound for readers that process
    // namespaces.
    EXPECT_EQ(readList(fresh).documentElement().attribute(u"xmlns:bookmark"_s),
              u"http://www.freedesktop.org/standards/desktop-bookmarks"_s);
}
