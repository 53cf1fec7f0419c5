#pragma once
// Word tests on release and file names, and the unquoting of spaces in texts
// taken from URLs. Positions and lengths are in UTF-16 units, as QString counts
// them. Reentrant; no shared state.

#include <QString>

namespace StringQV {

// The location of a range that was not found.
inline constexpr qsizetype NotFound = -1;

// A span of UTF-16 units: `location` is NotFound when nothing was found.
struct Range {
    qsizetype location = NotFound;
    qsizetype length = 0;

    bool operator==(const Range&) const = default;
};

// Whether the first occurrence of `word` in `string`, found without regard to
// case, stands as a word (hasStopwordsAroundRange). Later occurrences are not
// tried; an empty word is never found.
[[nodiscard]] bool containsStringSurroundedByStopwords(const QString& string, const QString& word);

// Whether `range` of `string` stands as a word: it lies inside the string and is
// preceded by a stop character or the start of the string, and followed by a stop
// character or the end of the string. The stop characters are space, "-", "." and
// "_". A range that was not found, or has a negative length, is not a word.
[[nodiscard]] bool hasStopwordsAroundRange(const QString& string, Range range);

// `string` with every "+" and then every "%20" replaced by a space; no other
// percent sequence is decoded.
[[nodiscard]] QString stringByUnquotingSpaces(const QString& string);

} // namespace StringQV
