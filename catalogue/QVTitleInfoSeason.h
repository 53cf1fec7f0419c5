#pragma once
// One season of a title record, with its episodes in air order. Immutable after
// reading; safe to read from any thread.

#include <QDateTime>
#include <QList>
#include <QVariantMap>

#include <memory>
#include <optional>

class QVTitleInfo;
class QVTitleInfoEpisode;

class QVTitleInfoSeason : public std::enable_shared_from_this<QVTitleInfoSeason> {
    struct Passkey {
        explicit Passkey() = default;
    };

public:
    explicit QVTitleInfoSeason(Passkey) {}
    [[nodiscard]] static std::shared_ptr<QVTitleInfoSeason>
    seasonWithDictionary(const QVariantMap& dictionary);

    qint64 number() const { return m_number; }
    // Empty when the service listed none.
    const QList<std::shared_ptr<QVTitleInfoEpisode>>& episodes() const { return m_episodes; }
    // The owning record; null once it is gone.
    std::shared_ptr<QVTitleInfo> title() const { return m_title.lock(); }

    // The days of the first and last episode: "Jan 5, 2014 — Mar 2, 2014", the first
    // alone when both are equal, "since ..." when the last has no date, nothing when
    // the first has none. Dates in `now`'s year are written without the year.
    [[nodiscard]] std::optional<QString>
    dateRangeString(const QDateTime& now = QDateTime::currentDateTime()) const;

private:
    friend class QVTitleInfo;

    qint64 m_number = 0;
    QList<std::shared_ptr<QVTitleInfoEpisode>> m_episodes;
    std::weak_ptr<QVTitleInfo> m_title;
};
