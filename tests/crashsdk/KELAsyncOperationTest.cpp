// Asynchronous operations: flags changed only when told, cancellation before start, and
// the compound operation's completion over its sub-operations.

#include "crashsdk/network/KELAsyncOperation.h"
#include "tests/support/TestHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// Completes from the pool with a scripted error, as a network completion would.
class ScriptedOperation final : public KELAsyncOperation {
public:
    explicit ScriptedOperation(KELOptionalError error)
        : error_(std::move(error)) {}
    // Atomic, because main() may run on a pool thread while the test reads the flag.
    std::atomic<bool> ran{false};

    void main() override {
        ran = true;
        // Holding self keeps the operation alive until the pool has run this block, even if the
        // last outside owner lets go in between. The captured this only shortens the member
        // access.
        kel::globalQueue().async([self = shared_from_this(), this] {
            // No completion may have been set, so it is tested before the call. It runs before
            // markDone(), so whoever sees the operation finished can count on the completion
            // having been called.
            if (const Completion completion = asyncCompletion())
                completion(error_);
            markDone();
        });
    }

private:
    KELOptionalError error_;
};

bool waitFor(const std::function<bool()>& condition) {
    return qvtest::waitUntil(condition);
}

} // namespace

TEST(KELAsyncOperation, CancelledBeforeStartFinishesWithoutRunning) {
    auto operation = std::make_shared<ScriptedOperation>(std::nullopt);
    operation->cancel();
    // Cancelling alone is followed by start() here: it is start() that sees the cancellation and
    // goes straight to finished, without calling main().
    operation->start();
    EXPECT_TRUE(operation->isFinished());
    EXPECT_FALSE(operation->isExecuting());
    EXPECT_FALSE(operation->ran);
}

TEST(KELAsyncOperation, StaysExecutingUntilMarkedDone) {
    // Its main() returns at once and reports nothing, which shows that returning from main() does
    // not end an operation.
    struct Held final : KELAsyncOperation {
        void main() override {}
    };
    auto operation = std::make_shared<Held>();
    operation->start();
    EXPECT_TRUE(operation->isExecuting());
    EXPECT_FALSE(operation->isFinished());
    operation->markDone();
    EXPECT_TRUE(operation->isFinished());
}

TEST(KELCompoundOperation, CompletesOnceAfterEverySubOperationWithTheirErrors) {
    struct Case {
        QList<KELOptionalError> results;
        std::optional<qint64> code; // of the compound's error
        qsizetype underlying;
    };
    const KELError failure{u"test"_s, 7, {}};
    // Only failures are gathered as underlying errors: success, failure, success gives one entry,
    // not three. Without any failure the completion still runs, but with no error.
    const Case cases[] = {
        {{std::nullopt, failure, std::nullopt}, KELCompoundOperationError::subOperationsFailed, 1},
        {{std::nullopt, std::nullopt, std::nullopt}, std::nullopt, 0},
        {{failure, failure}, KELCompoundOperationError::subOperationsFailed, 2},
    };
    for (const Case& test : cases) {
        auto compound = std::make_shared<KELCompoundOperation>();
        QList<std::shared_ptr<KELAsyncOperation>> subOperations;
        for (const KELOptionalError& result : test.results)
            subOperations.append(std::make_shared<ScriptedOperation>(result));
        // Sub-operations and completion are both in place before start(), since work may end on
        // the pool at once.
        compound->setOperations(subOperations);
        std::atomic<int> completions{0};
        KELOptionalError reported;
        compound->setAsyncCompletion([&](const KELOptionalError& error) {
            // The error is stored before the count goes up, and both are written before the
            // compound is seen as finished, so the test may read the plain variable after its
            // wait.
            reported = error;
            ++completions;
        });
        compound->start();
        ASSERT_TRUE(waitFor([&] { return compound->isFinished(); }));
        // A wrong second completion could arrive just after the finish. The extra 20 ms give it
        // time to show in the count.
        qvtest::spinEventLoop(20ms);
        EXPECT_EQ(completions.load(), 1);
        EXPECT_EQ(reported.has_value(), test.code.has_value());
        if (reported) {
            EXPECT_EQ(reported->domain, u"com.faultline.KELCompoundOperation.error"_s);
            EXPECT_EQ(reported->code, *test.code);
            EXPECT_EQ(reported->userInfo.value(KELCompoundOperationError::underlyingErrorsKey).toList().size(),
                      test.underlying);
        }
    }
}

TEST(KELCompoundOperation, CancelledBeforeStartCancelsItsOperationsAndNeverCompletes) {
    auto compound = std::make_shared<KELCompoundOperation>();
    auto first = std::make_shared<ScriptedOperation>(std::nullopt);
    auto second = std::make_shared<ScriptedOperation>(std::nullopt);
    compound->setOperations({first, second});
    std::atomic<int> completions{0};
    compound->setAsyncCompletion([&](const KELOptionalError&) { ++completions; });
    compound->cancel();
    // The sub-operations finish although the compound was never started, so cancelling must reach
    // them directly. Their ran flags show that none of them got to main().
    ASSERT_TRUE(waitFor([&] { return first->isFinished() && second->isFinished(); }));
    EXPECT_FALSE(first->ran);
    EXPECT_FALSE(second->ran);
    // Starting after the cancellation brings the compound itself to finished, and its completion
    // stays uncalled. A caller that waits for the completion would wait for ever here.
    compound->start();
    EXPECT_TRUE(compound->isFinished());
    qvtest::spinEventLoop(20ms);
    EXPECT_EQ(completions.load(), 0);
}

// Cancelled while its sub-operations run, a compound completes with the cancellation
// error (the code 4294967294) once one of them reports, and only once.
TEST(KELCompoundOperation, CancelledWhileRunningCompletesWithTheCancellationError) {
    struct Held final : KELAsyncOperation {
        void main() override {}
        // The test decides when each operation ends, so the cancellation falls surely between
        // start and finish. The operation reports success, so any error the compound gives comes
        // from the cancellation.
        void finish() {
            if (const Completion completion = asyncCompletion())
                completion(std::nullopt);
            markDone();
        }
    };
    auto compound = std::make_shared<KELCompoundOperation>();
    // The name is the first word of the error's description, checked at the end.
    compound->setName(u"upload"_s);
    auto first = std::make_shared<Held>();
    auto second = std::make_shared<Held>();
    compound->setOperations({first, second});
    std::atomic<int> completions{0};
    KELOptionalError reported;
    compound->setAsyncCompletion([&](const KELOptionalError& error) {
        reported = error;
        ++completions;
    });
    compound->start();
    // Both must be running before the cancel. One still waiting to start would take the path of
    // the test above, finishing without main().
    ASSERT_TRUE(waitFor([&] { return first->isExecuting() && second->isExecuting(); }));
    compound->cancel();
    first->finish();
    // The second report comes after the compound has its answer and must not call the completion
    // again.
    second->finish();
    ASSERT_TRUE(waitFor([&] { return compound->isFinished(); }));
    EXPECT_EQ(completions.load(), 1);
    ASSERT_TRUE(reported);
    // The code is 2^32 - 2, which does not fit a signed 32-bit integer, so it has to be kept and
    // compared in a wider type.
    EXPECT_EQ(reported->code, 4294967294);
    EXPECT_EQ(reported->localizedDescription(), u"upload cancelled"_s);
}
