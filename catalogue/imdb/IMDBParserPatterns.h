#pragma once
// The release-name parser's process-wide tables: its three regular expressions
// and its release tags, built once on first use and read-only afterwards, so
// safe on any thread.

#include <QRegularExpression>
#include <QStringList>
#include <QStringView>

struct IMDBParserPatterns {
    // "S01E02", "S01 - E02", "S01E01E02", "S01E01-E02": group 1 the season, group 3
    // the first episode, group 4 the repeated part with further episodes.
    QRegularExpression seasonEpisode;
    // Further episode numbers inside the repeated part.
    QRegularExpression episode;
    // "1x02", "102", "0102": group 1 the season, group 2 the episode digits.
    QRegularExpression compact;
    // Lower-case release and quality tags, in the order they are searched.
    QStringList releaseTags;

    static const IMDBParserPatterns& shared();

    // The value of a run of decimal digits of any script, saturated at the largest qint64.
    [[nodiscard]] static qint64 integerValue(QStringView digits);
};
