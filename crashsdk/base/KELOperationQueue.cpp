/*
 * Runs operations under a concurrency limit. addOperation() observes the operation, puts it in the
 * waiting list and calls startReady(), which moves as many as the limit allows to the running list
 * and hands them to an executor. When start() announces "isFinished", the observer calls
 * operationFinished(), which drops the operation and calls startReady() again. The queue's mutex
 * guards both lists and is released before operations are handed over.
 */
#include "crashsdk/base/KELOperationQueue.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace kel {

Operation::~Operation() = default;

void Operation::start() {
    // A cancelled operation must still announce that it finished, or its queue would hold it
    // forever and never free its slot.
    if (isCancelled()) {
        willChangeValueForKey(u"isFinished"_s);
        finished_ = true;
        didChangeValueForKey(u"isFinished"_s);
        return;
    }
    willChangeValueForKey(u"isExecuting"_s);
    executing_ = true;
    didChangeValueForKey(u"isExecuting"_s);
    main();
    willChangeValueForKey(u"isExecuting"_s);
    executing_ = false;
    didChangeValueForKey(u"isExecuting"_s);
    willChangeValueForKey(u"isFinished"_s);
    // Set before the announcement, so observers that ask isFinished() already get true.
    finished_ = true;
    didChangeValueForKey(u"isFinished"_s);
}

void Operation::cancel() {
    // Only sets the flag; a main() that is already running has to check isCancelled() itself to
    // stop early.
    cancelled_ = true;
}

QString Operation::name() const {
    std::lock_guard lock(mutex_);
    return name_;
}

void Operation::setName(const QString& name) {
    std::lock_guard lock(mutex_);
    name_ = name;
}

void Operation::addObserver(KeyObserver observer) {
    std::lock_guard lock(mutex_);
    observers_.push_back(std::move(observer));
}

void Operation::willChangeValueForKey(const QString&) {}

void Operation::didChangeValueForKey(const QString& key) {
    std::vector<KeyObserver> observers;
    {
        std::lock_guard lock(mutex_);
        // Observers are called from a copy, outside the lock, so they can use name() or
        // addObserver() without deadlock.
        observers = observers_;
    }
    for (const KeyObserver& observer : observers)
        observer(key);
}

std::shared_ptr<OperationQueue> OperationQueue::create(const QString& name, int maxConcurrentOperationCount) {
    // The constructor is private, which rules out make_shared; shared ownership is needed for
    // weak_from_this() in addOperation().
    return std::shared_ptr<OperationQueue>(new OperationQueue(name, maxConcurrentOperationCount));
}

OperationQueue::OperationQueue(const QString& name, int maxConcurrent)
    : name_(name), maxConcurrent_(maxConcurrent), serial_(DispatchQueue::create(name)) {}

void OperationQueue::addOperation(std::shared_ptr<Operation> operation) {
    // Weak, so an operation that outlives its queue doesn't keep the queue alive.
    std::weak_ptr<OperationQueue> weakQueue = weak_from_this();
    // A plain pointer used only for comparison; a shared one would make the operation own itself
    // through its observer.
    const Operation* key = operation.get();
    operation->addObserver([weakQueue, key](const QString& changed) {
        if (changed != u"isFinished"_s)
            return;
        if (const std::shared_ptr<OperationQueue> queue = weakQueue.lock())
            queue->operationFinished(key);
    });
    {
        std::lock_guard lock(mutex_);
        waiting_.append(std::move(operation));
    }
    startReady();
}

void OperationQueue::addOperationWithBlock(Task task) {
    addOperation(std::make_shared<BlockOperation>(std::move(task)));
}

QList<std::shared_ptr<Operation>> OperationQueue::operations() const {
    std::lock_guard lock(mutex_);
    // Operations leave the waiting list from the front, so running ones always come before waiting
    // ones in the order added.
    return running_ + waiting_;
}

void OperationQueue::cancelAllOperations() {
    // Waiting operations aren't removed; each still passes through start() and finishes there
    // without running main().
    for (const std::shared_ptr<Operation>& operation : operations())
        operation->cancel();
}

bool OperationQueue::waitUntilAllOperationsAreFinished(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // Empty means the queue has let go of its operations; the last one's start() may still be
    // returning.
    return emptied_.wait_for(lock, timeout, [&] { return running_.isEmpty() && waiting_.isEmpty(); });
}

void OperationQueue::startReady() {
    QList<std::shared_ptr<Operation>> starting;
    {
        std::lock_guard lock(mutex_);
        // With a limit of 2, one running and three waiting, one more starts and two stay. A limit
        // of 0 starts nothing.
        while (!waiting_.isEmpty() && (maxConcurrent_ < 0 || running_.size() < maxConcurrent_)) {
            running_.append(waiting_.takeFirst());
            starting.append(running_.back());
        }
    }
    for (const std::shared_ptr<Operation>& operation : starting) {
        Executor& executor = maxConcurrent_ == 1 ? static_cast<Executor&>(*serial_) : globalQueue();
        executor.async([operation] { operation->start(); });
    }
}

void OperationQueue::operationFinished(const Operation* operation) {
    {
        std::lock_guard lock(mutex_);
        const auto found = std::find_if(running_.begin(), running_.end(),
                                        [&](const std::shared_ptr<Operation>& held) { return held.get() == operation; });
        // Not in the running list, for instance when the finish is announced a second time.
        if (found == running_.end())
            return;
        // Dropped on the pool, not here: the operation may be announcing from inside its own lock.
        globalQueue().async([held = *found] {});
        running_.erase(found);
        if (running_.isEmpty() && waiting_.isEmpty())
            emptied_.notify_all();
    }
    // Called after the lock is released, because startReady() takes the same non-recursive mutex.
    startReady();
}

} // namespace kel
