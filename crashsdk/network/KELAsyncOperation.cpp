/*
 * Runs work that ends in a later callback, and groups of such work. start() marks an operation
 * executing and calls main(); the operation stays unfinished until something calls markDone(). The
 * compound wraps the completion of each sub-operation before queueing it, so every report first
 * updates the shared counts and then tests whether the whole group has ended. Successes and errors
 * are counted on one serial queue, while the flags and the completion sit under each operation's
 * own lock.
 */
#include "crashsdk/network/KELAsyncOperation.h"

#include <QVariantList>

using namespace Qt::StringLiterals;

bool KELAsyncOperation::isExecuting() const {
    std::lock_guard guard(lock_);
    return executing_;
}

bool KELAsyncOperation::isFinished() const {
    std::lock_guard guard(lock_);
    return finished_;
}

void KELAsyncOperation::start() {
    if (checkForCancellation())
        return;
    // The flag is set before main() because main() may call markDone() before it returns; set
    // afterwards, it would leave a finished operation executing for good.
    markStarted();
    main();
}

bool KELAsyncOperation::checkForCancellation() {
    if (!isCancelled())
        return false;
    markDone();
    return true;
}

void KELAsyncOperation::markStarted() {
    lock([this] { changeValueForKey(u"isExecuting"_s, [this] { executing_ = true; }); });
}

void KELAsyncOperation::markDone() {
    // Both changes share one hold of the lock, so another thread cannot see the operation as
    // neither executing nor finished. The lock is recursive, so code notified here may call
    // isExecuting() on the same thread.
    lock([this] {
        changeValueForKey(u"isExecuting"_s, [this] { executing_ = false; });
        changeValueForKey(u"isFinished"_s, [this] { finished_ = true; });
    });
}

void KELAsyncOperation::lock(const std::function<void()>& block) {
    std::lock_guard guard(lock_);
    block();
}

void KELAsyncOperation::changeValueForKey(const QString& key, const std::function<void()>& block) {
    willChangeValueForKey(key);
    block();
    didChangeValueForKey(key);
}

KELAsyncOperation::Completion KELAsyncOperation::asyncCompletion() const {
    // Returns a copy, so callers run the completion after the lock is released.
    std::lock_guard guard(lock_);
    return asyncCompletion_;
}

void KELAsyncOperation::setAsyncCompletion(Completion completion) {
    std::lock_guard guard(lock_);
    asyncCompletion_ = std::move(completion);
}

KELCompoundOperation::KELCompoundOperation()
    : compoundQueue_(kel::OperationQueue::create(u"com.faultline.KELCompoundOperation"_s)),
      countingQueue_(kel::DispatchQueue::create(u"com.faultline.KELCompoundOperation.dispatch-queue.counting-queue"_s)) {}

// Takes no lock: set the list before the operation starts, as main() walks it and the end test
// compares the counts with its size.
void KELCompoundOperation::setOperations(QList<std::shared_ptr<KELAsyncOperation>> operations) {
    operations_ = std::move(operations);
}

void KELCompoundOperation::main() {
    for (const std::shared_ptr<KELAsyncOperation>& operation : operations_) {
        // The wrapper must be in place before queueing, since the operation may start and report
        // at once.
        addCompoundCompletionCheck(operation);
        compoundQueue_->addOperation(operation);
    }
}

void KELCompoundOperation::addCompoundCompletionCheck(const std::shared_ptr<KELAsyncOperation>& operation) {
    const Completion original = operation->asyncCompletion();
    // A strong pointer would form a cycle: the compound holds the operation, which holds this
    // completion. If the compound is gone, the original completion still runs.
    std::weak_ptr<Operation> weakSelf = weak_from_this();
    operation->setAsyncCompletion([weakSelf, original](const KELOptionalError& error) {
        const auto self = std::static_pointer_cast<KELCompoundOperation>(weakSelf.lock());
        const quint64 completed = self ? self->updateCompletionCountsWithError(error) : 0;
        if (original)
            original(error);
        if (self)
            self->attemptCompoundCompletionWithCompletedOperations(completed);
    });
}

quint64 KELCompoundOperation::updateCompletionCountsWithError(const KELOptionalError& error) {
    quint64 completed = 0;
    countingQueue_->sync([&] {
        if (error)
            errors_.append(*error);
        else
            ++completedOperations_;
        // Read in the same block as the update, so whichever report is counted last sees the final
        // number of successes.
        completed = completedOperations_;
    });
    return completed;
}

void KELCompoundOperation::attemptCompoundCompletionWithCompletedOperations(quint64 completed) {
    if (isCancelled()) {
        markDone();
        if (const Completion completion = asyncCompletion()) {
            completion(KELError{KELCompoundOperationError::domain, KELCompoundOperationError::cancelled,
                                {{u"NSLocalizedDescription"_s, u"%1 cancelled"_s.arg(name())}}});
            // Later reports from sub-operations then find no completion to run again.
            setAsyncCompletion({});
        }
        return;
    }
    QList<KELError> errors;
    countingQueue_->sync([&] { errors = errors_; });
    // With three operations, two successes and one error give 1 + 2 = 3, and the compound ends.
    if (quint64(errors.size()) + completed != quint64(operations_.size()))
        return;
    // Two last reports made together may both see every sub-operation ended: the compound
    // completes once all the same.
    if (completed_.exchange(true))
        return;
    markDone();
    const Completion completion = asyncCompletion();
    if (!completion)
        return;
    if (errors.isEmpty())
        return completion(std::nullopt);
    QVariantList underlying;
    for (const KELError& error : errors)
        underlying.append(QVariant::fromValue(error));
    completion(KELError{KELCompoundOperationError::domain, KELCompoundOperationError::subOperationsFailed,
                        {{KELCompoundOperationError::underlyingErrorsKey, underlying}}});
}

void KELCompoundOperation::cancel() {
    if (!compoundQueue_->operations().isEmpty()) {
        compoundQueue_->cancelAllOperations();
        attemptCompoundCompletionWithCompletedOperations(0);
        kel::Operation::cancel();
        return;
    }
    for (const std::shared_ptr<KELAsyncOperation>& operation : operations_)
        operation->cancel();
    for (const std::shared_ptr<KELAsyncOperation>& operation : operations_)
        compoundQueue_->addOperation(operation);
    kel::Operation::cancel();
}
