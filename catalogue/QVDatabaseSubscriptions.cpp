// Followed series and registered downloads.

#include "catalogue/QVDatabase.h"

#include "catalogue/QVTitleInfo.h"
#include "catalogue/imdb/IMDBItem.h"
#include "catalogue/imdb/IMDBParser.h"
#include "catalogue/imdb/IMDBParserResult.h"
#include "core/DictionaryQV.h"
#include "core/QVLog.h"
#include "core/sqdb/SQDatabase.h"
#include "core/sqdb/SQResultSet.h"

using namespace Qt::StringLiterals;

void QVDatabase::addSubscriptionWithIMDBID(const QString& imdbID, qint64 season, qint64 episode) {
    // The block holds a strong reference, so the database outlives the queued write;
    // shared_from_this() requires that a shared_ptr already owns the object.
    m_queue->async([self = shared_from_this(), imdbID, season, episode] {
        self->reallyAddSubscription(imdbID, season, episode);
    });
}

// Runs inside a queue block, either directly or as the fallback of reallyUpdateSubscription(). It
// does not look for an existing row first; callers that may already have one go through the update
// path.
bool QVDatabase::reallyAddSubscription(const QString& imdbID, qint64 season, qint64 episode) {
    return update(u"INSERT INTO subscriptions (imdb_id, season, episode) VALUES (?, ?, ?)"_s,
                  {imdbID, season, episode});
}

void QVDatabase::updateSubscriptionWithIMDBID(const QString& imdbID, qint64 season, qint64 episode) {
    m_queue->async([self = shared_from_this(), imdbID, season, episode] {
        self->reallyUpdateSubscription(imdbID, season, episode);
    });
}

void QVDatabase::reallyUpdateSubscription(const QString& imdbID, qint64 season, qint64 episode) {
    update(u"UPDATE subscriptions SET season = ?, episode = ? WHERE imdb_id = ?"_s, {season, episode, imdbID});
    // The change count belongs to the statement just run, so it must be read before any other
    // write. Zero means no row has this identifier, and the position is then inserted: an update
    // to season 2, episode 5 of a title not yet followed adds it at 2 and 5.
    if (m_database && m_database->changes() == 0)
        reallyAddSubscription(imdbID, season, episode);
}

void QVDatabase::recordSubscriptionCheck(const QList<SubscriptionRow>& added, const QList<SubscriptionRow>& updated) {
    // With nothing to write, no block is queued and no empty transaction is opened.
    if (added.isEmpty() && updated.isEmpty())
        return;
    m_queue->async([self = shared_from_this(), added, updated] {
        if (!self->m_database)
            return;
        // One transaction covers both lists, so a check's results are committed together. If it
        // cannot be opened, the rows are still written, but the commit and rollback below are
        // skipped.
        const bool transaction = self->m_database->beginTransaction();
        for (const SubscriptionRow& row : added)
            self->reallyAddSubscription(row.imdbID, row.season, row.episode);
        for (const SubscriptionRow& row : updated)
            self->reallyUpdateSubscription(row.imdbID, row.season, row.episode);
        if (transaction && !self->m_database->commit()) {
            // The error text is read before the rollback, which is itself a database operation and
            // could replace it.
            QVDebugLog(u"qvdb", u"subscription check commit failed: %1"_s, self->m_database->lastErrorMessage());
            self->m_database->rollback();
        }
    });
}

void QVDatabase::removeSubscriptionWithIMDBID(const QString& imdbID) {
    m_queue->async([self = shared_from_this(), imdbID] {
        // Deletes every row with this identifier; when there is none, the statement simply changes
        // nothing.
        self->update(u"DELETE FROM subscriptions WHERE imdb_id = ?"_s, {imdbID});
    });
}

void QVDatabase::clearSubscriptions() {
    m_queue->async([self = shared_from_this()] { self->update(u"DELETE FROM subscriptions"_s); });
}

void QVDatabase::isSubscribedToIMDBID(const QString& imdbID, std::function<void(bool subscribed)> completion) {
    if (!completion)
        return;
    // Reuses the variant that also hands back the identifier and drops that argument, so both
    // share one query and the same delivery on the main thread.
    isSubscribedToIMDBIDWithID(imdbID, [completion = std::move(completion)](const QString&, bool subscribed) {
        completion(subscribed);
    });
}

void QVDatabase::isSubscribedToIMDBIDWithID(const QString& imdbID,
                                            std::function<void(const QString&, bool)> completion) {
    if (!completion)
        return;
    m_queue->async([self = shared_from_this(), imdbID, completion = std::move(completion)] {
        // Stays false when there is no database or the query fails, so the caller gets an answer
        // in those cases too.
        bool subscribed = false;
        if (self->m_database) {
            auto rows = self->m_database->executeQuery(u"SELECT 1 FROM subscriptions where imdb_id = ?"_s, {imdbID});
            subscribed = rows && rows->next();
        }
        // The query runs on the queue but the answer is delivered on the main thread. The
        // identifier goes back with it, so that a caller with several requests under way can tell
        // which one is answered.
        platform::dispatchAsyncMain([=] { completion(imdbID, subscribed); });
    });
}

void QVDatabase::latestNotifiedSubscriptionsWithCompletion(SubscriptionsCompletion completion) {
    if (!completion)
        return;
    m_queue->async([self = shared_from_this(), completion = std::move(completion)] {
        QList<QVariantMap> subscriptions;
        // Without a database the result set is null, the loop is skipped and the completion
        // receives an empty list.
        auto rows = self->m_database
                        ? self->m_database->executeQuery(u"SELECT imdb_id, season, episode FROM subscriptions"_s)
                        : nullptr;
        while (rows && rows->next()) {
            const QVariant imdbID = rows->objectForColumnIndex(0);
            const QVariant season = rows->objectForColumnIndex(1);
            const QVariant episode = rows->objectForColumnIndex(2);
            // A row is passed on only if its identifier is non-empty text and both numbers are
            // numeric; a NULL season, for instance, drops that row and the rest are still read.
            if (imdbID.typeId() != QMetaType::QString || imdbID.toString().isEmpty() ||
                !DictionaryQV::Number::isNumber(season) || !DictionaryQV::Number::isNumber(episode))
                continue;
            subscriptions.append({{u"imdb-id"_s, imdbID.toString()},
                                  {u"season"_s, season.toLongLong()},
                                  {u"episode"_s, episode.toLongLong()}});
        }
        // Lets go of the result set before the caller's code runs, so this query is not held open
        // during the completion. The completion runs on the queue, not on the main thread.
        rows.reset();
        completion(subscriptions);
    });
}

void QVDatabase::registerDownloadWithFilename(const QString& filename, bool finished) {
    // Worked out on the caller's thread, before parsing starts; 0 is stored when no quality
    // function is configured.
    const qint64 quality = m_options.quality ? m_options.quality(filename) : 0;
    // The parser's callback holds only a weak reference, so a pending parse does not keep the
    // database alive. If the database is gone by then, or the name leads to no catalogue item,
    // nothing is recorded.
    std::weak_ptr<QVDatabase> weak = weak_from_this();
    m_parser->parseFilename(filename, [weak, filename, finished,
                                       quality](const std::shared_ptr<IMDBParserResult>& result) {
        const auto self = weak.lock();
        if (!self || !result || !result->item())
            return;
        const QString imdbID = result->item()->imdbId();
        const qint64 type = result->item()->type();
        const qint64 season = result->season();
        const QList<qint64> episodes = result->episodes();
        // The values are copied out of the result first, so the queued block does not depend on
        // the parser's objects. From here on the reference is strong, and the insert will find the
        // database alive.
        self->m_queue->async([self, imdbID, type, season, episodes, quality, filename, finished] {
            self->insertDownloads(imdbID, type, season, episodes, quality, filename, finished);
        });
    });
}

void QVDatabase::insertDownloads(const QString& imdbID, qint64 type, qint64 season, const QList<qint64>& episodes,
                                 qint64 quality, const QString& filename, bool finished) {
    // Taken once, so all rows of a multi-episode file carry the same time.
    const double timestamp = now();
    // Anything but a series gets a single row without season or episode.
    if (type != IMDBItem::TypeSeries) {
        update(u"INSERT INTO downloads (imdb_id, quality, filename, finished, timestamp) VALUES (?, ?, ?, ?, ?)"_s,
               {imdbID, quality, filename, finished ? 1 : 0, timestamp});
        return;
    }
    // One row per episode lets each be found by its own number: season 2 with episodes 5 and 6
    // gives two rows, (2, 5) and (2, 6), with the same filename. A series with an empty episode
    // list records nothing.
    for (qint64 episode : episodes) {
        update(u"INSERT INTO downloads (imdb_id, season, episode, quality, filename, finished, timestamp) VALUES (?, ?, ?, ?, ?, ?, ?)"_s,
               {imdbID, season, episode, quality, filename, finished ? 1 : 0, timestamp});
    }
}

void QVDatabase::registerDownloadWithImdbID(const QString& imdbID, qint64 season, qint64 episode) {
    m_queue->async([self = shared_from_this(), imdbID, season, episode] {
        // Here the title is already known, so no filename is parsed; quality, filename and
        // finished are left to the table's defaults.
        self->update(u"INSERT INTO downloads (imdb_id, season, episode, timestamp) VALUES (?, ?, ?, ?)"_s,
                     {imdbID, season, episode, self->now()});
    });
}

void QVDatabase::lastDownloadedEpisodeWithTitle(const TitleInfoPtr& title,
                                                std::function<void(const EpisodePtr&)> completion) {
    if (!completion)
        return;
    m_queue->async([self = shared_from_this(), title, completion = std::move(completion)] {
        EpisodePtr episode;
        if (title && self->m_database) {
            // "Last" means the highest season and then the highest episode, not the newest
            // timestamp: season 2, episode 1 wins over season 1, episode 10, even if the latter
            // was downloaded later. The finished column is not consulted.
            auto rows = self->m_database->executeQuery(
                u"SELECT season, episode FROM downloads WHERE imdb_id = ? ORDER BY season DESC, episode DESC LIMIT 1"_s,
                {title->imdbID()});
            if (rows && rows->next())
                episode = title->episodeWithSeasonEpisode(rows->longForColumnIndex(0), rows->longForColumnIndex(1));
        }
        // Called on the queue, with null when there is no title, no database or no matching row.
        completion(episode);
    });
}

void QVDatabase::hasDownloadedEpisodeWithTitle(const TitleInfoPtr& title, const EpisodePtr& episode,
                                               std::function<void(bool)> completion) {
    if (!completion)
        return;
    m_queue->async([self = shared_from_this(), title, episode, completion = std::move(completion)] {
        bool found = false;
        // A null episode gives a null season, so the test of season below also protects the later
        // use of episode.
        const auto season = episode ? episode->season() : nullptr;
        if (title && season && self->m_database) {
            auto rows = self->m_database->executeQuery(
                u"SELECT 1 FROM downloads WHERE imdb_id = ? AND season = ? AND episode = ?"_s,
                {title->imdbID(), season->number(), episode->number()});
            found = rows && rows->next();
        }
        // Also called on the queue; a missing title, season or database counts as not downloaded.
        completion(found);
    });
}
