/*
 * A small map of entries behind one mutex, with a counter that keeps stale reads out. A reader
 * takes generation(), reads the file, then offers the result to keepRead, which drops it if a
 * store, forget or clear has raised the counter since.
 */
#include "core/kd/KDURLCacheFront.h"

std::uint64_t KDURLCacheFront::generation() const {
    std::lock_guard lock(m_mutex);
    return m_generation;
}

std::optional<KDCachedURLResponse> KDURLCacheFront::find(qint64 key) const {
    std::lock_guard lock(m_mutex);
    const auto it = m_entries.constFind(key);
    if (it == m_entries.cend())
        return std::nullopt;
    return *it;
}

bool KDURLCacheFront::contains(qint64 key) const {
    std::lock_guard lock(m_mutex);
    return m_entries.contains(key);
}

void KDURLCacheFront::keepRead(qint64 key, const KDCachedURLResponse& entry, std::uint64_t generation) {
    std::lock_guard lock(m_mutex);
    // A read begun at generation 7 is dropped once a forget has made it 8; data of exactly 4096
    // bytes is still held.
    if (generation != m_generation || entry.data.size() > largestData)
        return;
    insertLocked(key, entry);
}

void KDURLCacheFront::keepStored(qint64 key, const KDCachedURLResponse& entry) {
    std::lock_guard lock(m_mutex);
    ++m_generation;
    if (entry.data.size() > largestData)
        m_entries.remove(key);
    else
        insertLocked(key, entry);
}

void KDURLCacheFront::insertLocked(qint64 key, const KDCachedURLResponse& entry) {
    // With 512 held, a new key empties the map first; replacing a held key does not.
    if (m_entries.size() >= mostEntries && !m_entries.contains(key))
        m_entries.clear();
    m_entries.insert(key, entry);
}

void KDURLCacheFront::forget(qint64 key) {
    std::lock_guard lock(m_mutex);
    // Raised even when the key is not held: a reader may be carrying the old entry.
    ++m_generation;
    m_entries.remove(key);
}

void KDURLCacheFront::clear() {
    std::lock_guard lock(m_mutex);
    ++m_generation;
    m_entries.clear();
}
