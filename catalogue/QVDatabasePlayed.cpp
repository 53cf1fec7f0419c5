// Opened and played marks: the played table, keyed by catalogue identifier, season and
// episode, and the notifications of its changes.

#include "catalogue/QVDatabase.h"
#include "catalogue/QVDatabaseNotify.h"

#include "catalogue/QVIMDBItemProtocol.h"
#include "catalogue/QVItem.h"
#include "catalogue/QVTitleInfo.h"
#include "core/DictionaryQV.h"
#include "core/QVLog.h"
#include "core/sqdb/SQDatabase.h"
#include "core/sqdb/SQResultSet.h"

using namespace Qt::StringLiterals;

namespace {

const QString Opened = u"opened"_s;
const QString Played = u"played"_s;

// The field names are put into the SQL text, so only the two columns are accepted.
bool isPlayedTableField(const QString& field) {
    return field == Opened || field == Played;
}

// An absent number becomes an invalid QVariant. The statements compare season and episode with IS
// because in SQL `= NULL` is true for no row.
QVariant optionalNumber(std::optional<qint64> value) {
    return value ? QVariant(*value) : QVariant();
}

} // namespace

// Gives nullopt for a null item, one without the catalogue interface, an empty identifier, or a
// title with neither a season nor the movie type; a list that is returned has at least one key.
// Season 2 with episodes 3 and 4 gives (id, 2, 3) and (id, 2, 4); season 2 without episodes gives
// the single key (id, 2, none).
std::optional<QList<QVDatabaseIMDBKey>> QVDatabase::imdbKeysWithItem(const ItemPtr& item) {
    const auto* imdb = dynamic_cast<const QVIMDBItemProtocol*>(item.get());
    if (!imdb)
        return std::nullopt;
    const QString imdbID = imdb->imdbID();
    if (imdbID.isEmpty())
        return std::nullopt;
    const qint64 season = imdb->imdbSeason();
    // Season 0 is a valid season; only a negative one means that there is none and lets the title
    // type decide.
    if (season >= 0) {
        const auto episodes = imdb->imdbEpisodes();
        if (!episodes || episodes->isEmpty())
            return QList<QVDatabaseIMDBKey>{{imdbID, season, std::nullopt}};
        QList<QVDatabaseIMDBKey> keys;
        for (qint64 episode : *episodes)
            keys.append({imdbID, season, episode});
        return keys;
    }
    // A title that has no season and is not a movie gets no key, so it can be neither marked nor
    // new.
    if (imdb->imdbType() == QVIMDBItemProtocol::TypeMovie)
        return QList<QVDatabaseIMDBKey>{{imdbID, std::nullopt, std::nullopt}};
    return std::nullopt;
}

bool QVDatabase::canMarkItemAsPlayedOrOpened(const ItemPtr& item) {
    const auto keys = imdbKeysWithItem(item);
    return keys && !keys->isEmpty();
}

// True as soon as one of the item's keys has the field set: a file holding episodes 3 and 4 counts
// as played when only episode 4 is marked. A missing row counts as not set.
bool QVDatabase::itemHasPlayedTableField(const ItemPtr& item, const QString& field) {
    const auto keys = imdbKeysWithItem(item);
    if (!keys || !isPlayedTableField(field) || !m_database)
        return false;
    const QString sql = u"SELECT %1 FROM played WHERE imdb_id = ? AND season IS ? AND episode IS ?"_s.arg(field);
    for (const QVDatabaseIMDBKey& key : *keys) {
        auto rows = m_database->executeQuery(
            sql, {key.imdbID(), optionalNumber(key.season()), optionalNumber(key.episode())});
        if (rows && rows->next() && rows->longForColumnIndex(0) > 0)
            return true;
    }
    return false;
}

void QVDatabase::itemHasPlayedTableField(const ItemPtr& item, const QString& field, BoolCompletion completion) {
    if (!completion)
        return;
    // The captured shared pointer keeps the database alive until the block has run, even if the
    // caller lets go of it in the meantime.
    m_queue->async([self = shared_from_this(), item, field, completion = std::move(completion)] {
        const bool value = self->itemHasPlayedTableField(item, field);
        platform::dispatchAsyncMain([=] { completion(item, value); });
    });
}

void QVDatabase::itemIsPlayed(const ItemPtr& item, BoolCompletion completion) {
    itemHasPlayedTableField(item, Played, std::move(completion));
}

// New means that the item has a key and that neither mark is set on any of its keys. The key check
// is needed because an item without keys answers false to both questions and would otherwise pass
// as new.
bool QVDatabase::itemIsNew(const ItemPtr& item) {
    return canMarkItemAsPlayedOrOpened(item) && !itemHasPlayedTableField(item, Opened) &&
           !itemHasPlayedTableField(item, Played);
}

void QVDatabase::itemIsNew(const ItemPtr& item, BoolCompletion completion) {
    if (!completion)
        return;
    m_queue->async([self = shared_from_this(), item, completion = std::move(completion)] {
        const bool value = self->itemIsNew(item);
        platform::dispatchAsyncMain([=] { completion(item, value); });
    });
}

// With subitems, gives how many of them are new, or -1 when none is. Without subitems, gives 0
// when the item itself is new and -1 when it is not, so 0 does not mean "nothing new". Three
// episodes of which one was opened give 2; once all three are opened the result is -1.
void QVDatabase::newCountWithItem(const ItemPtr& item, CountCompletion completion) {
    if (!completion)
        return;
    m_queue->async([self = shared_from_this(), item, completion = std::move(completion)] {
        qint64 count = 0;
        const auto subitems = QVItem::subitemsOfItem(item);
        if (subitems && !subitems->isEmpty()) {
            for (const ItemPtr& subitem : *subitems)
                count += self->itemIsNew(subitem) ? 1 : 0;
            if (count == 0)
                count = -1;
        } else {
            count = self->itemIsNew(item) ? 0 : -1;
        }
        platform::dispatchAsyncMain([=] { completion(item, count); });
    });
}

// Runs on the database queue and sets one mark of one row. The IS comparisons also find a movie's
// row, whose season and episode are NULL, so marking it again updates that row instead of adding a
// second.
void QVDatabase::markItem(const ItemPtr& item, const QVDatabaseIMDBKey& key, const QString& field, bool value) {
    if (!isPlayedTableField(field) || !m_database)
        return;
    const QVariant season = optionalNumber(key.season());
    const QVariant episode = optionalNumber(key.episode());
    // A row that already holds the value is left alone: its `updated` stamp, which tells when the
    // row last changed, does not move, and no notification is posted.
    auto rows = m_database->executeQuery(
        u"SELECT 1 FROM played WHERE %1 = ? AND imdb_id = ? AND season IS ? AND episode IS ?"_s.arg(field),
        {value ? 1 : 0, key.imdbID(), season, episode});
    const bool unchanged = rows && rows->next();
    rows.reset();
    if (!unchanged) {
        update(u"UPDATE played SET %1 = ?, updated = ? WHERE imdb_id = ? AND season IS ? AND episode IS ?"_s.arg(field),
               {value ? 1 : 0, now(), key.imdbID(), season, episode});
        // There was no row to update. Setting a mark inserts one, while clearing a mark needs
        // none, since a missing row already reads as not set.
        if (m_database->changes() == 0 && value)
            update(u"INSERT INTO played (imdb_id, season, episode, %1, updated) VALUES (?, ?, ?, ?, ?)"_s.arg(field),
                   {key.imdbID(), season, episode, 1, now()});
        didMarkItem(item, field, key, value);
    }
    // A played file starts from the beginning next time, so its position is cleared even when the
    // mark was already set. The call only queues another block, which does nothing for a null item
    // because that has no position key.
    if (field == Played && value)
        deletePositionWithItem(item);
}

// The keys of the item are marked within a single block, so no other work on the serial queue can
// see only some of them changed.
void QVDatabase::markItemField(const ItemPtr& item, const QString& field, bool value) {
    m_queue->async([self = shared_from_this(), item, field, value] {
        const auto keys = imdbKeysWithItem(item);
        if (!keys)
            return;
        for (const QVDatabaseIMDBKey& key : *keys)
            self->markItem(item, key, field, value);
    });
}

// A season or episode that the key lacks is left out of the values, and
// itemIsAffectedByNotification() reads a missing one as 0. The new value is stored under the name
// of the changed column, "opened" or "played".
void QVDatabase::didMarkItem(const ItemPtr& item, const QString& field, const QVDatabaseIMDBKey& key, bool value) {
    QVariantMap userInfo{{u"imdb-id"_s, key.imdbID()}, {field, value}};
    if (item)
        userInfo.insert(u"item"_s, QVariant::fromValue(item));
    if (key.season())
        userInfo.insert(u"season"_s, *key.season());
    if (key.episode())
        userInfo.insert(u"episode"_s, *key.episode());
    const QString name = field == Opened ? QString(QVDatabaseDidChangeItemNewNotification)
                                         : QString(QVDatabaseDidChangeItemPlayedNotification);
    QVDatabaseNotify::postOnMain(name, item.get(), userInfo);
}

// "New" is stored inverted, as the opened mark: not new sets it to true, and markItemAsNew()
// clears it.
void QVDatabase::markItemAsNotNew(const ItemPtr& item) {
    markItemField(item, Opened, true);
}

// The test reads the table and so has to run on the queue. The mark it may lead to is queued as a
// block of its own, behind work that was added in the meantime.
void QVDatabase::markItemAsNotNewIfNeeded(const ItemPtr& item) {
    m_queue->async([self = shared_from_this(), item] {
        if (!self->itemHasPlayedTableField(item, Opened))
            self->markItemAsNotNew(item);
    });
}

// Both marks have to go, because itemIsNew() is false while either is set. Each field is a
// separate block and posts its own notification.
void QVDatabase::markItemAsNew(const ItemPtr& item) {
    markItemField(item, Opened, false);
    markItemField(item, Played, false);
}

// Sets the opened mark too, so that listeners to the "new" notification also learn of the change.
// The saved position is cleared by markItem() along with the played mark.
void QVDatabase::markItemAsPlayed(const ItemPtr& item) {
    QVDebugLog(u"qvdb", u"Marking item %1 as played"_s, item ? QVItem::stringWithItemTitle(*item) : QString());
    markItemField(item, Opened, true);
    markItemField(item, Played, true);
}

// The opened mark stays, so an item that was played does not become new again. The position
// cleared by markItemAsPlayed() is not brought back.
void QVDatabase::markItemAsUnplayed(const ItemPtr& item) {
    markItemField(item, Played, false);
}

// For a title known only by its identifier. Without an item the notifications have a null sender
// and no "item" value, and no play position is cleared; listeners match them by identifier, season
// and episode.
void QVDatabase::markItemAsPlayedWithImdbID(const QString& imdbID, std::optional<qint64> season,
                                            std::optional<qint64> episode) {
    m_queue->async([self = shared_from_this(), key = QVDatabaseIMDBKey(imdbID, season, episode)] {
        self->markItem(nullptr, key, Opened, true);
        self->markItem(nullptr, key, Played, true);
    });
}

bool QVDatabase::isNewNotificationAffectsItem(const platform::Notification& notification, const ItemPtr& item) {
    return IMDBNotificationWithNameAffectsItem(notification, QVDatabaseDidChangeItemNewNotification, item);
}

bool QVDatabase::playedNotificationAffectsItem(const platform::Notification& notification, const ItemPtr& item) {
    return IMDBNotificationWithNameAffectsItem(notification, QVDatabaseDidChangeItemPlayedNotification, item);
}

// The item's own keys are tried first, then those of its subitems, so an item that groups episodes
// is affected when one of them is marked, even if it has no key itself.
bool QVDatabase::IMDBNotificationWithNameAffectsItem(const platform::Notification& notification,
                                                     const QString& name, const ItemPtr& item) {
    if (notification.name != name)
        return false;
    const QVariantMap& info = notification.userInfo;
    const QString imdbID = info.value(u"imdb-id"_s).toString();
    const QVariant season = info.value(u"season"_s);
    const QVariant episode = info.value(u"episode"_s);
    if (itemIsAffectedByNotification(item, imdbID, season, episode))
        return true;
    const auto subitems = QVItem::subitemsOfItem(item);
    if (!subitems)
        return false;
    for (const ItemPtr& subitem : *subitems) {
        if (itemIsAffectedByNotification(subitem, imdbID, season, episode))
            return true;
    }
    return false;
}

// An absent season or episode counts as 0 on both sides, since didMarkItem() leaves absent ones
// out. A movie's key (id, none, none) thus matches values that hold only the identifier, and (id,
// 2, none) matches the same notification as (id, 2, 0).
bool QVDatabase::itemIsAffectedByNotification(const ItemPtr& item, const QString& imdbID, const QVariant& season,
                                              const QVariant& episode) {
    const auto keys = imdbKeysWithItem(item);
    if (!keys)
        return false;
    const qint64 seasonValue = season.isValid() && !season.isNull() ? season.toLongLong() : 0;
    const qint64 episodeValue = episode.isValid() && !episode.isNull() ? episode.toLongLong() : 0;
    for (const QVDatabaseIMDBKey& key : *keys) {
        if (key.imdbID() == imdbID && key.season().value_or(0) == seasonValue &&
            key.episode().value_or(0) == episodeValue)
            return true;
    }
    return false;
}

// The events come in no set order, as the query asks for none. Without a database or a matching
// row the completion still runs, with an empty list.
void QVDatabase::playEventsWithIMDBID(const QString& imdbID, EventsCompletion completion) {
    if (!completion)
        return;
    m_queue->async([self = shared_from_this(), imdbID, completion = std::move(completion)] {
        QList<QVPlayEvent> events;
        if (self->m_database) {
            auto rows = self->m_database->executeQuery(
                u"SELECT imdb_id, season, episode, opened, played, updated FROM played WHERE imdb_id = ?"_s,
                {imdbID});
            while (rows && rows->next())
                events.append(playEventWithResultSet(*rows));
        }
        platform::dispatchAsyncMain([=] { completion(events); });
    });
}

// Reads the columns by position: the query must select imdb_id, season, episode, opened, played
// and updated in this order, and the result set must stand on a row. Season and episode are set
// only from numbers, so the NULLs of a movie stay absent in the event.
QVPlayEvent QVDatabase::playEventWithResultSet(const SQResultSet& resultSet) {
    QVPlayEvent event;
    event.setImdbID(resultSet.stringForColumnIndex(0));
    if (DictionaryQV::Number::isNumber(resultSet.objectForColumnIndex(1)))
        event.setSeason(resultSet.longForColumnIndex(1));
    if (DictionaryQV::Number::isNumber(resultSet.objectForColumnIndex(2)))
        event.setEpisode(resultSet.longForColumnIndex(2));
    event.setOpened(resultSet.longForColumnIndex(3) != 0);
    event.setPlayed(resultSet.longForColumnIndex(4) != 0);
    event.setUpdated(resultSet.doubleForColumnIndex(5));
    return event;
}

void QVDatabase::lastPlayedEpisodeWithTitle(const TitleInfoPtr& title, EpisodeCountCompletion completion) {
    if (!completion)
        return;
    m_queue->async([self = shared_from_this(), title, completion = std::move(completion)] {
        EpisodePtr found;
        qint64 count = 0;
        std::optional<std::pair<qint64, qint64>> row;
        if (title && title->titleType() == QVTitleInfo::TitleTypeSeries && self->m_database) {
            // Picks the highest season and then the highest episode, whatever the order they were
            // watched in. SQLite sorts NULL after numbers in descending order, so season 2 episode
            // 4 comes before a mark for the whole of season 2; a row lacking either number gives
            // no result.
            auto rows = self->m_database->executeQuery(
                u"SELECT season, episode FROM played WHERE imdb_id = ? AND played = 1 ORDER BY season DESC, episode DESC LIMIT 1"_s,
                {title->imdbID()});
            if (rows && rows->next() && DictionaryQV::Number::isNumber(rows->objectForColumnIndex(0)) &&
                DictionaryQV::Number::isNumber(rows->objectForColumnIndex(1)))
                row = std::pair(rows->longForColumnIndex(0), rows->longForColumnIndex(1));
        }
        if (row) {
            // Walks back from the last aired episode and counts the steps to the played one. If
            // season 3 has aired up to episode 8 and episode 5 was played, it passes 8, 7 and 6
            // and gives a count of 3. When no episode matches, the result is null with the number
            // of episodes passed. The title needs no null check here, because `row` is set only
            // for a series.
            for (EpisodePtr episode = title->lastAiredEpisode(); episode;
                 episode = title->episodeBeforeEpisode(episode)) {
                const auto season = episode->season();
                if (season && season->number() == row->first && episode->number() == row->second) {
                    found = episode;
                    break;
                }
                ++count;
            }
        }
        platform::dispatchAsyncMain([=] { completion(found, count); });
    });
}
