#pragma once
// Items, a play-history client and a catalogue without network for the tests of the
// product database and of file identification. Main thread unless said otherwise.

#include "catalogue/QVDatabase.h"
#include "catalogue/QVIMDBItemProtocol.h"
#include "catalogue/QVItem.h"
#include "catalogue/QVPlayHistoryClient.h"
#include "catalogue/imdb/IMDBItem.h"
#include "catalogue/imdb/IMDBParser.h"
#include "catalogue/imdb/IMDBSearch.h"
#include "core/sqdb/SQDatabase.h"
#include "core/sqdb/SQResultSet.h"
#include "platform/dispatch/DispatchQueue.h"

#include <QHash>
#include <QMutex>

namespace dbtest {

// A file's item: only a display name.
class FileItem : public QVItem {
public:
    explicit FileItem(QString name)
        : m_name(std::move(name)) {}
    QString title() const override { return m_name; }
    qint64 itemType() const override { return TypePlayable; }
    std::optional<QString> basename() const override { return m_name; }

private:
    QString m_name;
};

// A catalogue title: a movie (no season) or an episode (season and numbers).
class TitleItem : public QVItem, public QVIMDBItemProtocol {
public:
    TitleItem(QString imdbID, qint64 type, qint64 season = NoSeason,
              std::optional<QList<qint64>> episodes = std::nullopt, QString name = {})
        : m_imdbID(std::move(imdbID))
        , m_type(type)
        , m_season(season)
        , m_episodes(std::move(episodes))
        , m_name(std::move(name)) {}
    QString title() const override { return m_imdbID; }
    qint64 itemType() const override { return TypePlayable; }
    std::optional<QString> basename() const override {
        return m_name.isEmpty() ? std::nullopt : std::optional(m_name);
    }
    QString imdbID() const override { return m_imdbID; }
    qint64 imdbType() const override { return m_type; }
    qint64 imdbSeason() const override { return m_season; }
    std::optional<QList<qint64>> imdbEpisodes() const override { return m_episodes; }

private:
    QString m_imdbID;
    qint64 m_type;
    qint64 m_season;
    std::optional<QList<qint64>> m_episodes;
    QString m_name;
};

inline std::shared_ptr<QVItem> movie(const QString& id, const QString& name = {}) {
    return std::make_shared<TitleItem>(id, QVIMDBItemProtocol::TypeMovie, QVIMDBItemProtocol::NoSeason,
                                       std::nullopt, name);
}
inline std::shared_ptr<QVItem> episode(const QString& id, qint64 season, QList<qint64> episodes) {
    return std::make_shared<TitleItem>(id, QVIMDBItemProtocol::TypeEpisode, season, std::move(episodes));
}

// The service side of the exchange, answered by the test. Calls arrive on the main thread.
class FakeHistoryClient : public QVPlayHistoryClient {
public:
    struct Call {
        QList<QVPlayEvent> events;
        double localTimestamp = 0;
        double previousServerTimestamp = 0;
        SyncCompletion completion;
    };
    bool signedIn = true;
    // Answered at once when set; otherwise the call waits in `calls` for the test.
    std::optional<std::tuple<QList<QVPlayEvent>, double, std::optional<platform::Error>>> answer;
    QList<Call> calls;

    bool hasSignedInUser() const override { return signedIn; }
    void syncEventsWithEvents(const QList<QVPlayEvent>& events, double localTimestamp,
                              double previousServerTimestamp, SyncCompletion completion) override {
        calls.append({events, localTimestamp, previousServerTimestamp, completion});
        if (answer)
            completion(std::get<0>(*answer), std::get<1>(*answer), std::get<2>(*answer));
    }
};

// A catalogue that knows titles by query: query -> (identifier, kind). Answers on a
// global queue, as the network would. Thread-safe.
class StubCatalogue : public IMDBSearch {
public:
    explicit StubCatalogue(QHash<QString, std::pair<QString, qint64>> titles)
        : IMDBSearch(QUrl())
        , m_titles(std::move(titles)) {}
    void resultWithQuery(const QString& query, qint64 type, Completion completion) override {
        std::shared_ptr<IMDBItem> item;
        const auto found = m_titles.constFind(query.toLower());
        if (found != m_titles.cend() && (type == found->second || type == 0)) {
            item = std::make_shared<IMDBItem>();
            item->setTitle(query);
            item->setImdbId(found->first);
            item->setType(found->second);
        }
        {
            QMutexLocker lock(&m_mutex);
            ++m_lookups;
        }
        platform::DispatchQueue::global()->async([item, completion = std::move(completion)] {
            completion(item, item ? std::nullopt : std::optional(platform::Error(QStringLiteral("Stub"), 1)));
        });
    }
    int lookups() const {
        QMutexLocker lock(&m_mutex);
        return m_lookups;
    }

private:
    QHash<QString, std::pair<QString, qint64>> m_titles;
    mutable QMutex m_mutex;
    int m_lookups = 0;
};

// The rows of `sql` as "a|b|c" texts (NULL for null, numbers in their shortest
// form), read on the database queue after the work queued before.
inline QStringList rows(QVDatabase& database, const QString& sql, const QVariantList& arguments = {}) {
    QStringList result;
    database.queue()->sync([&] {
        auto set = database.database()->executeQuery(sql, arguments);
        while (set && set->next()) {
            QStringList row;
            for (int column = 0; column < set->columnCount(); ++column) {
                const QVariant value = set->objectForColumnIndex(column);
                if (value.isNull())
                    row.append(QStringLiteral("NULL"));
                else if (value.typeId() == QMetaType::Double)
                    row.append(QString::number(value.toDouble(), 'g', 17));
                else
                    row.append(value.toString());
            }
            result.append(row.join(u'|'));
        }
    });
    return result;
}

} // namespace dbtest
