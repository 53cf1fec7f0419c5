// A process that holds a key-value cache nobody closes, for the tests of what reaches
// its file when the process ends.
//
//   kvcache-child return PATH   stores "kept" and returns from main()
//   kvcache-child exit PATH     stores "kept" and calls exit()
//   kvcache-child burst PATH    stores "first0".."first99", then a long burst behind them,
//                               all queued before any of it runs; prints "due" once the
//                               first ones were applied 0.2 s ago while the burst still
//                               keeps the queue busy, and from then on holds the queue
//                               until killed (nothing queued behind the burst runs), or
//                               prints "short" when the burst ran out first
//   kvcache-child completion-exit PATH
//                               stores "kept" from inside a read's completion (on the
//                               cache's queue) and calls exit() there
#include "core/QVKVCache.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <semaphore>

using namespace Qt::StringLiterals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int FirstStores = 100;
constexpr int BurstStores = 400000;
constexpr int MarkEvery = 1000;

int burst(QVKVCache& cache) {
    const QByteArray value(64, 'v');
    // The whole burst is queued before any of it runs: whatever the batch of the first
    // stores queues for itself once BatchInterval has passed comes after all of it.
    auto* gate = new std::binary_semaphore(0);
    cache.queue()->async([gate] { gate->acquire(); });
    for (int i = 0; i < FirstStores; ++i)
        cache.cacheData(value, u"first%1"_s.arg(i));
    auto* applied = new Clock::time_point;
    cache.cachedDataForKey(u"mark"_s, false, [applied](auto, qint64, qint64) { *applied = Clock::now(); });
    for (int i = 0; i < BurstStores; ++i) {
        cache.cacheData(value, u"fill%1"_s.arg(i % 1000));
        if (i % MarkEvery != 0)
            continue;
        const bool last = i + MarkEvery >= BurstStores;
        cache.cachedDataForKey(u"mark"_s, false, [applied, last](auto, qint64, qint64) {
            static bool said = false;
            if (said)
                return;
            if (Clock::now() - *applied >= std::chrono::milliseconds(200)) {
                said = true;
                std::puts("due");
                std::fflush(stdout);
                // Held until killed: a burst that lasts beyond the kill.
                std::binary_semaphore(0).acquire();
            } else if (last) {
                said = true;
                std::puts("short");
                std::fflush(stdout);
            }
        });
    }
    gate->release();
    std::binary_semaphore(0).acquire(); // until killed
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    // Never closed nor destroyed, as the process's shared cache.
    auto* cache = new QVKVCache(QString::fromLocal8Bit(argv[2]));
    if (std::strcmp(argv[1], "burst") == 0)
        return burst(*cache);
    if (std::strcmp(argv[1], "completion-exit") == 0) {
        cache->cachedDataForKey(u"none"_s, false, [cache](auto, qint64, qint64) {
            cache->cacheData(QByteArray("kept"), u"kept"_s);
            std::exit(0);
        });
        std::binary_semaphore(0).acquire(); // until the completion ends the process
    }
    cache->cacheData(QByteArray("kept"), u"kept"_s);
    if (std::strcmp(argv[1], "exit") == 0)
        std::exit(0);
    return 0;
}
