/*
 * Estimates a playback position between slow polls. A repeating timer drives updateTime, which
 * either reports the last polled time plus its age or starts a poll. A poll asks the delegate on
 * the global queue, then returns to the main queue to store the result and report it. The
 * in-flight flags are set before the first hop and cleared after the second, so both changes
 * happen on the main thread. The queued blocks hold weak pointers and give up if the interpolator
 * has gone.
 */
#include "playback/QVTimeInterpolator.h"

#include "core/QVLog.h"
#include "platform/dispatch/DispatchQueue.h"

#include <typeinfo>

namespace {

// Dereferences the delegate for its runtime type, so it must not be null; callers pass one they
// have just locked.
QString describe(const std::shared_ptr<QVTimeInterpolatorDelegate>& delegate) {
    return QStringLiteral("<%1: %2>")
        .arg(QString::fromLatin1(typeid(*delegate).name()), QVLogText(static_cast<const void*>(delegate.get())));
}

} // namespace

QVTimeInterpolator::QVTimeInterpolator(std::weak_ptr<QVTimeInterpolatorDelegate> delegate)
    : QVTimeInterpolator(std::move(delegate), Intervals{}) {}

QVTimeInterpolator::QVTimeInterpolator(std::weak_ptr<QVTimeInterpolatorDelegate> delegate, Intervals intervals)
    : m_delegate(std::move(delegate)), m_intervals(intervals) {
    reset();
}

QVTimeInterpolator::~QVTimeInterpolator() = default;

void QVTimeInterpolator::resume() {
    if (m_tickTimer)
        return;
    m_tickTimer = std::make_unique<QTimer>();
    m_tickTimer->setInterval(m_intervals.tick);
    // Empty until a shared_ptr owns the interpolator; a tick made before then would lock nothing
    // and do nothing.
    std::weak_ptr<QVTimeInterpolator> weakSelf = weak_from_this();
    QObject::connect(m_tickTimer.get(), &QTimer::timeout, [weakSelf] {
        if (auto self = weakSelf.lock())
            self->updateTime();
    });
    m_tickTimer->start();
}

void QVTimeInterpolator::pause() {
    if (m_tickTimer) {
        // pause() may run inside the timer's own tick: stop now, delete later.
        m_tickTimer->stop();
        // Releasing leaves m_tickTimer null at once, so isRunning turns false and resume can make
        // a new timer before the old one is deleted.
        m_tickTimer.release()->deleteLater();
    }
}

void QVTimeInterpolator::invalidateTime() {
    m_lastPoll.reset();
}

void QVTimeInterpolator::reset() {
    m_currentTime = -1;
    m_duration = -1;
    m_lastPoll.reset();
    pause();
}

double QVTimeInterpolator::poll() {
    const auto delegate = m_delegate.lock();
    if (!delegate)
        return -1;
    std::optional<platform::Error> error;
    const double time = delegate->timeInterpolatorUpdateTime(*this, error);
    if (error) {
        QVLogLine(QStringLiteral("erorr updating time with delegate %1: %2").arg(describe(delegate), QVLogText(*error)));
        return -1;
    }
    return time;
}

void QVTimeInterpolator::updateTime() {
    const auto delegate = m_delegate.lock();
    if (!delegate)
        return;
    // An empty optional does not equal false, so a delegate that gives no answer lets the tick go
    // on.
    if (delegate->timeInterpolatorShouldUpdate(*this) == false)
        return;
    if (m_duration < 0 && !m_durationPollInFlight)
        pollDuration(delegate);
    if (m_lastPoll && m_currentTime >= 0) {
        const double age = std::chrono::duration<double>(Clock::now() - *m_lastPoll).count();
        const double window = std::chrono::duration<double>(m_intervals.pollAge).count();
        // With a poll of 42.0 s, a tick 0.99 s later reports 42.99. From an age of 3 s on the
        // estimate is dropped and a new poll starts; while that one is in flight, ticks report no
        // time.
        if (age > 0 && age < window) {
            delegate->timeInterpolatorDidUpdateTime(*this, m_currentTime + age);
            return;
        }
    }
    if (!m_timePollInFlight)
        pollTime();
}

void QVTimeInterpolator::pollDuration(const std::shared_ptr<QVTimeInterpolatorDelegate>& delegate) {
    m_durationPollInFlight = true;
    std::weak_ptr<QVTimeInterpolator> weakSelf = weak_from_this();
    std::weak_ptr<QVTimeInterpolatorDelegate> weakDelegate = delegate;
    platform::DispatchQueue::global()->async([weakSelf, weakDelegate] {
        auto self = weakSelf.lock();
        auto delegate = weakDelegate.lock();
        if (!self || !delegate)
            return;
        std::optional<platform::Error> error;
        const double duration = delegate->timeInterpolatorUpdateDuration(*self, error);
        if (error)
            QVLogLine(QStringLiteral("erorr updating duration with delegate %1: %2").arg(describe(delegate), QVLogText(*error)));
        self.reset();
        platform::DispatchQueue::main()->async([weakSelf, weakDelegate, duration, failed = error.has_value()] {
            auto self = weakSelf.lock();
            if (!self)
                return;
            // Cleared before the failure check, so that a failed poll is tried again on the next
            // tick, the duration still being -1.
            self->m_durationPollInFlight = false;
            if (failed)
                return;
            self->m_duration = duration;
            if (auto delegate = weakDelegate.lock())
                delegate->timeInterpolatorDidUpdateDuration(*self, duration);
        });
    });
}

void QVTimeInterpolator::pollTime() {
    m_timePollInFlight = true;
    std::weak_ptr<QVTimeInterpolator> weakSelf = weak_from_this();
    platform::DispatchQueue::global()->async([weakSelf] {
        auto self = weakSelf.lock();
        if (!self)
            return;
        const double time = self->poll();
        self.reset();
        platform::DispatchQueue::main()->async([weakSelf, time] {
            auto self = weakSelf.lock();
            if (!self)
                return;
            self->m_timePollInFlight = false;
            // Written as a negation so that NaN is rejected too, along with poll's -1 and times up
            // to 0.01. The last good poll is then left as it was, and a later tick asks again.
            if (!(time > 0.01))
                return;
            // The age counts from the arrival on the main thread, not from when the delegate read
            // the time.
            self->m_lastPoll = Clock::now();
            self->m_currentTime = time;
            if (auto delegate = self->m_delegate.lock())
                delegate->timeInterpolatorDidUpdateTime(*self, time);
        });
    });
}
