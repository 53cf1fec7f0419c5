#pragma once
// The keys the URL cache's file may hold, kept in memory so that a lookup of a key it
// cannot hold (a movie hash never computed, an image never fetched) is answered on the
// caller's thread, without waiting for the cache's queue and the file. The list errs in
// one direction only: it may name a key whose entry has gone (a lookup then asks the file,
// as it would without the list), never leave out one that a lookup could find.
//
// So that it holds, the cache changes it in the order of its queue: a store adds its key
// and a delete removes it while the cache queues them (under the lock that orders them);
// whatever changes the file on the queue by itself (opening, trims, a file started anew)
// starts the list over with `restart`, and the keys read from the file by a task queued
// after that are taken with `learn` only if nothing restarted it in between. Until then,
// and while the file holds more than mostKeys entries, nothing is known to be absent.
// Changes that another process makes to the same file are not seen.
//
// Threads: every member may be called from any thread (one mutex, a leaf).

#include <QList>
#include <QSet>

#include <cstdint>
#include <mutex>

class KDURLCacheKeys {
public:
    // Past this many keys the list is given up: its memory would outweigh the look-ups saved.
    static constexpr qsizetype mostKeys = 200'000;

    // Whether the file certainly holds no entry under `key`.
    [[nodiscard]] bool isAbsent(qint64 key) const;

    void add(qint64 key);
    void remove(qint64 key);

    // Forgets what is known; answers the generation that keys read after it must carry.
    [[nodiscard]] std::uint64_t restart();
    // The file's keys, read on the queue by a task queued after `restart` answered
    // `generation`, joined to the keys added since.
    void learn(const QList<qint64>& keys, std::uint64_t generation);

private:
    mutable std::mutex m_mutex;
    QSet<qint64> m_keys;
    bool m_known = false;
    std::uint64_t m_generation = 0;
};
