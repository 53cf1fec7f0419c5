/*
 * Checks how a quality number is read from a file name and turned into a display name. A quality
 * word counts only when stop characters or the ends of the name surround it.
 */
#include "torrents/QVTraitsParser.h"

#include <gtest/gtest.h>

TEST(QVTraitsParser, QualityFromNames) {
    // "1080px" fails because a letter follows the word, "(720p)" because parentheses are not stop
    // characters.
    const struct {
        const char* name;
        qint64 quality;
    } cases[] = {
        {"Show.S01E01.1080p", 3},
        {"Show.S01E01.1080px", 0},
        {"Show-480P-Group", 1},
        {"Show (720p)", 0},
        {"Show hdtv", 1},
        {"Show.S01E01.720p.HDTV", 2}, // the table's order decides between two words
        {"Show_720p_x264", 2},
        {"720p", 2},
        {"Show.720pp.then.720p", 0}, // only the first occurrence is tested
        {"", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QVTraitsParser::parseQualityWithFilename(QString::fromUtf8(c.name)), c.quality) << c.name;
}

TEST(QVTraitsParser, DisplayNamesAndStopCharacters) {
    EXPECT_EQ(QVTraitsParser::stringWithQuality(0), QStringLiteral("Unknown quality"));
    EXPECT_EQ(QVTraitsParser::stringWithQuality(1), QStringLiteral("480p"));
    EXPECT_EQ(QVTraitsParser::stringWithQuality(3), QStringLiteral("1080p"));
    // Numbers outside the table, on either side, give no name.
    EXPECT_FALSE(QVTraitsParser::stringWithQuality(4));
    EXPECT_FALSE(QVTraitsParser::stringWithQuality(-1));
    for (char16_t c : {u' ', u'-', u'.', u'_'})
        EXPECT_TRUE(QVTraitsParser::charIsStopWord(c));
    EXPECT_FALSE(QVTraitsParser::charIsStopWord(u'('));
    // A search without a hit must give false, not be used as a position.
    EXPECT_FALSE(QVTraitsParser::rangeIsSurroundedByStopwordsInString({StringQV::NotFound, 0}, QStringLiteral("a")));
}
