// The offline stage of the release-name parser: extension, normalisation, release
// tags, episode markers and the year test. Positions are UTF-16 positions, and the
// normalised name keeps the length of the name it came from.

#include "catalogue/imdb/IMDBParser.h"

#include "catalogue/imdb/IMDBParserPatterns.h"

#include <QMutex>
#include <QSet>

using namespace Qt::StringLiterals;

namespace {

// Guards the extension set below, which setVideoFileTypes() may replace while a batch reads it on
// another thread.
QMutex videoFileTypesMutex;
// Returns a reference to the one shared set, so a caller must hold videoFileTypesMutex for as long
// as it uses it. Entries are lower-case and have no leading dot.
QSet<QString>& videoFileTypes() {
    static QSet<QString> types{u"avi"_s, u"mkv"_s, u"mov"_s, u"mp4"_s, u"ogm"_s, u"ogv"_s, u"wmv"_s};
    return types;
}

// Compares exactly, so the extension must already be lower-case.
bool isVideoFileType(const QString& extension) {
    QMutexLocker lock(&videoFileTypesMutex);
    return videoFileTypes().contains(extension);
}

// The last component of a path: trailing "/" ignored, "/" alone stays "/".
QString lastPathComponent(const QString& path) {
    qsizetype end = path.size();
    while (end > 1 && path.at(end - 1) == u'/')
        --end;
    if (end == 0 || (end == 1 && path.at(0) == u'/'))
        return path.left(end);
    // For "/tv/Show/" the loop leaves end at 8, the search back from 7 finds the slash at 3, and
    // four characters from 4 give "Show". Without a slash the result is -1 and the text starts at
    // 0.
    const qsizetype slash = path.lastIndexOf(u'/', end - 1);
    return path.mid(slash + 1, end - slash - 1);
}

// The text after the last "." of the last path component; none when that component
// starts with its only dot, and none for a folder (a trailing "/"), so that cutting
// the extension off the end of the name never cuts anything else.
QString pathExtension(const QString& name) {
    if (name.endsWith(u'/'))
        return {};
    const qsizetype componentStart = name.lastIndexOf(u'/') + 1;
    const qsizetype dot = name.lastIndexOf(u'.');
    // A last dot inside a folder name lies before componentStart, so it yields no extension
    // either.
    return dot > componentStart ? name.mid(dot + 1) : QString();
}

bool isWhitespace(QChar c) {
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

bool isWhitespaceOrNewline(QChar c) {
    const char16_t u = c.unicode();
    return isWhitespace(c) || (u >= 0x0A && u <= 0x0D) || u == 0x85 ||
           c.category() == QChar::Separator_Line || c.category() == QChar::Separator_Paragraph;
}

bool isUppercaseLetter(QChar c) {
    return c.category() == QChar::Letter_Uppercase || c.category() == QChar::Letter_Titlecase;
}

bool isLowercaseLetter(QChar c) {
    return c.category() == QChar::Letter_Lowercase;
}

bool isTrimmed(QChar c) {
    return isWhitespaceOrNewline(c) || c == u'-' || c == u'_';
}

// A hit of a release tag counts only as a word of its own that does not start the name.
bool isTagHit(const QString& name, qsizetype position, qsizetype length) {
    // Only a space separates words here, so "x264" in "Movie x264-GRP" is no hit. The test on
    // position also keeps the look at the preceding character in range.
    if (position <= 0 || name.at(position - 1) != u' ')
        return false;
    const qsizetype end = position + length;
    return end == name.size() || name.at(end) == u' ';
}

// Reads the episode part of a compact marker. Up to three digits are one number; longer runs are
// read in pairs, so "0102" gives 1 and 2, and an odd last digit is dropped.
QList<qint64> episodeDigits(QStringView digits) {
    if (digits.size() <= 3)
        return {IMDBParserPatterns::integerValue(digits)};
    QList<qint64> episodes;
    for (qsizetype i = 0; i + 1 < digits.size(); i += 2)
        episodes.append(IMDBParserPatterns::integerValue(digits.mid(i, 2)));
    return episodes;
}

// The match was made on the normalised name but is read from another text, which works only
// because both have the same length and positions.
QStringView captured(const QString& text, const QRegularExpressionMatch& match, int group) {
    return QStringView(text).mid(match.capturedStart(group), match.capturedLength(group));
}

// Splits the name at the start of the marker. For "The.Show.S01E02" the name is "The.Show.", since
// dots are not trimmed, while normalizedName is "The Show" and the season is 1.
void fillSeriesMatch(IMDBParserSeriesMatch& record, const QRegularExpressionMatch& match) {
    const QString& text = record.nonExtFilename;
    const qsizetype start = match.capturedStart(0);
    record.result = match;
    record.name = IMDBParser::stringByTrimmingString(text.left(start));
    record.normalizedName = IMDBParser::stringByTrimmingString(record.normalizedFilename.left(start));
    record.season = IMDBParserPatterns::integerValue(captured(text, match, 1));
}

IMDBParserSeriesMatchPtr seriesMatch(const IMDBParserNoMatch& names) {
    const IMDBParserPatterns& patterns = IMDBParserPatterns::shared();
    auto record = std::make_shared<IMDBParserSeriesMatch>();
    // Assigning through the base reference copies the names and leaves the series fields at their
    // defaults.
    static_cast<IMDBParserNoMatch&>(*record) = names;
    const QString& text = record->nonExtFilename;
    // The full form goes first because the compact one is looser: in "Show 2010 S01E02" it would
    // take 2010 as season 20, episode 10.
    if (const auto match = patterns.seasonEpisode.match(names.normalizedFilename); match.hasMatch()) {
        fillSeriesMatch(*record, match);
        record->episodes = {IMDBParserPatterns::integerValue(captured(text, match, 3))};
        // A repeated group keeps only its last repetition, so the text after the first episode is
        // scanned again. In "S01E01E02E03" group 3 gives 1 and the rest, "E02E03", adds 2 and 3.
        if (match.capturedStart(4) >= 0) {
            const qsizetype from = match.capturedEnd(3);
            record->episodes += IMDBParser::episodeNumbersByParsingString(
                QStringView(text).mid(from, match.capturedEnd(0) - from));
        }
        return record;
    }
    // The pattern needs a word boundary after the digits, so the digits of "720p" are not taken
    // for a marker, while "102" becomes season 1, episode 2.
    if (const auto match = patterns.compact.match(names.normalizedFilename); match.hasMatch()) {
        fillSeriesMatch(*record, match);
        record->isApproximateMatch = true;
        record->episodes = episodeDigits(captured(text, match, 2));
        return record;
    }
    return nullptr;
}

// A lone compact match whose four adjacent digits read as a year is a movie with its year.
bool isYear(const IMDBParserSeriesMatch& record) {
    const QRegularExpressionMatch& match = record.result;
    // The groups must touch and hold four digits together: "1999" is captured as "19" and "99" and
    // passes, while "19x99" has an "x" between them and stays an episode.
    if (!record.isApproximateMatch || match.capturedStart(2) != match.capturedEnd(1) ||
        match.capturedLength(1) + match.capturedLength(2) != 4)
        return false;
    // Read where the positions were found: in the name without folders and extension.
    const qint64 year =
        IMDBParserPatterns::integerValue(QStringView(record.nonExtFilename).mid(match.capturedStart(1), 4));
    return year >= 1950 && year <= 2049;
}

// Moves year-like names from the series to the movies, but only when nothing else shares their
// key. "Show 1999" alone becomes a movie; together with "Show 2000" both stay series records.
void applyYearTest(IMDBParserMatches& matches) {
    for (auto key = matches.seriesKeys.begin(); key != matches.seriesKeys.end();) {
        const QList<IMDBParserSeriesMatchPtr>& records = matches.series[*key];
        if (records.size() == 1 && isYear(*records.first())) {
            // The record must be copied out before the removal, because records refers into the
            // hash entry that remove() destroys. The key in turn is erased last, as remove() still
            // reads it.
            matches.movies.append(records.first());
            matches.series.remove(*key);
            key = matches.seriesKeys.erase(key);
        } else {
            ++key;
        }
    }
}

} // namespace

QString IMDBParser::stringByTrimmingString(const QString& string) {
    qsizetype begin = 0;
    qsizetype end = string.size();
    // Both loops stop where the ends meet, so a string made only of trimmed characters comes out
    // empty.
    while (begin < end && isTrimmed(string.at(begin)))
        ++begin;
    while (end > begin && isTrimmed(string.at(end - 1)))
        --end;
    return string.mid(begin, end - begin);
}

void IMDBParser::setVideoFileTypes(const QStringList& extensions) {
    QSet<QString> types;
    for (const QString& extension : extensions)
        types.insert(extension.toLower());
    // The new set is built before locking, so readers wait only for the move.
    QMutexLocker lock(&videoFileTypesMutex);
    videoFileTypes() = std::move(types);
}

QString IMDBParser::stringByTrimmingVideoExtension(const QString& name) {
    const QString extension = pathExtension(name).toLower();
    if (extension.isEmpty() || !isVideoFileType(extension))
        return name;
    // The extra 1 is the dot. The rest of the name keeps its case.
    return name.left(name.size() - extension.size() - 1);
}

// Tells whether exactly one character, an upper-case letter, stands between this dot and the
// previous one or the start of the string. An index out of range gives false.
bool IMDBParser::stringHasUppercaseBeforeDotIndex(const QString& string, qsizetype index,
                                                  const QList<qsizetype>& dots) {
    if (index < 0 || index >= dots.size())
        return false;
    // The start counts as a dot at -1, so in "A.B" the dot at 1 passes.
    const qsizetype previous = index == 0 ? -1 : dots.at(index - 1);
    const qsizetype position = dots.at(index);
    return position == previous + 2 && isUppercaseLetter(string.at(position - 1));
}

bool IMDBParser::dotAtIndexIsAcronymPart(qsizetype index, const QList<qsizetype>& dots,
                                         const QString& string) {
    if (!stringHasUppercaseBeforeDotIndex(string, index, dots))
        return false;
    if (index == 0 || stringHasUppercaseBeforeDotIndex(string, index - 1, dots))
        return true;
    // Here the letter may open an acronym inside the name: the previous dot must already have
    // become a space and the next dot must qualify too. "The.A.B.C" becomes "The A.B.C", but
    // "Show.A.Tale" becomes "Show A Tale".
    return isWhitespaceOrNewline(string.at(dots.at(index - 1))) && index != dots.size() - 1 &&
           stringHasUppercaseBeforeDotIndex(string, index + 1, dots);
}

bool IMDBParser::dotAtIndexShouldBeKept(qsizetype index, const QList<qsizetype>& dots,
                                        const QString& string) {
    if (dotAtIndexIsAcronymPart(index, dots, string))
        return true;
    // Outside acronyms a dot stays when it ends an abbreviation, as in "Dr. Who". The bounds tests
    // keep both neighbours inside the string.
    const qsizetype position = dots.at(index);
    return position != 0 && isLowercaseLetter(string.at(position - 1)) && position != string.size() - 1 &&
           isWhitespace(string.at(position + 1));
}

QString IMDBParser::stringByNormalizingFilenameForParsing(const QString& name) {
    QString normalized = name;
    QList<qsizetype> dots;
    // Underscores are replaced before any dot is judged, so that "Dr._Who" already reads as a dot
    // followed by a space and keeps it.
    for (qsizetype i = 0; i < normalized.size(); ++i) {
        if (normalized.at(i) == u'.')
            dots.append(i);
        else if (normalized.at(i) == u'_')
            normalized[i] = u' ';
    }
    // Must run from left to right on the string being changed, because the acronym test looks at
    // what became of the previous dot. Replacing characters one for one keeps every position
    // valid.
    for (qsizetype i = 0; i < dots.size(); ++i) {
        if (!dotAtIndexShouldBeKept(i, dots, normalized))
            normalized[dots.at(i)] = u' ';
    }
    return normalized;
}

// Moves the cut leftwards to each accepted tag. In "Movie dvdrip x264" the tag "dvdrip" sets the
// cut to 6, "x264" is then sought only before it, and "Movie" remains.
QString IMDBParser::stringByCuttingReleaseTags(const QString& normalizedName) {
    const qsizetype length = normalizedName.size();
    qsizetype cut = length;
    for (const QString& tag : IMDBParserPatterns::shared().releaseTags) {
        // A longer tag cannot fit before the cut, and it would make the start position negative,
        // which lastIndexOf() counts from the end.
        if (tag.size() > cut)
            continue;
        const qsizetype hit = normalizedName.lastIndexOf(tag, cut - tag.size());
        if (hit >= 0 && isTagHit(normalizedName, hit, tag.size()))
            cut = hit;
    }
    // A name without a hit is returned as it is, untrimmed.
    return cut == length ? normalizedName : stringByTrimmingString(normalizedName.left(cut));
}

// Collects the number after each "E" in order of appearance, keeping duplicates; the list is empty
// when there is none.
QList<qint64> IMDBParser::episodeNumbersByParsingString(QStringView string) {
    QList<qint64> episodes;
    auto matches = IMDBParserPatterns::shared().episode.globalMatch(string);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        episodes.append(IMDBParserPatterns::integerValue(match.capturedView(1)));
    }
    return episodes;
}

// The marker is sought in the whole normalised name, not in the cut one. extractedName is filled
// for series records as well, since they become movie queries when the year test or a failed
// series lookup moves them.
IMDBParserNoMatchPtr IMDBParser::matchFilename(const QString& filename) {
    IMDBParserNoMatch names;
    names.filename = filename;
    names.nonExtFilename = stringByTrimmingVideoExtension(lastPathComponent(filename));
    names.normalizedFilename = stringByNormalizingFilenameForParsing(names.nonExtFilename);
    names.extractedName = stringByCuttingReleaseTags(names.normalizedFilename);
    if (auto series = seriesMatch(names))
        return series;
    return std::make_shared<IMDBParserNoMatch>(std::move(names));
}

IMDBParserMatches IMDBParser::matchFilenames(const QStringList& filenames) {
    IMDBParserMatches matches;
    for (const QString& filename : filenames) {
        IMDBParserNoMatchPtr record = matchFilename(filename);
        auto series = std::dynamic_pointer_cast<IMDBParserSeriesMatch>(record);
        if (!series) {
            matches.movies.append(std::move(record));
            continue;
        }
        // "Show S01E01" and "show.s01e02" both give the key "show" and so share one lookup. A name
        // that starts with its marker gets an empty key.
        const QString key = series->normalizedName.toLower();
        auto& records = matches.series[key];
        // An empty list means the key was just created, so each key is listed once.
        if (records.isEmpty())
            matches.seriesKeys.append(key);
        records.append(std::move(series));
    }
    // The year test depends on the size of each group, so it has to wait until every name is
    // sorted in.
    applyYearTest(matches);
    return matches;
}
