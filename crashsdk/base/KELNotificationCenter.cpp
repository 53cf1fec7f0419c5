/*
 * Delivers named notifications by walking a copy of the observer list, calling each match on the
 * posting thread. No lock is held during a call, so observers may add, remove or post themselves.
 * One added during a post is first called by the next.
 */
#include "crashsdk/base/KELNotificationCenter.h"

#include <QList>

#include <mutex>

struct KELNotificationCenter::State {
    struct Entry {
        quint64 token;
        QString name;
        // Shared, so copying the list in post() doesn't copy the callables, and one removed in
        // mid-call stays alive until it returns.
        std::shared_ptr<Observer> observer;
    };
    std::mutex mutex;
    QList<Entry> entries;
    quint64 lastToken = 0;
};

KELNotificationCenter& KELNotificationCenter::defaultCenter() {
    static auto* center = new KELNotificationCenter;
    return *center;
}

KELNotificationCenter::KELNotificationCenter()
    : state_(std::make_unique<State>()) {}

KELNotificationCenter::~KELNotificationCenter() = default;

quint64 KELNotificationCenter::addObserver(const QString& name, Observer observer) {
    std::lock_guard lock(state_->mutex);
    // Tokens start at 1 and aren't reused after removal.
    const quint64 token = ++state_->lastToken;
    state_->entries.append({token, name, std::make_shared<Observer>(std::move(observer))});
    return token;
}

void KELNotificationCenter::removeObserver(quint64 token) {
    std::lock_guard lock(state_->mutex);
    state_->entries.removeIf([token](const State::Entry& entry) { return entry.token == token; });
}

void KELNotificationCenter::post(const QString& name) {
    QList<State::Entry> entries;
    {
        std::lock_guard lock(state_->mutex);
        entries = state_->entries;
    }
    for (const State::Entry& entry : entries) {
        if (entry.name != name)
            continue;
        // Checked again just before the call, because an earlier observer or another thread may
        // have removed this one since the copy.
        bool stillObserving = false;
        {
            std::lock_guard lock(state_->mutex);
            stillObserving = std::any_of(state_->entries.cbegin(), state_->entries.cend(),
                                         [&](const State::Entry& held) { return held.token == entry.token; });
        }
        if (stillObserving)
            (*entry.observer)(name);
    }
}
