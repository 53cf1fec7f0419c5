#include "core/StringQV.h"

namespace StringQV {

namespace {

bool isStopCharacter(QChar unit) {
    return unit == u' ' || unit == u'-' || unit == u'.' || unit == u'_';
}

} // namespace

bool containsStringSurroundedByStopwords(const QString& string, const QString& word) {
    if (word.isEmpty())
        return false;
    const qsizetype location = string.indexOf(word, 0, Qt::CaseInsensitive);
    if (location < 0)
        return false;
    return hasStopwordsAroundRange(string, {location, word.size()});
}

bool hasStopwordsAroundRange(const QString& string, Range range) {
    const qsizetype size = string.size();
    if (range.location < 0 || range.length < 0 || range.location > size)
        return false;
    // Compared without computing location + length, which could overflow.
    if (range.length > size - range.location)
        return false;
    if (range.location > 0 && !isStopCharacter(string.at(range.location - 1)))
        return false;
    const qsizetype end = range.location + range.length;
    return end == size || isStopCharacter(string.at(end));
}

QString stringByUnquotingSpaces(const QString& string) {
    QString unquoted = string;
    unquoted.replace(u'+', u' ');
    unquoted.replace(QStringLiteral("%20"), QStringLiteral(" "));
    return unquoted;
}

} // namespace StringQV
