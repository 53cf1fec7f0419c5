#pragma once
// The key of one row of the played table: a catalogue identifier with a season and an
// episode, each absent for a movie (and the episode absent for a whole season). A plain
// value; copy it freely between threads.

#include <QString>

#include <optional>

class QVDatabaseIMDBKey {
public:
    QVDatabaseIMDBKey() = default;
    QVDatabaseIMDBKey(QString imdbID, std::optional<qint64> season, std::optional<qint64> episode)
        : m_imdbID(std::move(imdbID))
        , m_season(season)
        , m_episode(episode) {}

    const QString& imdbID() const { return m_imdbID; }
    std::optional<qint64> season() const { return m_season; }
    std::optional<qint64> episode() const { return m_episode; }

    bool operator==(const QVDatabaseIMDBKey&) const = default;

private:
    QString m_imdbID;
    std::optional<qint64> m_season;
    std::optional<qint64> m_episode;
};
