/*
 * Tests taking a file name from a URL and percent-encoding a string for use inside one. The
 * expected encodings come from a small helper that escapes every byte it is given, so it fits only
 * characters that must be escaped; unreserved ones are compared with themselves.
 */
#include "core/URLQV.h"

#include <gtest/gtest.h>

namespace {

TEST(URLQV, QvFilename) {
    struct Row {
        const char* url;
        const char* expected;
    };
    // Separators must be told apart before decoding, so that "AC%2FDC" stays within one name. A
    // bare root gives "/", while a URL with no path at all gives an empty string.
    const Row rows[] = {
        {"http://host/a/b.mkv", "b.mkv"},
        {"http://host/a/b.srt?x=1#frag", "b.srt"},
        {"file:///tmp/My%20Movie.mkv", "My Movie.mkv"},           // decoded
        {"http://host/get/AC%2FDC%20Live.mkv", "AC/DC Live.mkv"}, // an escaped slash is no separator
        {"file:///tmp/caf%C3%A9.mkv", "caf\u00e9.mkv"},
        {"file:///tmp/caf\u00e9%25.mkv", "caf\u00e9%.mkv"},
        {"http://host/dir/", "dir"}, // trailing slashes are ignored
        {"http://host/dir//", "dir"},
        {"http://host/", "/"},
        {"http://host", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        EXPECT_EQ(URLQV::qvFilename(QUrl(QString::fromUtf8(row.url))), QString::fromUtf8(row.expected));
    }
}

QString percentEscape(const QByteArray& utf8) {
    QString escaped;
    // The cast to uchar keeps bytes above 127 from turning negative, and the padding gives two
    // digits: é becomes %C3%A9, a tab %09.
    for (const char byte : utf8)
        escaped += QStringLiteral("%%1").arg(static_cast<uchar>(byte), 2, 16, QLatin1Char('0')).toUpper();
    return escaped;
}

TEST(URLQV, EscapesEveryCharacterWithAMeaningInUrls) {
    const QString reserved = QStringLiteral("!*'\"();:@&=+$,/?%#[] ");
    for (const QChar c : reserved) {
        SCOPED_TRACE(QString(c).toStdString());
        EXPECT_EQ(URLQV::qvStringByURLEncodingString(c), percentEscape(QString(c).toUtf8()));
    }
    EXPECT_EQ(URLQV::qvStringByURLEncodingString(QStringLiteral("a/b&c d")), QStringLiteral("a%2Fb%26c%20d"));
}

TEST(URLQV, KeepsUnreservedAndEncodesTheRestAsUtf8) {
    const QString unreserved = QStringLiteral("AZaz09-._~");
    EXPECT_EQ(URLQV::qvStringByURLEncodingString(unreserved), unreserved);
    for (const QString& text :
         {QStringLiteral("é"), QStringLiteral("😀"), QStringLiteral("<>\\^`{|}"), QStringLiteral("\t\n")}) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(URLQV::qvStringByURLEncodingString(text), percentEscape(text.toUtf8()));
    }
    const QString mixed = QStringLiteral("Star Wars: Épisode IV (1977) & 50% off/?#");
    // The encoded text is pure ASCII, so toLatin1 loses nothing before decoding.
    EXPECT_EQ(QUrl::fromPercentEncoding(URLQV::qvStringByURLEncodingString(mixed).toLatin1()), mixed);
}

} // namespace
