/*
 * Builds the regular expressions and the release tag list that the offline stage matches names
 * against, and turns captured digits into numbers. The set is made once, on the first call of
 * shared(), and is read-only afterwards. A pattern that does not compile is logged and ends that
 * call with an exception.
 */
#include "catalogue/imdb/IMDBParserPatterns.h"

#include "core/QVLog.h"

#include <limits>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace {

// Case-insensitive, with \d, \s, \w and \b taken from Unicode properties.
QRegularExpression compiled(const QString& pattern) {
    QRegularExpression expression(pattern, QRegularExpression::CaseInsensitiveOption |
                                               QRegularExpression::UseUnicodePropertiesOption);
    if (!expression.isValid()) {
        QVInfoLog(u"parser", u"BAD REGEXP: %1 %2"_s, pattern, expression.errorString());
        throw std::logic_error("ERROR: " + expression.errorString().toStdString());
    }
    // Compiles the pattern now rather than during later matches.
    expression.optimize();
    return expression;
}

// Tags are lower-case. Forms with a space, such as "web dl", are needed because normalisation
// turns the dot of "web.dl" into a space.
QStringList releaseTagTable() {
    return {u"camrip"_s,    u"cam"_s,     u"ts"_s,          u"telesync"_s, u"pdvd"_s,       u"wp"_s,
            u"workprint"_s, u"tc"_s,      u"telecine"_s,    u"ppv"_s,      u"ppvrip"_s,     u"scr"_s,
            u"screener"_s,  u"dvdscr"_s,  u"dvdscreener"_s, u"bdscr"_s,    u"bdscreener"_s, u"ddc"_s,
            u"r5"_s,        u"r6"_s,      u"dvdrip"_s,      u"dvdr"_s,     u"dvd-full"_s,   u"full-rip"_s,
            u"dvd5"_s,      u"dvd-5"_s,   u"dvd9"_s,        u"dvd-9"_s,    u"dsr"_s,        u"dsrip"_s,
            u"dthrip"_s,    u"dvbrip"_s,  u"hdtv"_s,        u"pdtv"_s,     u"tvrip"_s,      u"hdtvrip"_s,
            u"hdrip"_s,     u"vodrip"_s,  u"vodr"_s,        u"webdl"_s,    u"web-dl"_s,     u"web dl"_s,
            u"webrip"_s,    u"web-rip"_s, u"webcap"_s,      u"web-cap"_s,  u"web cap"_s,    u"bdrip"_s,
            u"brrip"_s,     u"blu-ray"_s, u"bluray"_s,      u"bdr"_s,      u"bd5"_s,        u"bd9"_s,
            u"bd25"_s,      u"bd50"_s,    u"480p"_s,        u"720p"_s,     u"1080p"_s,      u"x264"_s,
            u"xvid"_s,      u"divx"_s,    u"aac"_s,         u"ac3"_s};
}

} // namespace

const IMDBParserPatterns& IMDBParserPatterns::shared() {
    // The matching code relies on the group numbers: 1, 3 and 4 in the first pattern are season,
    // first episode and further episodes; 1 and 2 in the third are season and episode digits.
    static const IMDBParserPatterns patterns{
        compiled(uR"(S(\d+)(\s-\s)?E(\d+)[x|X]?(\-?E(\d+))*)"_s),
        compiled(uR"(E(\d+))"_s),
        compiled(uR"(\b(\d{1,2})x?(\d{2,})\b)"_s),
        releaseTagTable(),
    };
    return patterns;
}

// Reads leading digits up to the first other character, so empty text gives 0.
qint64 IMDBParserPatterns::integerValue(QStringView digits) {
    constexpr qint64 maximum = std::numeric_limits<qint64>::max();
    qint64 value = 0;
    for (const char32_t c : digits.toUcs4()) {
        const int digit = QChar::digitValue(c);
        if (digit < 0)
            break;
        // Tested before multiplying, so the value never overflows: too large a number yields the
        // maximum instead.
        if (value > (maximum - digit) / 10)
            return maximum;
        value = value * 10 + digit;
    }
    return value;
}
