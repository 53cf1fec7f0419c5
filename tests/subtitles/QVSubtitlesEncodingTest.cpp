/*
 * Checks that subtitle text survives whatever encoding it arrives in, and that outside tools can
 * read what the writer produces. UTF-8 fixtures are re-encoded with iconv, then go through the
 * parser, the language detector and the file loader, and each result is compared with that of the
 * untouched fixture. The last test runs the other way: captions are encoded to a file, which
 * ffprobe and ffmpeg read back. The iconv, ffprobe and ffmpeg programs are therefore needed at run
 * time.
 */
#include "subtitles/QVSubtitles.h"
#include "subtitles/QVSubtitlesParser.h"

#include "tests/subtitles/QtPrinters.h"
#include "tests/subtitles/SubtitlesTestSupport.h"
#include "tests/support/TestPaths.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using subtitlestest::runTool;

namespace {

QByteArray fixture(const QString& name) {
    QFile file(qvtest::path(QV_SUBTITLES_FIXTURES "/") + name);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
    return file.readAll();
}

QByteArray convert(const QByteArray& utf8, const QString& charset) {
    return runTool(u"iconv"_s, {u"-f"_s, u"UTF-8"_s, u"-t"_s, charset}, utf8);
}

// Runs the whole loader on a file. A failed load counts as a test failure and gives empty bytes.
// The callback writes into a local, so the wait has to come before the return.
QByteArray cleanedBytesOfFile(const QString& path) {
    const auto subtitles = QVSubtitles::subtitlesWithURL(QUrl::fromLocalFile(path));
    EXPECT_TRUE(subtitles);
    if (!subtitles)
        return {};
    subtitlestest::Awaited<std::optional<QByteArray>> loaded;
    subtitles->dataWithCompletion([&loaded](const auto& data, const auto&) { loaded.set(data); });
    EXPECT_TRUE(loaded.wait());
    return loaded.value().value_or(QByteArray());
}

// The QFile closes when the function returns, which flushes the bytes before a caller opens the
// path.
QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    QFile file(dir.filePath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return file.fileName();
}

} // namespace

TEST(QVSubtitlesEncodings, EveryEncodingGivesTheOriginalsCaptionsAndLanguage) {
    struct Case {
        QString fixture;
        QString charset; // empty: the UTF-8 file as it is
        QByteArray mark;
        QString language;
    };
    const Case cases[] = {
        {u"en.srt"_s, u"UTF-16LE"_s, "\xFF\xFE", u"en"_s},  {u"en.srt"_s, u"UTF-16BE"_s, "\xFE\xFF", u"en"_s},
        {u"fr.srt"_s, QString(), {}, u"fr"_s},              {u"fr.srt"_s, u"WINDOWS-1252"_s, {}, u"fr"_s},
        {u"ru.srt"_s, u"WINDOWS-1251"_s, {}, u"ru"_s},      {u"el.srt"_s, u"ISO-8859-7"_s, {}, u"el"_s},
        {u"zh.srt"_s, u"GB18030"_s, {}, u"zh"_s},
        // Without a mark, UTF-16 is known by its NUL bytes (valid UTF-8 as they are).
        {u"en.srt"_s, u"UTF-16LE"_s, {}, u"en"_s},          {u"en.srt"_s, u"UTF-16BE"_s, {}, u"en"_s},
        {u"zh.srt"_s, u"UTF-16LE"_s, {}, u"zh"_s},          {u"ru.srt"_s, u"UTF-16BE"_s, {}, u"ru"_s},
        {u"fr.srt"_s, u"UTF-16LE"_s, {}, u"fr"_s},
    };
    QTemporaryDir dir;
    const QVSubtitlesParser parser;
    for (const Case& c : cases) {
        SCOPED_TRACE((c.fixture + u' ' + c.charset).toStdString());
        const QByteArray original = fixture(c.fixture);
        // The mark goes on after the conversion, because iconv writes none when the byte order is
        // named in the charset.
        const QByteArray bytes = c.charset.isEmpty() ? original : c.mark + convert(original, c.charset);
        const QVCaptionList expected = *parser.decodeData(original, QVSubtitlesFormatSRT);
        // Without a fixed count, two empty lists would compare equal and the checks below would
        // prove nothing.
        ASSERT_EQ(expected.size(), 16);
        EXPECT_EQ(*parser.decodeData(bytes, QVSubtitlesFormatSRT), expected);
        EXPECT_EQ(QVSubtitles::detectLanguageWithData(bytes), c.language);
        // The loader hands on the same UTF-8 bytes with a mark, whatever came in.
        const QByteArray cleaned = cleanedBytesOfFile(writeFile(dir, c.charset + c.fixture, bytes));
        EXPECT_TRUE(cleaned.startsWith("\xEF\xBB\xBF"));
        // The prefix gives the UTF-8 copy a name of its own, also for the row with an empty
        // charset.
        EXPECT_EQ(cleaned, cleanedBytesOfFile(writeFile(dir, u"utf8-"_s + c.fixture, original)));
    }
}

TEST(QVSubtitlesEncodings, StrayBytesInUtf8BecomeReplacementCharacters) {
    // One Latin-1 byte in a UTF-8 file costs that character only, not every accent.
    const QByteArray original = fixture(u"fr.srt"_s);
    const QVSubtitlesParser parser;
    const QVCaptionList expected = *parser.decodeData(original, QVSubtitlesFormatSRT);
    for (const QByteArray& mark : {QByteArray(), QByteArray("\xEF\xBB\xBF")}) {
        SCOPED_TRACE(mark.size());
        // The literal is split after \x87 because a hex escape would swallow the following "a" as
        // another digit. The lone \xE8 is no valid UTF-8 before an "s", while \xC3\x87 is a valid
        // pair.
        const QByteArray bytes = mark + original + "\n17\n00:01:00,000 --> 00:01:02,000\n\xC3\x87" "a va tr\xE8" "s bien\n";
        const QVCaptionList captions = *parser.decodeData(bytes, QVSubtitlesFormatSRT);
        ASSERT_EQ(captions.size(), expected.size() + 1);
        // The stray byte comes after the fixture's text, yet a wrong guess for the whole file
        // would spoil the accents here.
        EXPECT_EQ(captions.mid(0, expected.size()), expected);
        EXPECT_EQ(captions.last().plainText(), u"\u00C7a va tr\uFFFDs bien"_s);
        EXPECT_EQ(QVSubtitles::detectLanguageWithData(bytes), u"fr"_s);
    }
    // A Windows-1252 file with a single accent stays Windows-1252.
    const QByteArray latin = "1\n00:00:01,000 --> 00:00:02,000\n" + QByteArray(2000, 'a') + " caf\xE9\n";
    // Here \xE9 is the one non-ASCII byte, so no valid multi-byte sequence speaks for UTF-8,
    // unlike in the case above.
    EXPECT_TRUE(parser.decodeData(latin, QVSubtitlesFormatSRT)->first().plainText().endsWith(u"caf\u00E9"_s));
}

TEST(QVSubtitlesEncodings, FFprobeReadsOurSrtAndWebVTT) {
    QVAttributedString styled(u"Hi"_s, {{QVCaptionAttributeItalic, true}});
    styled.append(u" & <there>\nsecond line"_s);
    // The later starts cross a minute and an hour: 62.345 is 00:01:02.345 and 3723.5 is
    // 01:02:03.5.
    const QVCaptionList captions{QVCaption(1.0, 2.5, styled), QVCaption(62.345, 63.0, QVAttributedString(u"Two"_s)),
                                 QVCaption(3723.5, 3725.125, QVAttributedString(u"caf\u00e9 \u4e2d"_s))};
    QTemporaryDir dir;
    const QVSubtitlesParser parser;
    for (const qint64 format : {QVSubtitlesFormatSRT, QVSubtitlesFormatWebVTT}) {
        SCOPED_TRACE(format);
        const QString path = writeFile(dir, u"out."_s + QVSubtitles::subtitlesExtensionWithFormat(format),
                                       *parser.encodeCaptions(captions, format));
        const QStringList times = QString::fromUtf8(runTool(u"ffprobe"_s, {u"-v"_s, u"error"_s, u"-of"_s, u"csv=p=0"_s,
                                                                            u"-show_entries"_s,
                                                                            u"packet=pts_time,duration_time"_s, path}))
                                      .split(u'\n', Qt::SkipEmptyParts);
        QStringList packets;
        for (const QString& line : times)
            packets << line.section(u',', 0, 1);
        // Each pair is start and duration, so the second caption gives 63.0 - 62.345 = 0.655.
        EXPECT_EQ(packets, (QStringList{u"1.000000,1.500000"_s, u"62.345000,0.655000"_s, u"3723.500000,1.625000"_s}));
        // Texts as ffmpeg reads them, markup and entities aside.
        const QString srt = QString::fromUtf8(runTool(u"ffmpeg"_s, {u"-v"_s, u"error"_s, u"-i"_s, path, u"-f"_s,
                                                                     u"srt"_s, u"-"_s}));
        QStringList texts;
        for (const QString& block : srt.split(u"\n\n"_s, Qt::SkipEmptyParts)) {
            // Skips the number and timing lines and keeps the rest, so a caption of two lines
            // stays whole.
            QString text = block.section(u'\n', 2).remove(u'\r');
            // Tags go before entities are decoded, otherwise a literal &lt;i&gt; in a caption
            // would turn into a tag and vanish.
            text.remove(QRegularExpression(u"</?(i|b|u|font)( [^>]*)?>"_s));
            // The ampersand comes last: decoded first, &amp;lt; would become &lt; and then a wrong
            // "<".
            text.replace(u"&lt;"_s, u"<"_s).replace(u"&gt;"_s, u">"_s).replace(u"&amp;"_s, u"&"_s);
            texts << text;
        }
        QStringList expected;
        for (const QVCaption& caption : captions)
            expected << caption.plainText();
        EXPECT_EQ(texts, expected);
    }
}
