#pragma once
// The release-name parser's working records of one name, made by its offline
// stage and consumed by its lookups. Plain values owned by one batch.

#include <QHash>
#include <QList>
#include <QRegularExpressionMatch>
#include <QString>
#include <QStringList>

#include <memory>

// A name without an episode marker: a movie candidate.
struct IMDBParserNoMatch {
    virtual ~IMDBParserNoMatch() = default;

    QString filename;           // exactly as the caller gave it
    QString nonExtFilename;     // last path component without a known video extension
    QString normalizedFilename; // nonExtFilename normalised; same length, same positions
    QString extractedName;      // release tags cut off; the movie query
};

// A name with an episode marker.
struct IMDBParserSeriesMatch : IMDBParserNoMatch {
    QRegularExpressionMatch result;  // found in normalizedFilename
    bool isApproximateMatch = false; // the compact form (1x02, 102) rather than S01E02
    QString name;                    // nonExtFilename before the marker, trimmed
    QString normalizedName;          // normalizedFilename before the marker, trimmed
    qint64 season = 0;
    QList<qint64> episodes;
};

using IMDBParserNoMatchPtr = std::shared_ptr<IMDBParserNoMatch>;
using IMDBParserSeriesMatchPtr = std::shared_ptr<IMDBParserSeriesMatch>;

// The offline stage's outcome for a batch: the series records grouped by the
// lower-case series name (keys in order of first appearance), and the movie candidates.
struct IMDBParserMatches {
    QStringList seriesKeys;
    QHash<QString, QList<IMDBParserSeriesMatchPtr>> series;
    QList<IMDBParserNoMatchPtr> movies;
};
