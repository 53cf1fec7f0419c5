#include "platform/dispatch/SerialQueue.h"

#include "platform/dispatch/CurrentQueue.h"
#include "platform/dispatch/DispatchRuntime.h"

namespace platform::detail {

namespace {
// Tasks run per borrowed thread before the queue lets other work of its priority in.
constexpr int kBatch = 32;
} // namespace

// Travels with a drain job. If the pool drops the job unrun (it has stopped), the
// queue gives up ownership so that sync() callers are not left waiting for ever.
class SerialQueue::DrainTicket {
public:
    explicit DrainTicket(std::shared_ptr<SerialQueue> queue)
        : m_queue(std::move(queue)) {}
    ~DrainTicket() {
        if (!m_ran)
            m_queue->abandon();
    }
    DrainTicket(const DrainTicket&) = delete;
    DrainTicket& operator=(const DrainTicket&) = delete;

    void run() {
        m_ran = true;
        m_queue->drain();
    }

private:
    std::shared_ptr<SerialQueue> m_queue;
    bool m_ran = false;
};

SerialQueue::SerialQueue(QString label, DispatchPriority priority)
    : DispatchQueue(std::move(label), true)
    , m_priority(priority) {}

bool SerialQueue::isCurrent() const {
    return isOnCurrentStack(this);
}

void SerialQueue::async(Task task) {
    std::unique_lock lock(m_mutex);
    m_items.push_back({std::move(task), nullptr});
    if (!m_owned)
        startDrainLocked(lock);
}

void SerialQueue::startDrainLocked(std::unique_lock<std::mutex>& lock) {
    m_owned = true;
    lock.unlock();
    auto ticket = std::make_shared<DrainTicket>(std::static_pointer_cast<SerialQueue>(shared_from_this()));
    DispatchRuntime::instance().pool().submit(m_priority, [ticket] { ticket->run(); });
}

void SerialQueue::sync(const Task& task) {
    if (isCurrent()) {
        task(); // already ours: waiting for ourselves would never end
        return;
    }
    std::unique_lock lock(m_mutex);
    if (!m_owned) {
        m_owned = true;
        lock.unlock();
    } else {
        auto turn = std::make_shared<Completion>();
        m_items.push_back({nullptr, turn});
        lock.unlock();
        (void)turn->wait();
    }
    runOwned(task);
    releaseOwnership();
}

void SerialQueue::runOwned(const Task& task) {
    CurrentQueueScope scope(this);
    task();
}

void SerialQueue::releaseOwnership() {
    std::unique_lock lock(m_mutex);
    if (m_items.empty())
        m_owned = false;
    else
        startDrainLocked(lock);
}

void SerialQueue::drain() {
    for (int ran = 0; ran < kBatch; ++ran) {
        std::unique_lock lock(m_mutex);
        if (m_items.empty()) {
            m_owned = false;
            return;
        }
        Item item = std::move(m_items.front());
        m_items.pop_front();
        lock.unlock();
        if (item.turn) {
            item.turn->signal(true); // ownership passes to the waiting sync() caller
            return;
        }
        CurrentQueueScope scope(this);
        item.task();
        // The closure goes while the queue is still current: whatever it owns may be
        // destroyed here and call sync() on this queue, which must then run in place.
        item.task = nullptr;
    }
    releaseOwnership();
}

void SerialQueue::abandon() {
    std::unique_lock lock(m_mutex);
    std::deque<Item> dropped;
    std::shared_ptr<Completion> nextOwner;
    while (!m_items.empty() && !nextOwner) {
        Item item = std::move(m_items.front());
        m_items.pop_front();
        if (item.turn)
            nextOwner = std::move(item.turn);
        else
            dropped.push_back(std::move(item));
    }
    m_owned = static_cast<bool>(nextOwner);
    lock.unlock();
    if (nextOwner)
        nextOwner->signal(true); // the caller runs its task itself, then releases
    dropped.clear();
}

} // namespace platform::detail
