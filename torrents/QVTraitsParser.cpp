/*
 * Maps quality words in file names to codes and codes back to display names, using one ordered
 * table for the search and a separate switch for the names; the search for a word between stop
 * characters is passed on to StringQV.
 */
#include "torrents/QVTraitsParser.h"

#include <QCoreApplication>

const QList<std::pair<QString, qint64>>& QVTraitsParser::parsedQualities() {
    // A name with two quality words ("720p.HDTV") takes the first of this order.
    static const QList<std::pair<QString, qint64>> table = {
        {QStringLiteral("480p"), Quality480p},
        {QStringLiteral("720p"), Quality720p},
        {QStringLiteral("1080p"), Quality1080p},
        {QStringLiteral("hdtv"), Quality480p},
    };
    return table;
}

qint64 QVTraitsParser::parseQualityWithFilename(const QString& filename) {
    // The table's order decides, not the place in the name: "hdtv.1080p" tries "1080p" before
    // "hdtv" and gives 3.
    for (const auto& [name, code] : parsedQualities()) {
        if (stringContainsStringSurroundedByStopwords(filename, name))
            return code;
    }
    return QualityUnknown;
}

bool QVTraitsParser::stringContainsStringSurroundedByStopwords(const QString& string, const QString& word) {
    return StringQV::containsStringSurroundedByStopwords(string, word);
}

bool QVTraitsParser::rangeIsSurroundedByStopwordsInString(StringQV::Range range, const QString& string) {
    return StringQV::hasStopwordsAroundRange(string, range);
}

bool QVTraitsParser::charIsStopWord(char16_t c) {
    return c == u' ' || c == u'-' || c == u'.' || c == u'_';
}

// Not a strict inverse of the parsing: "hdtv" is read as code 1, which comes back as "480p". Only
// the text for code 0 goes through translation.
std::optional<QString> QVTraitsParser::stringWithQuality(qint64 quality) {
    switch (quality) {
    case QualityUnknown:
        return QCoreApplication::translate("QVTraitsParser", "Unknown quality");
    case Quality480p:
        return QStringLiteral("480p");
    case Quality720p:
        return QStringLiteral("720p");
    case Quality1080p:
        return QStringLiteral("1080p");
    default:
        return std::nullopt;
    }
}
