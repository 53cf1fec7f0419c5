#pragma once
// Video quality from release and file names: a small code per quality word ("480p",
// "720p", "1080p", "hdtv") standing between stop characters, and its display name.
// Pure functions of their arguments and a fixed table; any thread.

#include "core/StringQV.h"

#include <QList>
#include <QString>

#include <optional>
#include <utility>

class QVTraitsParser {
public:
    enum Quality : qint64 { QualityUnknown = 0, Quality480p = 1, Quality720p = 2, Quality1080p = 3 };

    // The names and their codes, in the order they are tried.
    [[nodiscard]] static const QList<std::pair<QString, qint64>>& parsedQualities();
    // The code of the first table name that the name holds between stop characters; 0 for none.
    [[nodiscard]] static qint64 parseQualityWithFilename(const QString& filename);

    [[nodiscard]] static bool stringContainsStringSurroundedByStopwords(const QString& string, const QString& word);
    [[nodiscard]] static bool rangeIsSurroundedByStopwordsInString(StringQV::Range range, const QString& string);
    [[nodiscard]] static bool charIsStopWord(char16_t c);

    // "Unknown quality", "480p", "720p", "1080p" for 0 to 3; nothing for other codes.
    [[nodiscard]] static std::optional<QString> stringWithQuality(qint64 quality);
};
