// Timer and descriptor sources: firing, data(), re-arming, suspension and cancel.

#include "platform/dispatch/DispatchSource.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "tests/support/TestHelpers.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <vector>

using namespace platform;
using namespace std::chrono_literals;

namespace {

// A connected pair of local stream sockets. Either end may be closed early
// (by a cancel handler, on any thread) through close().
class SocketPair {
public:
    // Both ends start at -1, and EXPECT lets the constructor go on after a failure, so a pair that
    // could not be made leaves the destructor nothing to close.
    SocketPair() {
        int fds[2] = {-1, -1};
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        m_fds[0] = fds[0];
        m_fds[1] = fds[1];
    }
    ~SocketPair() {
        close(0);
        close(1);
    }
    int fd(int end) const { return m_fds[end].load(); }
    // exchange() hands the descriptor to a single caller, so a cancel handler and the destructor
    // may both close the same end and ::close still runs once. A second ::close could hit an
    // unrelated descriptor that had been given the same number meanwhile.
    void close(int end) {
        const int fd = m_fds[end].exchange(-1);
        if (fd >= 0)
            ::close(fd);
    }
    // MSG_NOSIGNAL makes a send to a closed peer fail with an error the ASSERT can report, where
    // SIGPIPE would end the whole test process.
    void send(int end, const QByteArray& bytes) {
        ASSERT_EQ(::send(fd(end), bytes.constData(), bytes.size(), MSG_NOSIGNAL), bytes.size());
    }

private:
    std::atomic<int> m_fds[2];
};

// What a source's handlers saw, shared between the handlers' threads and the test.
struct Record {
    // Guards data only. The counters are atomic so that a test can poll them without the lock.
    std::mutex mutex;
    std::vector<std::size_t> data;
    std::atomic<int> events{0};
    std::atomic<int> cancels{0};
    std::atomic<bool> cancelOnQueue{false};

    void event(std::size_t value) {
        std::lock_guard lock(mutex);
        data.push_back(value);
        // Raised after the push, so a test that has seen n events finds at least n values in
        // snapshot().
        events.fetch_add(1);
    }
    std::vector<std::size_t> snapshot() {
        std::lock_guard lock(mutex);
        return data;
    }
};

// Sets the handlers that record into `record`; the cancel handler closes `end` of `pair`.
void recordInto(const DispatchSourcePtr& source, const DispatchQueuePtr& queue, Record& record,
                SocketPair* pair = nullptr, int end = 0, std::function<void()> extra = {}) {
    std::weak_ptr<DispatchSource> weak = source; // a strong capture would keep the source alive
    source->setEventHandler([weak, &record, extra] {
        // Fails once the last reference is gone; the event is then not recorded, though extra
        // still runs.
        if (auto self = weak.lock())
            record.event(self->data());
        if (extra)
            extra();
    });
    // Holds record by reference and pair by pointer, so a test must keep both alive until the
    // cancel handler has run. cancels is raised last for that reason: whoever sees it may check
    // cancelOnQueue and the closed end, and then let both go.
    source->setCancelHandler([&record, queue, pair, end] {
        record.cancelOnQueue = queue->isCurrent();
        if (pair)
            pair->close(end);
        record.cancels.fetch_add(1);
    });
}

// A handler step that cancels the source from inside its own event handler.
std::function<void()> cancelOf(const DispatchSourcePtr& source) {
    // The result is stored in the source's own handler, so a shared_ptr here would make the source
    // own itself.
    return [weak = std::weak_ptr<DispatchSource>(source)] {
        if (auto self = weak.lock())
            self->cancel();
    };
}

} // namespace

TEST(DispatchSource, ReadSourceReportsPendingBytesAndFiresAgainUntilDrained) {
    SocketPair pair;
    Record record;
    auto queue = DispatchQueue::global(); // concurrent: the source must still serialise its handler
    auto source = DispatchSource::read(pair.fd(0), queue);
    recordInto(source, queue, record, &pair, 0, [&] {
        char byte = 0;
        EXPECT_EQ(::read(pair.fd(0), &byte, 1), 1); // read one byte per call only
    });
    // Sent in one piece before the source is resumed, so the first call finds all three bytes
    // pending.
    pair.send(1, "abc");
    source->resume();
    ASSERT_TRUE(qvtest::waitUntil([&] { return record.events.load() == 3; }));
    // Time for a fourth call to show itself, which a drained socket must not cause.
    qvtest::spinEventLoop(30ms);
    // data() is the number of bytes still unread at each call: 3, then 2 and 1 as the handler
    // takes one each time.
    EXPECT_EQ(record.snapshot(), (std::vector<std::size_t>{3, 2, 1}));
    source->cancel();
    EXPECT_TRUE(qvtest::waitUntil([&] { return record.cancels.load() == 1; }));
}

TEST(DispatchSource, ReadSourceReportsEndOfFileAsZeroBytes) {
    SocketPair pair;
    Record record;
    auto queue = DispatchQueue::serial(QStringLiteral("test.eof"));
    auto source = DispatchSource::read(pair.fd(0), queue);
    // End of file stays readable for good, so the handler cancels at its first call. That keeps
    // the record at exactly one 0.
    recordInto(source, queue, record, &pair, 0, cancelOf(source));
    source->resume();
    pair.close(1);
    ASSERT_TRUE(qvtest::waitUntil([&] { return record.cancels.load() == 1; }));
    EXPECT_EQ(record.snapshot(), (std::vector<std::size_t>{0}));
}

TEST(DispatchSource, CancelStopsEventsAndRunsTheCancelHandlerOnceOnItsQueue) {
    SocketPair pair;
    Record record;
    auto queue = DispatchQueue::serial(QStringLiteral("test.cancel"));
    auto source = DispatchSource::read(pair.fd(0), queue);
    // Reads everything pending, so the single byte sent below causes one event and not a stream of
    // them.
    recordInto(source, queue, record, nullptr, 0, [&] {
        char buffer[16];
        (void)::read(pair.fd(0), buffer, sizeof buffer);
    });
    EXPECT_EQ(source->fileDescriptor(), pair.fd(0));
    source->resume();
    pair.send(1, "x");
    ASSERT_TRUE(qvtest::waitUntil([&] { return record.events.load() == 1; }));
    // Cancelled twice on purpose: the second call must not run the cancel handler again.
    source->cancel();
    source->cancel();
    EXPECT_TRUE(source->isCancelled());
    ASSERT_TRUE(qvtest::waitUntil([&] { return record.cancels.load() == 1; }));
    source.reset();
    pair.send(1, "more"); // the descriptor stays open: only the source has stopped
    qvtest::spinEventLoop(50ms);
    EXPECT_EQ(record.events.load(), 1);
    EXPECT_EQ(record.cancels.load(), 1);
    EXPECT_TRUE(record.cancelOnQueue.load());
}

TEST(DispatchSource, CancelHandlerWaitsForTheRunningEventHandler) {
    SocketPair pair;
    std::mutex mutex;
    std::vector<QString> order;
    const auto note = [&](const QString& step) {
        std::lock_guard lock(mutex);
        order.push_back(step);
    };
    // entered tells the test that the event handler is running, and gate holds it there while the
    // source is dropped.
    DispatchSemaphore entered(0);
    DispatchSemaphore gate(0);
    // The queue is concurrent, so another worker would be free to run the cancel handler early. On
    // a serial queue the order would follow from the queue itself and prove nothing about the
    // source.
    auto source = DispatchSource::read(pair.fd(0), DispatchQueue::global());
    source->setEventHandler([&] {
        entered.signal();
        (void)gate.wait();
        note(QStringLiteral("event handler returned"));
    });
    source->setCancelHandler([&] { note(QStringLiteral("cancel handler")); });
    source->resume();
    pair.send(1, "x");
    ASSERT_TRUE(entered.wait(5s));
    source.reset(); // dropping the last reference cancels
    // Gives a cancel handler that does not wait the time to note its step first, which the order
    // check would then show.
    qvtest::spinEventLoop(30ms);
    gate.signal();
    ASSERT_TRUE(qvtest::waitUntil([&] {
        std::lock_guard lock(mutex);
        return order.size() == 2;
    }));
    EXPECT_EQ(order, (std::vector<QString>{QStringLiteral("event handler returned"),
                                           QStringLiteral("cancel handler")}));
}

TEST(DispatchSource, DroppedSourceRunsItsCancelHandlerEvenIfNeverResumed) {
    for (const bool resumed : {true, false}) {
        SocketPair pair;
        Record record;
        auto queue = DispatchQueue::serial(QStringLiteral("test.drop"));
        auto source = DispatchSource::read(pair.fd(0), queue);
        recordInto(source, queue, record, &pair, 0);
        // In the second round the source is dropped while still suspended. Its cancel handler must
        // run all the same, since that is what closes the descriptor.
        if (resumed)
            source->resume();
        source.reset();
        ASSERT_TRUE(qvtest::waitUntil([&] { return record.cancels.load() == 1; })) << "resumed " << resumed;
        EXPECT_EQ(pair.fd(0), -1);
        EXPECT_EQ(record.events.load(), 0);
    }
}

TEST(DispatchSource, SourceOnAReusedDescriptorNumberIsNotDisturbedByTheOldSource) {
    // The old source's descriptor is closed behind its back; the number is then
    // reused by a new socket with a source of its own. Cancelling the old source
    // must not remove the new one's watch.
    Record oldRecord;
    auto old = std::make_unique<SocketPair>();
    const int number = old->fd(0);
    auto queue = DispatchQueue::serial(QStringLiteral("test.reuse"));
    auto oldSource = DispatchSource::read(number, queue);
    recordInto(oldSource, queue, oldRecord);
    oldSource->resume();
    // Frees the number while the other end stays open. If old holds 7 and 8, closing 7 makes it
    // the lowest free number, so the next pair gets 7 as its first end.
    old->close(0);

    SocketPair fresh;
    ASSERT_EQ(fresh.fd(0), number) << "the lowest free number is reused";
    Record record;
    auto source = DispatchSource::read(fresh.fd(0), queue);
    recordInto(source, queue, record, &fresh, 0);
    source->resume();
    oldSource->cancel();
    ASSERT_TRUE(qvtest::waitUntil([&] { return oldRecord.cancels.load() == 1; }));

    fresh.send(1, "hello");
    // At least one, not exactly one: nothing reads the five bytes of "hello", so the source may
    // keep firing until it is cancelled. That is also why only the first value is checked.
    ASSERT_TRUE(qvtest::waitUntil([&] { return record.events.load() >= 1; }));
    EXPECT_EQ(record.snapshot().front(), 5u);
    EXPECT_EQ(oldRecord.events.load(), 0);
    source->cancel();
    EXPECT_TRUE(qvtest::waitUntil([&] { return record.cancels.load() == 1; }));
}

TEST(DispatchSource, WriteSourceFiresWithRoomToWrite) {
    SocketPair pair;
    Record record;
    auto queue = DispatchQueue::serial(QStringLiteral("test.write"));
    auto source = DispatchSource::write(pair.fd(0), queue);
    // A socket with room stays writable, so without the cancel inside the handler this source
    // would fire again and again and the count of 1 below would not hold.
    recordInto(source, queue, record, &pair, 0, cancelOf(source));
    source->resume();
    ASSERT_TRUE(qvtest::waitUntil([&] { return record.cancels.load() == 1; }));
    ASSERT_EQ(record.events.load(), 1);
    // How much room there is depends on the system's buffers, so the check asks only for more than
    // zero.
    EXPECT_GT(record.snapshot().front(), 0u);
}

TEST(DispatchSource, ReadAndWriteSourcesShareOneDescriptor) {
    SocketPair pair;
    Record reads, writes;
    auto queue = DispatchQueue::serial(QStringLiteral("test.both"));
    auto reader = DispatchSource::read(pair.fd(0), queue);
    auto writer = DispatchSource::write(pair.fd(0), queue);
    // No pair is passed, so neither cancel handler closes the shared descriptor under the other
    // source. The writer may well cancel before "ping" is sent, and the reader must still get its
    // event.
    recordInto(reader, queue, reads, nullptr, 0, cancelOf(reader));
    recordInto(writer, queue, writes, nullptr, 0, cancelOf(writer));
    reader->resume();
    writer->resume();
    pair.send(1, "ping");
    EXPECT_TRUE(qvtest::waitUntil([&] { return reads.cancels.load() == 1 && writes.cancels.load() == 1; }));
    EXPECT_EQ(reads.snapshot(), (std::vector<std::size_t>{4}));
    EXPECT_EQ(writes.events.load(), 1);
}

TEST(DispatchSource, TimerFiresOnceOrRepeatedlyUntilCancelled) {
    struct Case {
        std::chrono::milliseconds interval;
        int firesBeforeCancel;
    };
    // An interval of 0 means a single fire. With 10 ms the fires are due 20, 30, 40 and 50 ms
    // after the start, so the fourth one ends the wait.
    for (const Case& c : {Case{0ms, 1}, Case{10ms, 4}}) {
        Record record;
        auto queue = DispatchQueue::serial(QStringLiteral("test.timer"));
        auto timer = DispatchSource::timer(queue);
        EXPECT_EQ(timer->fileDescriptor(), -1);
        const auto start = std::chrono::steady_clock::now();
        // Written on the queue's thread and read by the test, hence atomic. Zero stands for not
        // fired yet.
        std::atomic<std::chrono::steady_clock::duration> firstFire{};
        recordInto(timer, queue, record, nullptr, 0, [&] {
            // The event is recorded before this step runs, so the count is already 1 during the
            // first fire.
            if (record.events.load() == 1)
                firstFire = std::chrono::steady_clock::now() - start;
        });
        timer->setTimer(20ms, c.interval);
        timer->resume();
        // The handler counts a fire before it notes the first one's time: wait for both.
        ASSERT_TRUE(qvtest::waitUntil([&] {
            return record.events.load() >= c.firesBeforeCancel && firstFire.load() != std::chrono::steady_clock::duration{};
        }));
        EXPECT_GE(firstFire.load(), 20ms);
        timer->cancel();
        ASSERT_TRUE(qvtest::waitUntil([&] { return record.cancels.load() == 1; }));
        // The cancel handler has run by now, so the count is final. The 60 ms that follow would
        // hold about six more fires of the 10 ms timer.
        const int fired = record.events.load();
        qvtest::spinEventLoop(60ms);
        EXPECT_EQ(record.events.load(), fired) << "interval " << c.interval.count();
        if (c.interval == 0ms) {
            EXPECT_EQ(fired, 1);
        }
    }
}

TEST(DispatchSource, SuspendedTimerMergesItsFiresIntoOneCall) {
    Record record;
    auto queue = DispatchQueue::serial(QStringLiteral("test.merge"));
    auto timer = DispatchSource::timer(queue);
    recordInto(timer, queue, record);
    timer->setTimer(0ms, 5ms);
    qvtest::spinEventLoop(60ms); // still suspended: fires pile up
    EXPECT_EQ(record.events.load(), 0);
    timer->resume();
    ASSERT_TRUE(qvtest::waitUntil([&] { return record.events.load() >= 1; }));
    // For a timer data() is the number of fires merged into the call. About 12 fit into 60 ms at
    // one every 5 ms; asking for 5 leaves room for a slow machine.
    EXPECT_GE(record.snapshot().front(), 5u);
    // Dropping the last reference cancels the repeating timer. The wait that follows keeps record
    // alive until the cancel handler has written to it.
    timer.reset();
    EXPECT_TRUE(qvtest::waitUntil([&] { return record.cancels.load() == 1; }));
}
