/*
 * Pins the default subtitle style, its archive form, the conversion between colour components and
 * hex text, and the list of disabled font families. Styles are plain values that can be compared,
 * so the archive test decodes what it encoded and checks equality. The font family functions work
 * on state shared by the whole process, so that test depends on the starting list and puts it back
 * before it ends.
 */
#include "subtitles/QVSubtitlesStyle.h"

#include "tests/subtitles/QtPrinters.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

TEST(QVSubtitlesStyle, DefaultsAndArchive) {
    QVSubtitlesStyle::registerArchiveClass();
    const QVSubtitlesStyle style = QVSubtitlesStyle::defaultStyle();
    EXPECT_FALSE(style.fontFamily().isEmpty());
    EXPECT_EQ(style.fontSize(), 30);
    EXPECT_EQ(style.relativeFontSize(), 16);
    EXPECT_TRUE(style.bold());
    EXPECT_EQ(style.textColor(), u"#FFFFFFFF"_s);
    EXPECT_EQ(style.strokeColor(), u"#000000FF"_s);
    EXPECT_FALSE(style.backgroundColor());

    // Both changes move away from a default: a background where there was none, and bold turned
    // off. The round trip therefore shows that an optional colour and a false value survive.
    QVSubtitlesStyle changed;
    changed.setBackgroundColor(u"#00000080"_s);
    changed.setBold(false);
    for (const QVSubtitlesStyle& original : {style, changed}) {
        const auto decoded = std::dynamic_pointer_cast<QVSubtitlesStyle>(
            platform::KeyedArchiver::unarchiveObject(platform::KeyedArchiver::archivedData(original)));
        ASSERT_TRUE(decoded);
        EXPECT_EQ(*decoded, original);
    }
    // A missing key replaces the default with nothing, 0 or false.
    const auto sparse = QVSubtitlesStyle::decode({{u"fontSize"_s, qint64(12)}});
    // The defaults for the missing keys would be 16 and true, so the 0 and false below show that
    // decoding does not fall back to them.
    EXPECT_EQ(sparse->fontSize(), 12);
    EXPECT_EQ(sparse->relativeFontSize(), 0);
    EXPECT_FALSE(sparse->bold());
    EXPECT_FALSE(sparse->textColor());
    EXPECT_TRUE(sparse->fontFamily().isEmpty());
}

TEST(QVSubtitlesStyle, ColourTexts) {
    // Components are cut, not rounded: 0.5 * 255 is 127.5 and gives 7F, and 0.999 * 255 is 254.7
    // and gives FE.
    EXPECT_EQ(QVSubtitlesStyle::colorWithRed(1.0, 0.5, 0.0, 1.0), u"#FF7F00FF"_s);
    EXPECT_EQ(QVSubtitlesStyle::colorWithRed(0.999, 0.999, 0.999, 0.999), u"#FEFEFEFE"_s);
    struct Case {
        QString text;
        double red, green, blue, alpha;
    };
    // Six digits mean opaque and eight carry alpha. Other lengths, or a missing "#", turn all four
    // components to 0, alpha included.
    const Case cases[] = {
        {u"#FFFFFF"_s, 1, 1, 1, 1},
        {u"#00000080"_s, 0, 0, 0, 128 / 255.0},
        {u"#0G0000"_s, 0, 0, 0, 1}, // a pair stops at its first non-digit
        {u"#F"_s.repeated(1) + u"FFF"_s, 0, 0, 0, 0},
        {u"FFFFFFF"_s, 0, 0, 0, 0},
        {u"#FFFFFFF"_s, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // Starting at -1 shows that each component is written even for unreadable text.
        double r = -1, g = -1, b = -1, a = -1;
        QVSubtitlesStyle::colorComponentsWithColor(c.text, &r, &g, &b, &a);
        EXPECT_DOUBLE_EQ(r, c.red) << c.text.toStdString();
        EXPECT_DOUBLE_EQ(g, c.green) << c.text.toStdString();
        EXPECT_DOUBLE_EQ(b, c.blue) << c.text.toStdString();
        EXPECT_DOUBLE_EQ(a, c.alpha) << c.text.toStdString();
    }
    double red = 0;
    // A null output is skipped, so a caller can ask for one component.
    QVSubtitlesStyle::colorComponentsWithColor(u"#800000"_s, &red, nullptr, nullptr, nullptr);
    EXPECT_DOUBLE_EQ(red, 128 / 255.0);
}

TEST(QVSubtitlesStyle, DisabledFamilies) {
    const QStringList expected{u"Academy Engraved LET"_s, u"Apple Color Emoji"_s, u"Bodoni Ornaments"_s,
                               u"Papyrus"_s,              u"Party LET"_s,         u"Savoye LET"_s,
                               u"Zapf Dingbats"_s,        u"Zapfino"_s};
    EXPECT_EQ(QVSubtitlesStyle::disabledFontFamilies(), expected);
    QVSubtitlesStyle::enableFontFamily(u"Papyrus"_s);
    // One of the eight listed families is enabled, so seven remain.
    EXPECT_EQ(QVSubtitlesStyle::disabledFontFamilies().size(), 7);
    const QString family = QVSubtitlesStyle::defaultFontFamily();
    QVSubtitlesStyle::disableFontFamily(family);
    EXPECT_FALSE(QVSubtitlesStyle::availableFontFamilies().contains(family));
    // Both calls undo the changes above, since later tests in this process see the same list.
    QVSubtitlesStyle::enableFontFamily(family);
    QVSubtitlesStyle::disableFontFamily(u"Papyrus"_s);
}
