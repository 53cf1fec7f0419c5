/*
 * Pins the SRT and WebVTT output byte for byte, then the smaller steps behind it: time texts, tag
 * nesting and escaping. The last test joins writer and reader by encoding generated captions,
 * decoding the bytes and comparing the result with the input, so a change to one side that the
 * other does not follow shows up there. The expected bytes hold the mark, the CRLF line ends and
 * the numbering, so a change in layout fails the first test.
 */
#include "subtitles/QVSubtitlesParser.h"

#include "subtitles/QVSubtitles.h"

#include "tests/subtitles/QtPrinters.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

QVCaption caption(double start, double end, const QVAttributedString& text) { return QVCaption(start, end, text); }

const QVariantMap Bold{{QVCaptionAttributeBold, true}};
const QVariantMap Italic{{QVCaptionAttributeItalic, true}};
const QVariantMap BoldItalic{{QVCaptionAttributeBold, true}, {QVCaptionAttributeItalic, true}};

} // namespace

TEST(QVSubtitlesWriter, GoldenSrtAndWebVTTBytes) {
    QVAttributedString hi(u"Hi"_s, Italic);
    QVAttributedString two(u"A < B & C\nline"_s);
    // 3723.5 s is 1 h, 2 min and 3.5 s, hence 01:02:03,500 below. The second text holds characters
    // that need escaping and an LF that must come out as CRLF.
    const QVCaptionList captions{caption(1.0, 2.5, hi), caption(3723.5, 3725.0, two)};
    const QVSubtitlesParser parser;
    EXPECT_EQ(*parser.encodeCaptions(captions, QVSubtitlesFormatSRT),
              QByteArray("\xEF\xBB\xBF"
                         "1\r\n00:00:01,000 --> 00:00:02,500\r\n<i>Hi</i>\r\n\r\n"
                         "2\r\n01:02:03,500 --> 01:02:05,000\r\nA &lt; B &amp; C\r\nline\r\n\r\n"));
    EXPECT_EQ(*parser.encodeCaptions({caption(1.0, 2.5, hi)}, QVSubtitlesFormatWebVTT),
              QByteArray("\xEF\xBB\xBFWEBVTT\r\n\r\n1\r\n00:00:01.000 --> 00:00:02.500\r\n<i>Hi</i>\r\n\r\n"));
    // With no captions the WebVTT header is still written.
    EXPECT_EQ(*parser.encodeCaptions({}, QVSubtitlesFormatWebVTT), QByteArray("\xEF\xBB\xBFWEBVTT\r\n\r\n"));
    std::optional<platform::Error> error;
    // A format the writer does not support gives no result and fills the error.
    EXPECT_FALSE(parser.encodeCaptions(captions, QVSubtitlesFormatASS, &error));
    EXPECT_EQ(error->code(), 1);
    // Without the UTF-8 flag: no mark, Windows-1252 texts.
    EXPECT_EQ(QVSubtitlesParser::srtDataWithCaptions({caption(0, 1, QVAttributedString(u"\u00e9\u20ac\u4e2d"_s))}, false,
                                                     false),
              QByteArray("1\r\n00:00:00,000 --> 00:00:01,000\r\n\xE9\x80?\r\n\r\n"));
}

TEST(QVSubtitlesWriter, TimeTexts) {
    struct Case {
        double time;
        QChar separator;
        QString text;
    };
    // Hours grow past two digits instead of wrapping, as 360000.25 s shows. The fourth value is
    // what the reader makes of 00:01:02,345, so a time that was read is written back unchanged.
    // Rounding comes before the split into parts: 1.9996 s is 2000 ms, not one second and 1000 ms.
    const Case cases[] = {
        {62.345, u',', u"00:01:02,345"_s},
        {3723.5, u'.', u"01:02:03.500"_s},
        {360000.25, u',', u"100:00:00,250"_s},
        {62.34500002861023, u',', u"00:01:02,345"_s},
        {1.9996, u',', u"00:00:02,000"_s}, // rounds up into the next second
    };
    for (const Case& c : cases)
        EXPECT_EQ(QVSubtitlesParser::formatSrtTime(c.time, c.separator), c.text) << c.time;
}

TEST(QVSubtitlesWriter, MarkupTags) {
    // The attribute shared by both runs stays open across the boundary, so italic has to be the
    // inner tag and bold closes last.
    QVAttributedString nested(u"ab"_s, BoldItalic);
    nested.append(u"cd"_s, Bold);
    EXPECT_EQ(QVSubtitlesParser::formatSrtWithAttributedString(nested), u"<b><i>ab</i>cd</b>"_s);

    // Two colours cannot share a tag: the first font element is closed before the next opens.
    QVAttributedString colours(u"r"_s, {{QVCaptionAttributeTextColor, u"#FF0000"_s}});
    colours.append(u"g"_s, {{QVCaptionAttributeTextColor, u"#00FF00"_s}});
    colours.append(u"u"_s, {{QVCaptionAttributeUnderlined, true}});
    EXPECT_EQ(QVSubtitlesParser::formatSrtWithAttributedString(colours),
              u"<font color=\"#FF0000\">r</font><font color=\"#00FF00\">g</font><u>u</u>"_s);
    EXPECT_EQ(QVSubtitlesParser::stringByEscapingSrtText(u"<&>"_s), u"&lt;&amp;&gt;"_s);
}

TEST(QVSubtitlesWriter, ReaderReadsWriterOutputBack) {
    // Generated captions with every attribute, entities' characters and line breaks.
    QVCaptionList captions;
    const QVariantMap styles[] = {{},
                                  Bold,
                                  Italic,
                                  BoldItalic,
                                  {{QVCaptionAttributeUnderlined, true}},
                                  {{QVCaptionAttributeTextColor, u"#12AB34"_s}, {QVCaptionAttributeBold, true}}};
    // Captions get one to four runs. The style index moves on by one per run, so neighbouring runs
    // differ and keep their boundary when read back.
    for (int i = 0; i < 60; ++i) {
        QVAttributedString text;
        for (int run = 0; run < 1 + i % 4; ++run)
            text.append(u"w%1 <%2> & x\u00e9\u4e2d%3"_s.arg(i).arg(run).arg(run % 2 ? u"\nnext"_s : QString()),
                        styles[(i + run) % 6]);
        // The times are multiples of 1/8 s, which three decimals hold exactly, and each caption
        // ends 0.75 s before the next starts.
        const double start = i * 2.5 + 0.125;
        captions.append(caption(start, start + 1.75, text));
    }
    const QVSubtitlesParser parser;
    const QByteArray bytes = *parser.encodeCaptions(captions, QVSubtitlesFormatSRT);
    const QVCaptionList read = *parser.decodeData(bytes, QVSubtitlesFormatSRT);
    ASSERT_EQ(read.size(), captions.size());
    for (qsizetype i = 0; i < read.size(); ++i) {
        // Half a millisecond is the most that rounding to three decimals can add.
        EXPECT_NEAR(read[i].start(), captions[i].start(), 0.0005);
        EXPECT_NEAR(read[i].end(), captions[i].end(), 0.0005);
        EXPECT_EQ(*read[i].text(), *captions[i].text()) << i;
    }
}
