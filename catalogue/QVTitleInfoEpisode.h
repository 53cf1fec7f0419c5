#pragma once
// One episode of a title record from the product service, as the service lists it
// in its season. Immutable after reading; safe to read from any thread.

#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <memory>

class QVTitleInfoSeason;

class QVTitleInfoEpisode {
    struct Passkey {
        explicit Passkey() = default;
    };

public:
    QVTitleInfoEpisode(Passkey, const QVariantMap& dictionary);
    [[nodiscard]] static std::shared_ptr<QVTitleInfoEpisode>
    episodeWithDictionary(const QVariantMap& dictionary);

    // Null strings when the service gave none.
    const QString& imdbID() const { return m_imdbID; }
    const QString& title() const { return m_title; }
    qint64 number() const { return m_number; }
    // "released_timestamp" when present, otherwise releasedDate(); invalid for none.
    const QDateTime& released() const { return m_released; }
    // The day in "released"; invalid for none.
    const QDateTime& releasedDate() const { return m_releasedDate; }
    const QUrl& imageURL() const { return m_imageURL; }
    float imdbRating() const { return m_imdbRating; }

    // The owning season; null once the record is gone.
    std::shared_ptr<QVTitleInfoSeason> season() const { return m_season.lock(); }

    // Whether the episode has a date before `now`.
    [[nodiscard]] bool hasAired(const QDateTime& now = QDateTime::currentDateTime()) const;
    // The episode code, such as S02E05.
    QString name() const;
    // "<QVTitleInfoEpisode: 0x... => Title S2E5"
    QString description() const;

private:
    friend class QVTitleInfoSeason;

    QString m_imdbID;
    QString m_title;
    qint64 m_number = 0;
    QDateTime m_released;
    QDateTime m_releasedDate;
    QUrl m_imageURL;
    float m_imdbRating = 0;
    std::weak_ptr<QVTitleInfoSeason> m_season;
};

Q_DECLARE_METATYPE(std::shared_ptr<QVTitleInfoEpisode>)
