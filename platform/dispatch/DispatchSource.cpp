/*
 * Creates timer and descriptor sources, each as a pair: a core that does the work and a handle
 * given to the owner. The handle forwards every call to its core and cancels it when the last
 * reference goes.
 */
#include "platform/dispatch/DispatchSource.h"

#include "platform/dispatch/FdSource.h"
#include "platform/dispatch/TimerSource.h"

namespace platform {

namespace {

// The object handed to the owner. The core behind it outlives it as long as
// deliveries are queued; dropping the handle cancels the source.
class SourceHandle final : public DispatchSource {
public:
    explicit SourceHandle(std::shared_ptr<detail::SourceCore> core)
        : m_core(std::move(core)) {}
    // The core may live on after this, for example while a queued delivery still holds it.
    ~SourceHandle() override { m_core->cancel(); }

    void setTimer(std::chrono::nanoseconds start, std::chrono::nanoseconds interval,
                  std::chrono::nanoseconds leeway) override {
        m_core->setTimer(start, interval, leeway);
    }
    void setEventHandler(Handler handler) override { m_core->setEventHandler(std::move(handler)); }
    void setCancelHandler(Handler handler) override { m_core->setCancelHandler(std::move(handler)); }
    void resume() override { m_core->resume(); }
    void suspend() override { m_core->suspend(); }
    void cancel() override { m_core->cancel(); }
    bool isCancelled() const override { return m_core->isCancelled(); }
    std::size_t data() const override { return m_core->data(); }
    int fileDescriptor() const override { return m_core->fileDescriptor(); }

private:
    // Set once and never reassigned, so the forwarding calls read it without a lock.
    const std::shared_ptr<detail::SourceCore> m_core;
};

// A null queue selects the global queue of default priority.
DispatchQueuePtr orDefault(const DispatchQueuePtr& queue) {
    return queue ? queue : DispatchQueue::global();
}

std::shared_ptr<DispatchSource> fdSource(int fd, detail::DispatchReactor::Direction direction,
                                         const DispatchQueuePtr& queue) {
    // The core is built first and is not given the handle, so whatever keeps the core alive does
    // not by itself keep the handle alive or delay the cancel in its destructor. The descriptor is
    // not checked here; it reaches the reactor only when the core starts.
    return std::make_shared<SourceHandle>(
        std::make_shared<detail::FdSource>(fd, direction, orDefault(queue)));
}

} // namespace

DispatchSource::~DispatchSource() = default;

std::shared_ptr<DispatchSource> DispatchSource::timer(const DispatchQueuePtr& queue) {
    return std::make_shared<SourceHandle>(std::make_shared<detail::TimerSource>(orDefault(queue)));
}

std::shared_ptr<DispatchSource> DispatchSource::read(int fd, const DispatchQueuePtr& queue) {
    return fdSource(fd, detail::DispatchReactor::Direction::Read, queue);
}

std::shared_ptr<DispatchSource> DispatchSource::write(int fd, const DispatchQueuePtr& queue) {
    return fdSource(fd, detail::DispatchReactor::Direction::Write, queue);
}

} // namespace platform
