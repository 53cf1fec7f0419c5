#pragma once
// The product service's record of one title (movie, series or episode): identifiers,
// kind, years, artwork and, for a series, its seasons and episodes in air order. It
// answers which episode aired last and comes next, how the series airs, which
// episodes come before or after another, and prints episode codes and air dates in
// fixed English. Immutable after reading; safe to read from any thread. Members that
// depend on the current time take `now`, which tests fix.

#include "catalogue/QVTitleInfoEpisode.h"
#include "catalogue/QVTitleInfoSeason.h"
#include "platform/foundation/Error.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class QVSubscriptionStore;

class QVTitleInfo : public std::enable_shared_from_this<QVTitleInfo> {
    struct Passkey {
        explicit Passkey() = default;
    };

public:
    // Values of titleType(); 0 for any other kind.
    enum TitleType : qint64 { TitleTypeMovie = 1, TitleTypeSeries = 2, TitleTypeEpisode = 3 };
    // Values of airType().
    enum AirType : qint64 {
        AirTypeNotStarted = 1, // nothing has aired yet
        AirTypeAiring = 2,
        AirTypeOnBreak = 3, // within a season
        AirTypePending = 4, // the last episode aired, no next one, no end year
        AirTypeReturns = 5, // the next episode opens another season
        AirTypeEnded = 6,   // the last episode aired, no next one, an end year
    };

    using Episode = std::shared_ptr<QVTitleInfoEpisode>;
    using EpisodeList = QList<Episode>;
    using Season = std::shared_ptr<QVTitleInfoSeason>;

    // The last aired episode and the one after it in air order.
    struct AiredEpisodes {
        Episode lastAired;
        Episode next;
    };

    QVTitleInfo(Passkey, const QVariantMap& dictionary);

    // A record from any JSON object; values of unexpected types count as missing.
    [[nodiscard]] static std::shared_ptr<QVTitleInfo> titleInfoWithDictionary(const QVariantMap& dictionary);
    // A record when `data` is JSON whose top level is an object; nothing for no data,
    // for an array, or for malformed JSON (whose error is handed back through `error`).
    [[nodiscard]] static std::shared_ptr<QVTitleInfo>
    titleInfoWithJSONData(const QByteArray& data, std::optional<platform::Error>* error = nullptr);

    std::optional<qint64> ID() const { return m_ID; }
    // Null strings when the service gave none.
    const QString& imdbID() const { return m_imdbID; }
    const QString& title() const { return m_title; }
    qint64 titleType() const { return m_titleType; }
    qint64 year() const { return m_year; }
    // 0 means no end year.
    qint64 endYear() const { return m_endYear; }
    const QDateTime& released() const { return m_released; }
    qint64 runtime() const { return m_runtime; }
    const QString& rated() const { return m_rated; }
    // The number of subscribers.
    qint64 subscriptions() const { return m_subscriptions; }
    const QUrl& backgroundImageURL() const { return m_backgroundImageURL; }
    const QUrl& posterImageURL() const { return m_posterImageURL; }
    // Only a series has seasons.
    const QList<Season>& seasons() const { return m_seasons; }

    // Both empty when nothing has aired; `next` is empty after the very last episode.
    [[nodiscard]] AiredEpisodes
    nextEpisodeAndPrevious(const QDateTime& now = QDateTime::currentDateTime()) const;
    [[nodiscard]] Episode nextEpisode(const QDateTime& now = QDateTime::currentDateTime()) const;
    [[nodiscard]] Episode lastAiredEpisode(const QDateTime& now = QDateTime::currentDateTime()) const;

    [[nodiscard]] qint64 airType(const QDateTime& now = QDateTime::currentDateTime()) const;
    // "Not started yet", "Airing", "On Break", "Pending", "Returns for season N", "Ended".
    [[nodiscard]] std::optional<QString>
    airTypeString(const QDateTime& now = QDateTime::currentDateTime()) const;

    // Seasons whose first episode has aired; episodes that have aired.
    [[nodiscard]] qint64 totalNumberOfAiredSeasons(const QDateTime& now = QDateTime::currentDateTime()) const;
    [[nodiscard]] qint64
    totalNumberOfAiredEpisodes(const QDateTime& now = QDateTime::currentDateTime()) const;

    // Whole calendar days from the day of `from` to the day of `to` in the local
    // calendar; negative when `to` is earlier.
    [[nodiscard]] static qint64 daysFromDate(const QDateTime& from, const QDateTime& to);

    // The neighbours of an episode of this very record in air order, across seasons;
    // nothing for an episode of another record.
    [[nodiscard]] Episode episodeBeforeEpisode(const Episode& episode) const;
    [[nodiscard]] Episode episodeAfterEpisode(const Episode& episode) const;
    // Every episode after (in air order) or before (latest first) `episode`; with no
    // episode, every episode of the record. Nothing instead of an empty list.
    [[nodiscard]] std::optional<EpisodeList> episodesBeforeEpisode(const Episode& episode) const;
    [[nodiscard]] std::optional<EpisodeList> episodesAfterEpisode(const Episode& episode) const;
    // Whether `episode` comes before `other` by season and number; both must belong
    // to records of this catalogue identifier.
    [[nodiscard]] bool episodeAirsBeforeEpisode(const QVTitleInfoEpisode& episode,
                                                const QVTitleInfoEpisode& other) const;

    [[nodiscard]] Episode episodeWithSeasonEpisode(qint64 season, qint64 episode) const;
    [[nodiscard]] Season seasonWithSeason(qint64 season) const;

    // Asks `store` whether the user is subscribed to this title; nothing happens
    // without a completion. The completion runs where the store calls it.
    void subscribedWithCompletion(QVSubscriptionStore& store,
                                  std::function<void(bool subscribed)> completion) const;

    // The year of `date` in the local calendar; 0 for no date.
    [[nodiscard]] static qint64 yearFromDate(const QDateTime& date);
    // "Tue Jan 5, 2016"; without the year when the date lies in `now`'s year; nothing for no date.
    [[nodiscard]] static std::optional<QString>
    stringFromEpisodeDate(const QDateTime& date, const QDateTime& now = QDateTime::currentDateTime());
    // The local day of a "yyyyMMdd" string; invalid for anything else.
    [[nodiscard]] static QDateTime dateFromAPIString(const QVariant& value);
    // Episode codes: S02E05, and S01E02-E03 for several episodes (S05 for none).
    [[nodiscard]] static QString stringWithSeasonEpisode(qint64 season, qint64 episode);
    [[nodiscard]] static QString stringWithSeasonEpisodes(qint64 season, const QList<qint64>& episodes);

    // "<QVTitleInfo: 0x... => Title (ID)>"
    QString description() const;

private:
    EpisodeList allEpisodes() const;
    // The position of `episode` in `episodes` (allEpisodes()), when it belongs to this record.
    std::optional<qsizetype> positionOfEpisode(const Episode& episode, const EpisodeList& episodes) const;
    qint64 airTypeWithEpisodes(const AiredEpisodes& aired) const;

    std::optional<qint64> m_ID;
    QString m_imdbID;
    QString m_title;
    qint64 m_titleType = 0;
    qint64 m_year = 0;
    qint64 m_endYear = 0;
    QDateTime m_released;
    qint64 m_runtime = 0;
    QString m_rated;
    qint64 m_subscriptions = 0;
    QUrl m_backgroundImageURL;
    QUrl m_posterImageURL;
    QList<Season> m_seasons;
};

Q_DECLARE_METATYPE(std::shared_ptr<QVTitleInfo>)
