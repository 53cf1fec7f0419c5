// File URLs that name a file by its path's bytes: a name that is not UTF-8 survives every
// form the URL travels in, where QUrl::toLocalFile() would give U+FFFD and another file.

#include "platform/foundation/FileURL.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

using namespace platform;

namespace {

bool makeFile(const QByteArray& path) {
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, "x", 1) == 1;
    ::close(fd);
    return written;
}

} // namespace

// Bytes to URL and back, through each text the URL is carried in: its encoded form (a
// D-Bus Open's URI, the image cache's key) parsed again, strictly and tolerantly.
TEST(FileURL, PathBytesSurviveEveryFormOfTheURL) {
    const QByteArray paths[] = {
        "/media/old/Caf\xE9.Society.2016.720p.mkv",  // Latin-1
        "/media/d\xE9j\xE0 vu/\xFF\xFE #1 %41?.mp4", // a folder too, and URL delimiters
        "/media/Caf\xC3\xA9.mkv",                    // UTF-8
        "/media/half\xC3.mkv",                       // a sequence cut short
    };
    for (const QByteArray& path : paths) {
        const QUrl url = FileURL::withPath(path);
        EXPECT_TRUE(url.isLocalFile()) << path.constData();
        EXPECT_EQ(FileURL::pathOf(url), path);
        const QString text = url.toString(QUrl::FullyEncoded);
        for (const QUrl& again : {QUrl(text), QUrl(text, QUrl::StrictMode), QUrl::fromEncoded(text.toLatin1())}) {
            EXPECT_EQ(again, url) << text.toStdString();
            EXPECT_EQ(FileURL::pathOf(again), path) << text.toStdString();
        }
        // What a media library is handed decodes to the same bytes.
        const QByteArray encoded = FileURL::encoded(url);
        ASSERT_TRUE(encoded.startsWith("file:///")) << encoded.constData();
        EXPECT_EQ(QByteArray::fromPercentEncoding(encoded.mid(7)), path) << encoded.constData();
    }
    // The lossy road, for contrast: the name that comes out names another file.
    const QUrl latin = FileURL::withPath("/media/Caf\xE9.mkv");
    EXPECT_NE(QFile::encodeName(latin.toLocalFile()), QByteArray("/media/Caf\xE9.mkv"));
    EXPECT_EQ(latin.toEncoded(), QByteArray("file:///media/Caf%E9.mkv"));
}

// A UTF-8 path keeps the URL fromLocalFile() gives it (stored URLs and keys compare equal).
TEST(FileURL, UTF8PathsKeepTheirUsualURL) {
    for (const QString& path : {QStringLiteral("/tmp/Café Society.mkv"), QStringLiteral("/tmp/a#b%c?.mp4"),
                                QStringLiteral("/tmp/日本.mkv")}) {
        EXPECT_EQ(FileURL::withPath(path.toUtf8()), QUrl::fromLocalFile(path)) << path.toStdString();
        EXPECT_EQ(FileURL::pathOf(QUrl::fromLocalFile(path)), path.toUtf8());
        EXPECT_EQ(QUrl::fromEncoded(FileURL::encoded(QUrl::fromLocalFile(path))).toLocalFile(), path);
    }
    const QUrl web(QStringLiteral("http://example.com/a%20b?c=d"));
    EXPECT_EQ(FileURL::encoded(web), web.toEncoded());
}

TEST(FileURL, TextsOfBytes) {
    const struct {
        QByteArray bytes;
        bool utf8;
        QString distinct;
        QString readable; // what a peer is sent
    } cases[] = {
        {"plain.mkv", true, QStringLiteral("plain.mkv"), QStringLiteral("plain.mkv")},
        {"Caf\xC3\xA9", true, QStringLiteral("Café"), QStringLiteral("Café")},
        {"Caf\xE9", false, QStringLiteral("Caf\uFFFDE9"), QStringLiteral("Café")},
        {"Caf\xE8", false, QStringLiteral("Caf\uFFFDE8"), QStringLiteral("Cafè")},
        {"\xC3", false, QStringLiteral("\uFFFDC3"), QStringLiteral("Ã")},                       // cut short
        {"\xC0\xAF", false, QStringLiteral("\uFFFDC0\uFFFDAF"), QStringLiteral("À¯")},          // overlong "/"
        {"\xED\xA0\x80", false, QStringLiteral("\uFFFDED\uFFFDA0\uFFFD80"), QStringLiteral("í\u00A0\u0080")}, // a surrogate
        {"\xF4\x90\x80\x80", false, QStringLiteral("\uFFFDF4\uFFFD90\uFFFD80\uFFFD80"),
         QStringLiteral("ô\u0090\u0080\u0080")}, // past U+10FFFF
        {"\xF0\x9F\x8E\xAC.mkv", true, QStringLiteral("\U0001F3AC.mkv"), QStringLiteral("\U0001F3AC.mkv")},
        {"d\xE9j\xC3\xA0 vu", false, QStringLiteral("d\uFFFDE9jà vu"), QStringLiteral("déjà vu")}, // both kinds
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileURL::isUtf8(c.bytes), c.utf8) << c.bytes.toHex().constData();
        EXPECT_EQ(FileURL::distinctText(c.bytes), c.distinct) << c.bytes.toHex().constData();
        EXPECT_EQ(FileURL::readableText(c.bytes), c.readable) << c.bytes.toHex().constData();
        EXPECT_EQ(FileURL::isUtf8(c.bytes), QString::fromUtf8(c.bytes).toUtf8() == c.bytes) << c.bytes.toHex().constData();
    }
    EXPECT_EQ(FileURL::displayText("Caf\xE9"), QStringLiteral("Caf\uFFFD"));
}

// A relative argument is joined to the working folder as bytes, folded as QFileInfo folds.
TEST(FileURL, AbsolutePathsOfArguments) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QByteArray root = QFile::encodeName(folder.path());
    ASSERT_TRUE(QDir().mkpath(folder.filePath(QStringLiteral("sub"))));
    ASSERT_TRUE(makeFile(root + "/Caf\xE9.mkv"));
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(folder.filePath(QStringLiteral("sub"))));
    EXPECT_EQ(FileURL::absolutePath("../Caf\xE9.mkv"), root + "/Caf\xE9.mkv");
    EXPECT_EQ(FileURL::absolutePath("./x/../Caf\xE9.mkv"), root + "/sub/Caf\xE9.mkv");
    EXPECT_EQ(FileURL::absolutePath("/a//b/./c\xE9"), QByteArray("/a/b/c\xE9"));
    for (const QString& relative : {QStringLiteral("../x.mkv"), QStringLiteral("y/./../z é.mkv"), QStringLiteral("w.mkv")})
        EXPECT_EQ(FileURL::absolutePath(relative.toUtf8()), QFileInfo(relative).absoluteFilePath().toUtf8());
    EXPECT_TRUE(FileURL::isRegularFile(FileURL::withPath(FileURL::absolutePath("../Caf\xE9.mkv"))));
    EXPECT_FALSE(FileURL::isRegularFile(FileURL::withPath(root + "/Caf\xE8.mkv")));
    EXPECT_FALSE(FileURL::isRegularFile(FileURL::withPath(root)));
    ASSERT_TRUE(QDir::setCurrent(before));
    ::unlink((root + "/Caf\xE9.mkv").constData()); // the folder's removal reads names as UTF-8
}
