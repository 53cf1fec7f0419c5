#pragma once
// The URL cache's small entries read lately, kept in memory so that a second lookup of one
// (a movie hash, a key-value entry) is answered on the caller's thread, without waiting for
// the cache's queue or reading the file. It is only ever a shortcut: every change the cache
// makes in this process passes through it first (a store forgets the entry or, when its
// write is delayed, holds the new one; a delete forgets the entry; a trim, a close or a
// file started anew forgets them all), a read is kept only when nothing changed while it
// was made, and a lookup that finds nothing here asks the file as before,
// behind the writes queued before it. Changes that another process makes to the same file
// are not seen for entries held here.
//
// Threads: every member may be called from any thread (one mutex, a leaf).

#include "core/kd/KDURLResponse.h"

#include <QHash>

#include <cstdint>
#include <mutex>
#include <optional>

class KDURLCacheFront {
public:
    // Entries with more data than this are not held; at this many entries the front starts over.
    static constexpr qsizetype largestData = 4096;
    static constexpr qsizetype mostEntries = 512;

    // Changes since a reader took a generation make what it read too old to keep.
    [[nodiscard]] std::uint64_t generation() const;

    [[nodiscard]] std::optional<KDCachedURLResponse> find(qint64 key) const;
    [[nodiscard]] bool contains(qint64 key) const;
    // A read from the file: kept only when nothing has changed since `generation` (and
    // when its data is small enough).
    void keepRead(qint64 key, const KDCachedURLResponse& entry, std::uint64_t generation);
    // An entry whose write is queued (or waits to be): it replaces what was held, and a read
    // made before it is too old to keep. Too large an entry is forgotten instead.
    void keepStored(qint64 key, const KDCachedURLResponse& entry);
    void forget(qint64 key);
    void clear();

private:
    // Makes room (the whole set goes when full: entries are cheap to read again), m_mutex held.
    void insertLocked(qint64 key, const KDCachedURLResponse& entry);

    mutable std::mutex m_mutex;
    QHash<qint64, KDCachedURLResponse> m_entries;
    std::uint64_t m_generation = 0;
};
