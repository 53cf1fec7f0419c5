#pragma once
// One entry of the play history: whether the user opened and played a title (for a
// series, one season and episode of it) and when that last changed. The product
// database makes events from its rows and the web API client exchanges them as JSON.
// A plain value: copy it freely between threads.

#include <QString>
#include <QVariantMap>

#include <optional>

class QVPlayEvent {
public:
    // An empty event, filled in by its maker.
    QVPlayEvent() = default;

    // The event of one JSON object of the service, or nothing when it has no
    // catalogue identifier or no time above 0. A season and episode of 0 and 0
    // (how the service writes a movie) read as no season and no episode.
    [[nodiscard]] static std::optional<QVPlayEvent> eventWithDictionary(const QVariantMap& dictionary);

    // The JSON object of the event: "imdb", "season" and "episode" only with an
    // identifier (and the numbers only when set), "opened", "played" and "updated" always.
    [[nodiscard]] QVariantMap JSONDictionary() const;

    const QString& imdbID() const { return m_imdbID; }
    void setImdbID(const QString& imdbID) { m_imdbID = imdbID; }

    // Nothing for a movie.
    std::optional<qint64> season() const { return m_season; }
    void setSeason(std::optional<qint64> season) { m_season = season; }
    std::optional<qint64> episode() const { return m_episode; }
    void setEpisode(std::optional<qint64> episode) { m_episode = episode; }

    bool opened() const { return m_opened; }
    void setOpened(bool opened) { m_opened = opened; }
    bool played() const { return m_played; }
    void setPlayed(bool played) { m_played = played; }

    // Time of the last change, seconds since 1970.
    double updated() const { return m_updated; }
    void setUpdated(double updated) { m_updated = updated; }

    bool operator==(const QVPlayEvent&) const = default;

private:
    QString m_imdbID;
    std::optional<qint64> m_season;
    std::optional<qint64> m_episode;
    bool m_opened = false;
    bool m_played = false;
    double m_updated = 0;
};
