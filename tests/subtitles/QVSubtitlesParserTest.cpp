/*
 * Drives the SRT reader from raw bytes to captions and pins what comes out of each stage: decoding
 * to text, splitting into blocks, reading times, and turning tags and entities into attribute
 * runs. Tests of whole subtitle texts go through the parse helper, which chains decoding and block
 * scan; others call a single static step, so that a failure points at that step. Tables of small
 * cases carry the edge rules and two tests feed very large input. The last ones cover the refusal
 * of another format, the credit filter and a caption's archive round trip.
 */
#include "subtitles/QVSubtitlesParser.h"

#include "core/ErrorQV.h"
#include "subtitles/QVSubtitles.h"

#include "tests/subtitles/QtPrinters.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Leaves the second argument of the decoding step at its default, unlike
// DecodingWithoutDetectorFollowsMarks, which passes false.
QVCaptionList parse(const QByteArray& bytes) {
    return QVSubtitlesParser::parseSrtString(QVSubtitlesParser::stringByDecodingData(bytes));
}

QVariantMap italic() { return {{QVCaptionAttributeItalic, true}}; }

} // namespace

TEST(QVSubtitlesParser, ReadsOneCaptionWithMarkupAndEntity) {
    const QVCaptionList captions = parse("1\r\n00:00:01,000 --> 00:00:02,500\r\n<i>Hi</i> &amp; bye\r\n\r\n");
    ASSERT_EQ(captions.size(), 1);
    EXPECT_EQ(captions[0].start(), 1.0);
    EXPECT_EQ(captions[0].end(), 2.5);
    EXPECT_EQ(captions[0].plainText(), u"Hi & bye"_s);
    // Two runs are expected: the italic one stops at the closing tag, and the entity becomes one
    // plain character of the second run.
    QVAttributedString expected(u"Hi"_s, italic());
    expected.append(u" & bye"_s);
    EXPECT_EQ(*captions[0].text(), expected);
}

TEST(QVSubtitlesParser, TimesAreReadAsSinglePrecisionParts) {
    // The seconds part 2.345 becomes 2.3450000286 in single precision and the 60 from the minutes
    // is added in double. Reading the part as a double would give 62.345, and a single-precision
    // sum could not hold this value, so the exact comparison pins both steps.
    EXPECT_EQ(QVSubtitlesParser::parseStrTime(u"00:01:02,345"_s), 62.34500002861023);
    struct Case {
        QString text;
        double seconds;
    };
    // Parts are weighed from the right: "2,5" is seconds alone, and 01:02:03.500 is 3600 + 120 +
    // 3.5. Comma and dot both start the fraction, and an exponent counts as part of the number, so
    // 1e2 is 100.
    const Case cases[] = {
        {u""_s, 0},
        {u"01:02:03.500"_s, 3723.5},
        {u"2,5"_s, 2.5},
        {u"9:00:00:01,000"_s, 1.0},        // parts before the hours are ignored
        {u" 00: 00 :07,000 extra"_s, 7.0}, // reading stops where the number does
        {u"aa:bb:cc"_s, 0},
        {u"inf:nan:0x10"_s, 0}, // only decimal digits count
        {u"00:00:1e2"_s, 100},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QVSubtitlesParser::parseStrTime(c.text), c.seconds) << c.text.toStdString();
}

TEST(QVSubtitlesParser, BlockEdgeCases) {
    struct Case {
        const char* name;
        QByteArray bytes;
        QStringList texts;
    };
    // The byte order mark is a separate literal because a hex escape takes in following hex digits
    // and would swallow the "1". The binary case passes its length, 8, since its first byte is
    // zero and would otherwise end the string. A caption with unusable times is dropped alone: the
    // "B" block after it is still read.
    const Case cases[] = {
        {"last caption without blank line", "1\n00:00:01,000 --> 00:00:02,000\nA\n\n2\n00:00:03,000 --> 00:00:04,000\nB",
         {u"A"_s, u"B"_s}},
        {"end equal to start is dropped", "1\n00:00:01,000 --> 00:00:01,000\nA\n\n2\n00:00:03,000 --> 00:00:04,000\nB\n",
         {u"B"_s}},
        {"empty text kept", "1\n00:00:01,000 --> 00:00:02,000\n\n2\n00:00:03,000 --> 00:00:04,000\nB\n",
         {QString(), u"B"_s}},
        {"two lines", "1\r\n00:00:01,000 --> 00:00:02,000\r\nA\r\nB\r\n\r\n", {u"A\nB"_s}},
        {"no arrow ends the scan", "1\n00:00:01,000 --> 00:00:02,000\nA\n\njunk\nmore junk\n", {u"A"_s}},
        {"mark before the number", "\xEF\xBB\xBF" "1\n00:00:01,000 --> 00:00:02,000\nA\n", {u"A"_s}},
        {"huge times dropped", "1\n00:00:01,000 --> 99999999999:00:00,000\nA\n\n2\n00:00:03,000 --> 00:00:04,000\nB\n",
         {u"B"_s}},
        {"binary", QByteArray("\x00\x01\xff\xfe-->\x00", 8), {}},
        {"empty", "", {}},
    };
    for (const Case& c : cases) {
        QStringList texts;
        for (const QVCaption& caption : parse(c.bytes))
            texts << caption.plainText();
        // Comparing whole lists checks the number of captions and their order as well as the
        // texts.
        EXPECT_EQ(texts, c.texts) << c.name;
    }
}

// A lone CR ends a line and two in a row make the blank line between blocks. Inside a caption the
// break comes out as LF, whatever the input used.
TEST(QVSubtitlesParser, CarriageReturnOnlyFileGivesEveryCaption) {
    const QVCaptionList captions =
        parse("1\r00:00:01,000 --> 00:00:02,000\rOne\r\r2\r00:00:03,000 --> 00:00:04,000\rTwo\rlines\r\r");
    ASSERT_EQ(captions.size(), 2);
    EXPECT_EQ(captions[0].plainText(), u"One"_s);
    EXPECT_EQ(captions[1].plainText(), u"Two\nlines"_s);
    EXPECT_EQ(captions[1].start(), 3.0);
}

TEST(QVSubtitlesParser, Markup) {
    struct Case {
        QString source;
        QList<QVAttributedString::Run> runs;
        QString plain;
    };
    const QVariantMap bold{{QVCaptionAttributeBold, true}};
    const QVariantMap red{{QVCaptionAttributeTextColor, u"#FF0000"_s}};
    // A run is start, length and attributes, counted in the text left after markup is removed. One
    // closer ends nested bold, so "y" after <b><b>x</b> is plain, and </b> also closes <strong>. A
    // font tag with a colour that is not in the quoted #RRGGBB form disappears without leaving an
    // attribute, while unknown tags and entities stay as text.
    const Case cases[] = {
        {u"a&nbsp;b"_s, {{0, 8, {}}}, u"a&nbsp;b"_s},
        {u"<x>y"_s, {{0, 4, {}}}, u"<x>y"_s},
        {u"a < b"_s, {{0, 5, {}}}, u"a < b"_s},
        {u"<font color=red>t</font>"_s, {{0, 1, {}}}, u"t"_s},
        {u"<FONT COLOR=\"#FF0000\">t</FONT>u"_s, {{0, 1, red}, {1, 1, {}}}, u"tu"_s},
        {u"<b><b>x</b>y"_s, {{0, 1, bold}, {1, 1, {}}}, u"xy"_s},
        {u"<strong>x</b>"_s, {{0, 1, bold}}, u"x"_s},
        {u"<>x"_s, {{0, 3, {}}}, u"<>x"_s},
        {u"&LT;&gt;&amp;&#60;"_s, {{0, 8, {}}}, u"<>&&#60;"_s},
        {u"x<i"_s, {{0, 1, {}}}, u"x"_s},  // a tag cut at the end ends the text
        {u"x&amp"_s, {{0, 2, {}}}, u"x&"_s}, // so does an entity
    };
    for (const Case& c : cases) {
        const QVAttributedString text = QVSubtitlesParser::attributedStringWithSrtText(c.source);
        EXPECT_EQ(text.string(), c.plain) << c.source.toStdString();
        EXPECT_EQ(text.runs(), c.runs) << c.source.toStdString();
    }
}

TEST(QVSubtitlesParser, ManyTagsAndHugeNumbersStayBounded) {
    QByteArray bytes = "1\n00:00:01,000 --> 00:00:02,000\n";
    // 800,000 bytes of markup must leave 100,000 characters, one "x" for each pair of tags.
    for (int i = 0; i < 100000; ++i)
        bytes += "<b>x</b>";
    // An hour of 5000 digits and an end of 1e999 lie beyond what a double can hold. The block has
    // to be dropped like other unusable times, which leaves the first caption alone.
    bytes += "\n\n2\n" + QByteArray(5000, '9') + ":00:00,000 --> 1e999\nz\n";
    const QVCaptionList captions = parse(bytes);
    ASSERT_EQ(captions.size(), 1);
    EXPECT_EQ(captions[0].plainText().size(), 100000);
}

TEST(QVSubtitlesParser, AMegabyteOfOpenersIsPlainText) {
    // Each opener without a closer in reach is text; the scan never looks further than
    // the longest markup name, so a caption of a megabyte takes no longer than a file.
    const QVariantMap bold{{QVCaptionAttributeBold, true}};
    struct Case {
        QByteArray unit;
        QByteArray tail;
        QString plainTail;
        QVariantMap tailAttributes;
    };
    // The "." after the "<b" flood matters: a known tag name cut off by the end of the text is
    // removed, as "x<i" shows in the Markup test, so without it the last "<b" would be lost.
    const Case cases[] = {
        {"<", "", {}, {}},
        {"&", "", {}, {}},
        {"<b", ".", u"."_s, {}},
        {"<", "<b>x&amp;</b>", u"x&"_s, bold}, // markup after the flood still counts
        {"&", "&lt;", u"<"_s, {}},
    };
    constexpr qsizetype size = 1024 * 1024;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.unit.toStdString() + c.tail.toStdString());
        QByteArray flood;
        while (flood.size() < size)
            flood += c.unit;
        const QVCaptionList captions = parse("1\n00:00:01,000 --> 00:00:02,000\n" + flood + c.tail + "\n");
        ASSERT_EQ(captions.size(), 1);
        const QVAttributedString& text = *captions[0].text();
        EXPECT_EQ(text.string(), QString::fromLatin1(flood) + c.plainTail);
        EXPECT_TRUE(text.runs().first().attributes.isEmpty());
        // The first run can be longer than the flood, because a plain tail such as "." joins it. A
        // bold tail starts a run of its own.
        EXPECT_GE(text.runs().first().length, flood.size());
        // Without a tail the index would lie one past the last character.
        if (!c.plainTail.isEmpty()) {
            EXPECT_EQ(text.attributesAtIndex(flood.size()), c.tailAttributes);
        }
    }
}

TEST(QVSubtitlesParser, MarkupNamesAreShort) {
    // A closer beyond the longest name leaves the opener as text; a short name cut by the
    // end of the text still ends it.
    const QString longFont = u"<font color=\"#00FF00\""_s + QString(60, u' ') + u">t"_s;
    EXPECT_EQ(QVSubtitlesParser::attributedStringWithSrtText(longFont).string(), longFont);
    const QString shortFont = u"<font color=\"#00FF00\">t"_s;
    const QVAttributedString styled = QVSubtitlesParser::attributedStringWithSrtText(shortFont);
    EXPECT_EQ(styled.string(), u"t"_s);
    EXPECT_EQ(styled.attributesAtIndex(0).value(QVCaptionAttributeTextColor), u"#00FF00"_s);
    EXPECT_EQ(QVSubtitlesParser::attributedStringWithSrtText(u"x&"_s + QString(70, u'a')).string(),
              u"x&"_s + QString(70, u'a'));
}

TEST(QVSubtitlesParser, DecodingWithoutDetectorFollowsMarks) {
    // The same two bytes are read differently by length: with three bytes in all they become two
    // Latin-1 characters, with four they are tried as UTF-8 and give one. The next line's lone E9
    // is not valid UTF-8, so it too falls back to one character per byte.
    EXPECT_EQ(QVSubtitlesParser::stringByDecodingData("\xC3\xA9x", false), u"\u00C3\u00A9x"_s); // 3 bytes: Latin-1
    EXPECT_EQ(QVSubtitlesParser::stringByDecodingData("\xC3\xA9xy", false), u"\u00E9xy"_s);
    EXPECT_EQ(QVSubtitlesParser::stringByDecodingData("\xE9tait", false), u"\u00E9tait"_s);
    // The length is given because UTF-16 text holds zero bytes that would cut the literal short.
    EXPECT_EQ(QVSubtitlesParser::stringByDecodingData(QByteArray("\xFF\xFEh\0i\0", 6), false), u"hi"_s);
    EXPECT_EQ(QVSubtitlesParser::stringByDecodingData(QByteArray("\xFE\xFF\0h\0i", 6), false), u"hi"_s);
    // D800 is the first half of a surrogate pair, but 0041 follows it instead of a second half.
    // Malformed UTF-16 gives an empty string, not a partial one.
    EXPECT_EQ(QVSubtitlesParser::stringByDecodingData(QByteArray("\xFF\xFE\x00\xD8\x41\x00", 6), false), QString());
}

TEST(QVSubtitlesParser, DecodeDataRefusesOtherFormats) {
    const QVSubtitlesParser parser;
    std::optional<platform::Error> error;
    EXPECT_FALSE(parser.decodeData("x", QVSubtitlesFormatWebVTT, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), QVErrorDomain);
    EXPECT_EQ(error->code(), 1);
    EXPECT_EQ(error->localizedDescription(), u"Invalid subtitles format"_s);
    // Empty input is a success with an empty list, distinct from the missing result that reports
    // an error above.
    EXPECT_TRUE(parser.decodeData("", QVSubtitlesFormatSRT, &error)->isEmpty());
}

TEST(QVSubtitlesParser, CreditFilter) {
    const auto caption = [](double start, double end, const QString& text) {
        return QVCaption(start, end, QVAttributedString(text));
    };
    // The timing rule needs both start and duration to match: the first two captions last 6.024 s
    // each, yet the one starting at 10.5 stays. Their texts are harmless, so timing alone drops a
    // row, while the two credit lines go by their text.
    const QVCaptionList input{
        caption(10.0, 16.024, u"row one"_s),                   // dropped by timing
        caption(10.5, 16.524, u"same duration, other start"_s), // kept
        caption(20.305, 26.373, u"row two"_s),                 // dropped
        caption(30.0, 31.0, u"Synced and corrected by someone"_s),
        caption(40.0, 41.0, u"Visit OpenSubtitles.ORG"_s),
        caption(50.0, 51.0, u"Plain line"_s),
    };
    QStringList kept;
    for (const QVCaption& c : QVSubtitlesParser::captionsByRemovingUndesirableCaptions(input))
        kept << c.plainText();
    EXPECT_EQ(kept, (QStringList{u"same duration, other start"_s, u"Plain line"_s}));
}

TEST(QVCaption, EqualityDescriptionAndArchive) {
    QVCaption::registerArchiveClasses();
    QVAttributedString text(u"Hi"_s, italic());
    text.append(u" there"_s, {{QVCaptionAttributeTextColor, u"#00FF00"_s}});
    const QVCaption caption(1.5, 2.25, text);
    EXPECT_EQ(caption, QVCaption(1.5, 2.25, text));
    // Same times and same plain text, but different attributes, so the captions differ.
    EXPECT_NE(caption, QVCaption(1.5, 2.25, QVAttributedString(u"Hi there"_s)));
    EXPECT_EQ(QVCaption(1, 2, std::nullopt), QVCaption(1, 2, std::nullopt));
    // Just the tail of the description is pinned: six decimals for the times and the text without
    // markup.
    EXPECT_TRUE(caption.description().endsWith(u" 1.500000 --> 2.250000: 'Hi there'>"_s));
    const QByteArray archive = platform::KeyedArchiver::archivedData(caption);
    const auto decoded = platform::KeyedArchiver::objectFrom<QVCaption>(
        platform::KeyedArchiver::wrap(platform::KeyedArchiver::unarchiveObject(archive)));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, caption);
}
