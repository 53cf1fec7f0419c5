#pragma once
// Operations and named operation queues, as the kit's service calls use them.
//
// An Operation announces changes of its "isExecuting" and "isFinished" states to its
// observers, on the thread that makes the change; a queue observes the operations it
// holds and starts the next one when one finishes. A queue with a concurrency of 1 runs
// its operations one at a time on a serial queue labelled with its name.
//
// Thread rules: every member is thread-safe.

#include "crashsdk/base/KELQueue.h"

#include <QList>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace kel {

class Operation : public std::enable_shared_from_this<Operation> {
public:
    using KeyObserver = std::function<void(const QString& key)>;

    virtual ~Operation();
    // Runs main() unless the operation was cancelled, and finishes.
    virtual void start();
    virtual void main() {}
    virtual void cancel();
    [[nodiscard]] bool isCancelled() const { return cancelled_.load(); }
    [[nodiscard]] virtual bool isExecuting() const { return executing_.load(); }
    [[nodiscard]] virtual bool isFinished() const { return finished_.load(); }

    [[nodiscard]] QString name() const;
    void setName(const QString& name);

    void addObserver(KeyObserver observer);

protected:
    void willChangeValueForKey(const QString& key);
    void didChangeValueForKey(const QString& key);

private:
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> executing_{false};
    std::atomic<bool> finished_{false};
    mutable std::mutex mutex_;
    QString name_;
    std::vector<KeyObserver> observers_;
};

class BlockOperation final : public Operation {
public:
    explicit BlockOperation(Task task)
        : task_(std::move(task)) {}
    void main() override { task_(); }

private:
    Task task_;
};

class OperationQueue : public std::enable_shared_from_this<OperationQueue> {
public:
    // A negative concurrency runs every operation at once on the global pool.
    static std::shared_ptr<OperationQueue> create(const QString& name, int maxConcurrentOperationCount = -1);

    void addOperation(std::shared_ptr<Operation> operation);
    void addOperationWithBlock(Task task);
    // The operations added and not yet finished, in the order added.
    [[nodiscard]] QList<std::shared_ptr<Operation>> operations() const;
    void cancelAllOperations();
    // Waits until no operation is left or `timeout` passes; true when none is left.
    bool waitUntilAllOperationsAreFinished(std::chrono::milliseconds timeout);

    [[nodiscard]] QString name() const { return name_; }
    [[nodiscard]] int maxConcurrentOperationCount() const { return maxConcurrent_; }

private:
    OperationQueue(const QString& name, int maxConcurrent);
    void startReady();
    void operationFinished(const Operation* operation);

    const QString name_;
    const int maxConcurrent_;
    std::shared_ptr<DispatchQueue> serial_;
    mutable std::mutex mutex_;
    std::condition_variable emptied_;
    QList<std::shared_ptr<Operation>> waiting_;
    QList<std::shared_ptr<Operation>> running_;
};

} // namespace kel
