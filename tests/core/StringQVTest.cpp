/*
 * Checks whole-word matching in release names, where a word counts only between stop characters or
 * string ends, and a decoder limited to two escapes for spaces. The word search takes strings and
 * the range check takes positions in UTF-16 units; both run through tables of literal rows.
 */
#include "core/StringQV.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using StringQV::Range;

TEST(StringQV, ContainsStringSurroundedByStopwords) {
    struct Row {
        const char* string;
        const char* word;
        bool expected;
    };
    // The search does not go on after a failed match: in "xhdtv.hdtv" the first hit is at 1, right
    // after the x, and the well-bounded word at 6 is not considered.
    const Row rows[] = {
        {"show.s01e02.hdtv.x264", "HDTV", true}, // case-insensitive
        {"show.s01e02.hdtvrip", "HDTV", false},
        {"xhdtv.hdtv", "hdtv", false}, // only the first occurrence is tested
        {"Movie.720p", "720p", true},  // the end of the string is a boundary
        {"Movie.720p.mkv", "720p", true},
        {"720p-Group", "720p", true}, // so is the start
        {"Movie.1720p", "720p", false},
        {"Movie.720px", "720p", false},
        {"Movie 720p_x", "720p", true},
        {"Movie,720p", "720p", false}, // a comma is not a stop character
        {"720p", "720p", true},
        {"720", "720p", false},
        {"Movie", "", false}, // an empty word is never found
        {"", "x", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.string) + " / " + row.word);
        EXPECT_EQ(StringQV::containsStringSurroundedByStopwords(QString::fromUtf8(row.string),
                                                                QString::fromUtf8(row.word)),
                  row.expected);
    }
}

TEST(StringQV, HasStopwordsAroundRange) {
    const QString name = QStringLiteral("a.bc_d");
    constexpr qsizetype huge = std::numeric_limits<qsizetype>::max();
    struct Row {
        const char* name;
        Range range;
        bool expected;
    };
    // In "a.bc_d" the range {2, 2} is "bc", between the dot at 1 and the underscore at 4. The
    // string has six units, so {5, 2} would end at 7. The last row needs a bounds check that does
    // not add start and length, since 2 plus the largest qsizetype overflows.
    const Row rows[] = {
        {"not found", {StringQV::NotFound, 1}, false},
        {"word in the middle", {2, 2}, true},
        {"word at the start", {0, 1}, true},
        {"word at the end", {5, 1}, true},
        {"whole string", {0, 6}, true},
        {"preceded by a letter", {3, 1}, false},
        {"followed by a letter", {2, 1}, false},
        {"past the end", {5, 2}, false},
        {"starting past the end", {7, 0}, false},
        {"empty range after a letter", {6, 0}, false},
        {"negative length", {2, -1}, false},
        {"length that overflows the end", {2, huge}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(StringQV::hasStopwordsAroundRange(name, row.range), row.expected);
    }
}

TEST(StringQV, PositionsAreUtf16Units) {
    // "😀" takes two UTF-16 units, so "hd" starts at unit 3.
    const QString name = QStringLiteral("😀.hd");
    // Unit 2 is the dot, so counting the emoji as one character would start the range one unit too
    // early.
    EXPECT_TRUE(StringQV::hasStopwordsAroundRange(name, {3, 2}));
    EXPECT_TRUE(StringQV::containsStringSurroundedByStopwords(name, QStringLiteral("HD")));
}

TEST(StringQV, StringByUnquotingSpaces) {
    struct Row {
        const char* input;
        const char* expected;
    };
    const Row rows[] = {
        {"a+b%20c%2B", "a b c%2B"}, // only "+" and "%20" are decoded
        {"%20%20++", "    "},       {"100%", "100%"}, {"caf%C3%A9", "caf%C3%A9"}, {"", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.input);
        EXPECT_EQ(StringQV::stringByUnquotingSpaces(QString::fromUtf8(row.input)),
                  QString::fromUtf8(row.expected));
    }
}

} // namespace
