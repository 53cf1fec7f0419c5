#pragma once
// Waiting for the kit's completions, which run on global queues, from a test's main thread.

#include "platform/foundation/Error.h"
#include "torrents/tk/TKTorrentSearch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>

namespace torrentstest {

// Runs `start` with a setter for the result and waits (without the event loop) for it.
template <typename T, typename Start> std::optional<T> await(Start start, std::chrono::seconds limit = std::chrono::seconds(20)) {
    auto promise = std::make_shared<std::promise<T>>();
    auto done = std::make_shared<std::once_flag>();
    std::future<T> future = promise->get_future();
    start([promise, done](T value) { std::call_once(*done, [&] { promise->set_value(std::move(value)); }); });
    if (future.wait_for(limit) != std::future_status::ready)
        return std::nullopt;
    return future.get();
}

struct Discovered {
    TKTorrentSearch::Ptr search;
    std::optional<platform::Error> error;
};

inline Discovered discover(const QString& site) {
    auto result = await<Discovered>([&site](auto set) {
        TKTorrentSearch::torrentSearchWithSiteCompletion(
            site, [set](const TKTorrentSearch::Ptr& search, const std::optional<platform::Error>& error) {
                set(Discovered{search, error});
            });
    });
    EXPECT_TRUE(result) << "discovery did not complete";
    return result.value_or(Discovered{});
}

struct Searched {
    QList<TKTorrentPtr> torrents;
    std::optional<platform::Error> error;
};

inline Searched search(const TKTorrentSearch& site, const QString& query) {
    auto result = await<Searched>([&](auto set) {
        (void)site.searchWithQuery(query, [set](const QList<TKTorrentPtr>& torrents,
                                                const std::optional<platform::Error>& error) {
            set(Searched{torrents, error});
        });
    });
    EXPECT_TRUE(result) << "search did not complete";
    return result.value_or(Searched{});
}

inline std::optional<platform::Error> prepare(const TKTorrentPtr& torrent) {
    auto result = await<std::optional<platform::Error>>([&](auto set) {
        torrent->prepareTorrent([set](const std::optional<platform::Error>& error) { set(error); });
    });
    EXPECT_TRUE(result) << "preparing did not complete";
    return result.value_or(std::nullopt);
}

} // namespace torrentstest
