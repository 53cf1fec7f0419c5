// The exchange of the play history with the product service. The database sends the
// played rows changed since the start of its last successful exchange, takes the
// service's events and keeps the two stamps of the exchange in the meta table.

#include "catalogue/QVDatabase.h"
#include "catalogue/QVDatabaseNotify.h"

#include "catalogue/QVPlayHistoryClient.h"
#include "core/QVLog.h"
#include "core/sqdb/SQDatabase.h"
#include "core/sqdb/SQResultSet.h"

#include <QDateTime>
#include <QSet>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

QVariant optionalNumber(std::optional<qint64> value) {
    return value ? QVariant(*value) : QVariant();
}

QDateTime dateWithSeconds(double seconds) {
    return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(seconds * 1000.0)), Qt::UTC);
}

void postSyncNotifications(const QList<QVPlayEvent>& events) {
    for (const QVPlayEvent& event : events) {
        QVariantMap userInfo{{u"imdb-id"_s, event.imdbID()}};
        if (event.season())
            userInfo.insert(u"season"_s, *event.season());
        if (event.episode())
            userInfo.insert(u"episode"_s, *event.episode());
        QVDatabaseNotify::postOnMain(QVDatabaseDidChangeItemNewNotification, nullptr, userInfo);
        QVDatabaseNotify::postOnMain(QVDatabaseDidChangeItemPlayedNotification, nullptr, userInfo);
    }
}

} // namespace

void QVDatabase::synchronize() {
    synchronizeIfNeeded(false, nullptr);
}

void QVDatabase::synchronizeIfNeededWithCompletion(std::function<void()> completion) {
    synchronizeIfNeeded(true, std::move(completion));
}

void QVDatabase::synchronizeIfNeeded(bool onlyWhenChanged, std::function<void()> completion) {
    auto complete = [completion] {
        if (completion)
            platform::dispatchAsyncMain(completion);
    };
    const auto client = playHistoryClient();
    if (!client || !client->hasSignedInUser()) {
        // Positions saved just before (at quit) are still queued: complete only once
        // the queue has written them, or the process may end first.
        m_queue->async(complete);
        return;
    }
    std::weak_ptr<QVPlayHistoryClient> weakClient = client;
    m_queue->async([self = shared_from_this(), onlyWhenChanged, complete, weakClient] {
        const double now = self->now();
        const double serverStamp = self->metadataDateSeconds(SyncServerDateKey);
        const double localStamp = self->metadataDateSeconds(SyncLocalDateKey);
        const QList<QVPlayEvent> changes = self->localChangesSince(localStamp);
        if (onlyWhenChanged && changes.isEmpty()) {
            complete();
            return;
        }
        platform::dispatchAsyncMain([self, changes, now, serverStamp, complete, weakClient] {
            // Signed out while the changes were read: the history is the user's own.
            const auto client = weakClient.lock();
            if (!client || !client->hasSignedInUser()) {
                complete();
                return;
            }
            client->syncEventsWithEvents(
                changes, now, serverStamp,
                [self, now, complete](const std::optional<QList<QVPlayEvent>>& events, double serverTimestamp,
                                      const std::optional<platform::Error>& error) {
                    if (error) {
                        QVInfoLog(u"qvdb", u"Error performing sync: %1"_s, *error);
                        complete();
                        return;
                    }
                    const QList<QVPlayEvent> received = events.value_or(QList<QVPlayEvent>());
                    self->m_queue->async([self, received, serverTimestamp, now, complete] {
                        self->mergeEvents(received, serverTimestamp, now);
                        platform::dispatchAsyncMain([received, complete] {
                            postSyncNotifications(received);
                            complete();
                        });
                    });
                });
        });
    });
}

double QVDatabase::metadataDateSeconds(const QString& key) {
    const auto value = valueMetadataForKey(key);
    if (!value || value->typeId() != QMetaType::QDateTime)
        return 0;
    return double(value->toDateTime().toMSecsSinceEpoch()) / 1000.0;
}

QList<QVPlayEvent> QVDatabase::localChangesSince(double localStamp) {
    QList<QVPlayEvent> events;
    if (!m_database)
        return events;
    auto rows = m_database->executeQuery(
        u"SELECT imdb_id, season, episode, opened, played, updated FROM played WHERE updated >= ?"_s,
        {std::floor(localStamp)});
    while (rows && rows->next())
        events.append(playEventWithResultSet(*rows));
    return events;
}

namespace {

QString rowKey(const QString& imdbID, const std::optional<qint64>& season, const std::optional<qint64>& episode) {
    return imdbID + u'|' + (season ? QString::number(*season) : u"-"_s) + u'|' +
           (episode ? QString::number(*episode) : u"-"_s);
}

} // namespace

// The rows changed here since the exchange began: nothing the service echoes back may
// overwrite them, so that the next exchange sends them.
QSet<QString> QVDatabase::rowsChangedSince(double now) {
    QSet<QString> keys;
    auto rows = m_database->executeQuery(
        u"SELECT imdb_id, season, episode, opened, played, updated FROM played WHERE updated >= ?"_s, {now});
    while (rows && rows->next()) {
        const QVPlayEvent row = playEventWithResultSet(*rows);
        keys.insert(rowKey(row.imdbID(), row.season(), row.episode()));
    }
    return keys;
}

// One transaction for every row and both stamps: a first exchange can bring thousands
// of events, and a failure part-way keeps the old stamps with the old rows.
void QVDatabase::mergeEvents(const QList<QVPlayEvent>& events, double serverTimestamp, double now) {
    if (!m_database)
        return;
    const bool transaction = m_database->beginTransaction();
    const QSet<QString> changedMeanwhile = rowsChangedSince(now);
    for (const QVPlayEvent& event : events) {
        if (changedMeanwhile.contains(rowKey(event.imdbID(), event.season(), event.episode())))
            continue;
        const QVariant season = optionalNumber(event.season());
        const QVariant episode = optionalNumber(event.episode());
        update(u"UPDATE played SET opened = ?, played = ?, updated = ? WHERE imdb_id = ? AND season IS ? and episode IS ?"_s,
               {event.opened() ? 1 : 0, event.played() ? 1 : 0, event.updated(), event.imdbID(), season, episode});
        if (m_database->changes() == 0)
            update(u"INSERT INTO played (imdb_id, season, episode, opened, played, updated) VALUES (?, ?, ?, ?, ?, ?)"_s,
                   {event.imdbID(), season, episode, event.opened() ? 1 : 0, event.played() ? 1 : 0,
                    event.updated()});
    }
    setValueForMetadataKey(QVariant(dateWithSeconds(serverTimestamp)), SyncServerDateKey);
    setValueForMetadataKey(QVariant(dateWithSeconds(now)), SyncLocalDateKey);
    if (transaction && !m_database->commit()) {
        QVDebugLog(u"qvdb", u"sync commit failed: %1"_s, m_database->lastErrorMessage());
        m_database->rollback();
    }
}
