// Play positions: the position table, keyed by the file's display name; a name that lost
// bytes in becoming text is keyed by a form of it that keeps them apart.

#include "catalogue/QVDatabase.h"
#include "catalogue/QVDatabaseNotify.h"

#include "catalogue/QVFileProtocol.h"
#include "catalogue/QVItem.h"
#include "core/sqdb/SQDatabase.h"
#include "core/sqdb/SQResultSet.h"

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// NaN, infinities and negative numbers become 0, so none of them reaches the division or the
// table.
double finiteOrZero(double value) {
    return std::isfinite(value) && value > 0 ? value : 0;
}

} // namespace

// Tries the item's own name, then the key of its playable item, then the file's name. Where the
// item's name is just the file's name, the file's positionKey() is taken instead, which keeps
// apart names that look the same as text.
std::optional<QString> QVDatabase::filenameKeyWithItem(const ItemPtr& item) {
    if (!item)
        return std::nullopt;
    const auto file = item->file();
    if (const auto name = item->basename(); name && !name->isEmpty())
        return file && file->basename() == *name ? file->positionKey() : *name;
    // The comparison with the item itself prevents endless recursion when an item is its own
    // playable item.
    if (const auto playable = item->playableItem(); playable && playable != item) {
        if (auto key = filenameKeyWithItem(playable))
            return key;
    }
    if (file && !file->basename().isEmpty())
        return file->positionKey();
    return std::nullopt;
}

bool QVDatabase::canSavePositionWithItem(const ItemPtr& item) {
    return filenameKeyWithItem(item).has_value();
}

// The position is the fraction played: 1350 of 5400 seconds gives 0.25, and a time beyond the end
// is capped at 1. With an unknown duration the position is 0, though the played seconds are still
// passed on.
void QVDatabase::savePositionWithItem(const ItemPtr& item, double playedInterval, double duration) {
    m_queue->async([self = shared_from_this(), item, playedInterval, duration] {
        const auto key = filenameKeyWithItem(item);
        if (!key)
            return;
        // A negative or undefined time (a player that has not started) saves nothing played.
        const double played = finiteOrZero(playedInterval);
        const double length = finiteOrZero(duration);
        const double position = length > 0 ? std::min(played / length, 1.0) : 0;
        self->saveItemPositionWithItem(item, *key, position, played, length);
    });
}

void QVDatabase::saveItemPositionWithItem(const ItemPtr& item, const QString& key, double position,
                                          double playedInterval, double duration) {
    if (!writePosition(key, position, playedInterval, duration)) {
        // Kept, to be written again with the next position saved (a full disk may have
        // room by then) and at quit, where one that still fails is said.
        m_unsavedPositions[key] = {item, position, playedInterval, duration, lastErrorText()};
        return;
    }
    // An older value kept for this key has to go before the retry below, which would otherwise
    // write it over the one just saved.
    m_unsavedPositions.remove(key);
    didUpdatePosition(item, key, position, playedInterval, duration);
    // Writing works again: the positions that failed before go now.
    writeUnsavedPositionsOnQueue();
}

// Updates first and inserts only when no row was changed. A position of 0 is never inserted, so
// clearing a file that has no row adds none; that case still counts as success, and false means
// that a statement failed.
bool QVDatabase::writePosition(const QString& key, double position, double playedInterval, double duration) {
    const double updated = now();
    if (!update(u"UPDATE position SET position = ?, played_interval = ?, duration = ?, updated = ? WHERE filename = ?"_s,
                {position, playedInterval, duration, updated, key}))
        return false;
    if (m_database->changes() == 0 && position > 0)
        return update(u"INSERT INTO position (filename, position, played_interval, duration, updated) VALUES (?, ?, ?, ?, ?)"_s,
                      {key, position, playedInterval, duration, updated});
    return true;
}

// The map is emptied first and the loop runs over the old contents, so failures can be put back
// safely and each position is tried once per call. If A and B were kept and only B fails again, A
// is announced and B alone remains, with its new reason.
void QVDatabase::writeUnsavedPositionsOnQueue() {
    const auto unsaved = std::exchange(m_unsavedPositions, {});
    for (auto it = unsaved.cbegin(); it != unsaved.cend(); ++it) {
        const UnsavedPosition& row = it.value();
        if (writePosition(it.key(), row.position, row.playedInterval, row.duration)) {
            didUpdatePosition(row.item, it.key(), row.position, row.playedInterval, row.duration);
        } else {
            m_unsavedPositions[it.key()] = row;
            m_unsavedPositions[it.key()].reason = lastErrorText();
        }
    }
}

QList<QVDatabase::PositionFailure> QVDatabase::writeUnsavedPositions() {
    QList<PositionFailure> failures;
    // Waiting lets the block fill the local list by reference, and saves queued before this call
    // are included. On the database queue itself the call would wait for its own end.
    m_queue->sync([&] {
        writeUnsavedPositionsOnQueue();
        for (auto it = m_unsavedPositions.cbegin(); it != m_unsavedPositions.cend(); ++it)
            failures << PositionFailure{it.key(), it.value().reason};
    });
    return failures;
}

void QVDatabase::didUpdatePosition(const ItemPtr& item, const QString& key, double position,
                                   double playedInterval, double duration) {
    QVDatabaseNotify::postOnMain(QVDatabaseDidUpdateItemPosition, item.get(),
                                 {{u"item"_s, QVariant::fromValue(item)},
                                  {u"filename"_s, key},
                                  {u"position"_s, position},
                                  {u"played-interval"_s, playedInterval},
                                  {u"duration"_s, duration}});
}

// Saves zeros instead of removing the row, so a failed write is kept for another try and listeners
// are told of the new position 0 like of any other.
void QVDatabase::deletePositionWithItem(const ItemPtr& item) {
    savePositionWithItem(item, 0, 0);
}

// An item without a key or a row gives three zeros. The completion takes the played time before
// the duration, the reverse of the column order in the query.
void QVDatabase::savedPositionWithItem(const ItemPtr& item, PositionCompletion completion) {
    if (!completion)
        return;
    m_queue->async([self = shared_from_this(), item, completion = std::move(completion)] {
        double position = 0, duration = 0, played = 0;
        const auto key = filenameKeyWithItem(item);
        if (key && self->m_database) {
            auto rows = self->m_database->executeQuery(
                u"SELECT position, duration, played_interval FROM position WHERE filename = ?"_s, {*key});
            if (rows && rows->next()) {
                position = rows->doubleForColumnIndex(0);
                duration = rows->doubleForColumnIndex(1);
                played = rows->doubleForColumnIndex(2);
            }
        }
        platform::dispatchAsyncMain([=] { completion(item, position, played, duration); });
    });
}

// The same sender is enough; otherwise the keys are compared, so a different item object for the
// same file is affected as well.
bool QVDatabase::positionNotificationAffectsItem(const platform::Notification& notification,
                                                 const ItemPtr& item) {
    if (notification.name != QVDatabaseDidUpdateItemPosition || !item)
        return false;
    if (notification.sender == item.get())
        return true;
    const auto key = filenameKeyWithItem(item);
    return key && notification.userInfo.value(u"filename"_s).toString() == *key;
}
