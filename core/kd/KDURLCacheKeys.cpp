#include "core/kd/KDURLCacheKeys.h"

bool KDURLCacheKeys::isAbsent(qint64 key) const {
    std::lock_guard lock(m_mutex);
    return m_known && !m_keys.contains(key);
}

void KDURLCacheKeys::add(qint64 key) {
    std::lock_guard lock(m_mutex);
    m_keys.insert(key);
    if (m_keys.size() > mostKeys) {
        // Unknown until the next restart (a trim may bring the file back under the limit);
        // keys read for the restart before this one would now lack those just dropped.
        m_known = false;
        m_keys = {};
        ++m_generation;
    }
}

void KDURLCacheKeys::remove(qint64 key) {
    std::lock_guard lock(m_mutex);
    m_keys.remove(key);
}

std::uint64_t KDURLCacheKeys::restart() {
    std::lock_guard lock(m_mutex);
    m_known = false;
    m_keys = {};
    return ++m_generation;
}

void KDURLCacheKeys::learn(const QList<qint64>& keys, std::uint64_t generation) {
    std::lock_guard lock(m_mutex);
    if (generation != m_generation || m_keys.size() + keys.size() > mostKeys)
        return;
    for (const qint64 key : keys)
        m_keys.insert(key);
    m_known = true;
}
