#pragma once
// One title of the catalogue: what the catalogue lookup answers, what the
// release-name parser hands out and what the catalogue item classes carry.
// Held by std::shared_ptr; every property is safe to read and write from any thread.

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <mutex>

class IMDBItem {
public:
    // The catalogue kinds of `type()`; 0 is a fresh item's kind.
    enum Type : qint64 { TypeMovie = 1, TypeSeries = 2, TypeEpisode = 3 };

    IMDBItem() = default;
    IMDBItem(const IMDBItem&) = delete;
    IMDBItem& operator=(const IMDBItem&) = delete;

    // "tt" followed by at least seven digits.
    QString imdbId() const;
    void setImdbId(const QString& imdbId);

    qint64 type() const;
    void setType(qint64 type);

    QString title() const;
    void setTitle(const QString& title);

    // 0 when the catalogue gave none.
    qint64 year() const;
    void setYear(qint64 year);
    qint64 endYear() const;
    void setEndYear(qint64 endYear);

    // Invalid unless the item was built from a title record.
    QDateTime released() const;
    void setReleased(const QDateTime& released);

    // Empty unless the catalogue gave a non-empty list.
    QStringList countries() const;
    void setCountries(const QStringList& countries);

    float score() const;
    void setScore(float score);
    qint64 votes() const;
    void setVotes(qint64 votes);

    // The poster address as the catalogue gave it; empty for none.
    QString imageURL() const;
    void setImageURL(const QString& imageURL);

    // "<IMDBItem: 0x... title - tt0000000>"
    QString description() const;

private:
    mutable std::mutex m_mutex;
    QString m_imdbId;
    qint64 m_type = 0;
    QString m_title;
    qint64 m_year = 0;
    qint64 m_endYear = 0;
    QDateTime m_released;
    QStringList m_countries;
    float m_score = 0;
    qint64 m_votes = 0;
    QString m_imageURL;
};
