#pragma once
// The kit's notification centre: observers by name, called synchronously on the posting
// thread in the order they were added. Thread-safe; an observer may be removed from any
// thread, and is not called after removeObserver() returns unless a call had begun.

#include <QString>

#include <functional>
#include <memory>

class KELNotificationCenter {
public:
    using Observer = std::function<void(const QString& name)>;

    static KELNotificationCenter& defaultCenter();

    KELNotificationCenter();
    ~KELNotificationCenter();

    // Returns a token for removeObserver().
    quint64 addObserver(const QString& name, Observer observer);
    void removeObserver(quint64 token);
    void post(const QString& name);

private:
    struct State;
    std::unique_ptr<State> state_;
};
