#pragma once
// Operations whose work ends later than their main routine, in a network completion:
// they keep their own executing and finished flags under a recursive lock and change them
// only when told to (markStarted, markDone), announcing each change to their queue.
//
// KELCompoundOperation runs a list of such operations on a queue of its own and completes
// once every one has completed or failed.
//
// Thread rules: thread-safe. The flags change under the operation's lock, and the queue
// hears of each change inside it, in the order made.

#include "crashsdk/base/KELError.h"
#include "crashsdk/base/KELOperationQueue.h"
#include "crashsdk/base/KELQueue.h"

#include <QList>

#include <atomic>

#include <functional>
#include <memory>
#include <mutex>

class KELAsyncOperation : public kel::Operation {
public:
    using Completion = std::function<void(const KELOptionalError& error)>;

    [[nodiscard]] bool isConcurrent() const { return true; }
    [[nodiscard]] bool isAsynchronous() const { return true; }
    [[nodiscard]] bool isExecuting() const override;
    [[nodiscard]] bool isFinished() const override;

    // Runs main() unless the operation was cancelled, which finishes it at once.
    void start() override;
    bool checkForCancellation();
    void markStarted();
    void markDone();

    void lock(const std::function<void()>& block);
    void changeValueForKey(const QString& key, const std::function<void()>& block);

    [[nodiscard]] Completion asyncCompletion() const;
    void setAsyncCompletion(Completion completion);

private:
    mutable std::recursive_mutex lock_;
    bool executing_ = false;
    bool finished_ = false;
    Completion asyncCompletion_;
};

namespace KELCompoundOperationError {
inline const QString domain = QStringLiteral("com.faultline.KELCompoundOperation.error");
// The 32-bit patterns of -2 and -3, taken as unsigned: peers read these exact codes.
constexpr qint64 cancelled = 4294967294;
constexpr qint64 subOperationsFailed = 4294967293;
inline const QString underlyingErrorsKey =
    QStringLiteral("com.faultline.KELCompoundOperation.error.user-info-key.underlying-errors");
} // namespace KELCompoundOperationError

class KELCompoundOperation : public KELAsyncOperation {
public:
    KELCompoundOperation();

    void setOperations(QList<std::shared_ptr<KELAsyncOperation>> operations);
    [[nodiscard]] QList<std::shared_ptr<KELAsyncOperation>> operations() const { return operations_; }
    [[nodiscard]] const std::shared_ptr<kel::OperationQueue>& compoundQueue() const { return compoundQueue_; }

    void main() override;
    void cancel() override;

private:
    void addCompoundCompletionCheck(const std::shared_ptr<KELAsyncOperation>& operation);
    quint64 updateCompletionCountsWithError(const KELOptionalError& error);
    void attemptCompoundCompletionWithCompletedOperations(quint64 completed);

    QList<std::shared_ptr<KELAsyncOperation>> operations_;
    std::shared_ptr<kel::OperationQueue> compoundQueue_;
    std::shared_ptr<kel::DispatchQueue> countingQueue_;
    std::atomic<bool> completed_{false}; // the completion ran (or was dropped)
    quint64 completedOperations_ = 0; // on the counting queue
    QList<KELError> errors_;          // on the counting queue
};
