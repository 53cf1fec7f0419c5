#pragma once
// An item identified in the catalogue: identifier, kind, season and episodes. Movies
// and series get it from the QVIMDBItem base class; episodes answer it themselves.
// (The protocol and the base class share one name on the original platform.)

#include <QList>
#include <QString>

#include <optional>

class QVIMDBItemProtocol {
public:
    // Values of imdbType().
    enum Type : qint64 { TypeMovie = 1, TypeSeries = 2, TypeEpisode = 3 };
    static constexpr qint64 NoSeason = -1;

    virtual ~QVIMDBItemProtocol() = default;

    // "tt" followed by digits.
    virtual QString imdbID() const = 0;
    virtual qint64 imdbType() const = 0;
    // NoSeason when the title has none.
    virtual qint64 imdbSeason() const = 0;
    // Nothing when the title has no episodes.
    virtual std::optional<QList<qint64>> imdbEpisodes() const = 0;
};
