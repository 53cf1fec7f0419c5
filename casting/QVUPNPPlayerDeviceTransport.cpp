// The renderer device's transport: preparation and its settling, play, pause, seek and stop.
// Each operation's SOAP calls run on the high-priority global queue.

#include "casting/QVUPNPMediaDocument.h"
#include "casting/QVUPNPPlayerDevice.h"
#include "casting/QVUPNPPlayerDeviceSupport.h"

#include "playback/QVMedia.h"
#include "playback/QVTimeInterpolator.h"

#include "Netvane/UPNPError.h"
#include "core/QVLog.h"
#include "platform/dispatch/DispatchQueue.h"

#include <thread>

using namespace Qt::StringLiterals;
using namespace QVUPNPPlayerDeviceSupport;

namespace {

const QString PlayerDeviceLogTag = u"QVUPNPPlayerDevice"_s;

} // namespace

// Preparation

void QVUPNPPlayerDevice::prepareToPlayWithMedia(const std::shared_ptr<QVMedia>& media,
                                                const ErrorCompletion& completion) {
    auto self = shared_from_this();
    performBlock([self, media, completion] { self->prepareInBackground(media, completion); });
}

// Settles in two ways: a failure up to SetAVTransportURI goes straight to the completion, while
// success hands the completion to a Preparation that an event or the read-back settles later.
void QVUPNPPlayerDevice::prepareInBackground(const std::shared_ptr<QVMedia>& media, const ErrorCompletion& completion) {
    endPreparationWait();
    reachServices();
    auto self = shared_from_this();
    // Cleared before observing starts, so that the URI keepPreparation compares cannot be one left
    // from before this preparation.
    runOnMainAndWait([self] {
        self->m_eventedURI.clear();
        self->startObservingDevice();
    });
    const auto service = transport();
    if (!service || !media) {
        callCompletion(completion, missingServiceError(name()));
        return;
    }
    // The renderer may have evented its status before this device observed it; read it.
    QString state, status;
    // A failed read or an empty status leaves the last known status in place.
    if (request([&] { return service->transportInfoWithInstanceID(0, &state, &status, nullptr, nullptr); }) &&
        !status.isEmpty()) {
        std::lock_guard lock(m_mutex);
        m_transportStatus = status;
    }
    // The result is ignored: a renderer that refuses Stop can still take the new media.
    request([&] { return service->stopWithInstanceID(0, nullptr); });
    std::optional<platform::Error> error;
    // SetPlayMode is sent only to a renderer that describes it; once sent, its failure ends the
    // preparation.
    if (service->implementsActionWithName(u"SetPlayMode"_s) &&
        !request([&] { return service->setPlayModeWithInstanceID(0, u"NORMAL"_s, &error); }, &error)) {
        callCompletion(completion, error);
        return;
    }
    const QString document = QVUPNPMediaDocument::documentWithMedia(*media);
    const QString url = QVUPNPMediaDocument::absoluteString(media->contentURL());
    if (!request([&] { return service->setAVTransportURIWithInstanceID(0, url, document, &error); }, &error)) {
        callCompletion(completion, error);
        return;
    }
    auto preparation = std::make_shared<Preparation>();
    preparation->completion = completion;
    preparation->url = url;
    runOnMainAndWait([self, media, preparation] { self->keepPreparation(media, preparation); });
}

// Runs on the main thread, after the renderer accepted the URI. The media, the cleared duration
// and the new preparation change under one lock, so other threads see them together. A replaced
// preparation is marked ended, which turns its timer into a no-op.
void QVUPNPPlayerDevice::keepPreparation(const std::shared_ptr<QVMedia>& media,
                                         const std::shared_ptr<Preparation>& preparation) {
    {
        std::lock_guard lock(m_mutex);
        m_media = media;
        m_knownDuration.reset();
        if (m_preparation)
            m_preparation->waitEnded = true;
        m_preparation = preparation;
    }
    // The renderer's event may have come while SetAVTransportURI was answered.
    if (m_eventedURI == preparation->url && transportStatus() == TransportStatusOK) {
        // Reached outside the locked block above, because settlePreparation takes the same mutex
        // itself.
        settlePreparation(std::nullopt, preparation);
        return;
    }
    // The timer holds the device weakly, so a long wait does not keep it alive, but holds the
    // preparation strongly, so the flag can be read even after another has replaced it.
    std::weak_ptr<QVUPNPPlayerDevice> weakSelf = weak_from_this();
    platform::DispatchQueue::global(platform::DispatchPriority::High)
        ->after(std::chrono::nanoseconds(m_options.settleWait), [weakSelf, preparation] {
            if (auto self = weakSelf.lock(); self && !preparation->waitEnded)
                self->settleByReadBack(preparation);
        });
}

// Runs on the global queue when the wait is over. The lock covers only the identity check and not
// the SOAP call, so the preparation may be ended or replaced while the renderer answers; the
// main-thread step therefore tests again.
void QVUPNPPlayerDevice::settleByReadBack(const std::shared_ptr<Preparation>& preparation) {
    {
        std::lock_guard lock(m_mutex);
        if (m_preparation != preparation)
            return;
    }
    QString currentURI;
    const auto service = transport();
    const bool read = service && request([&] {
        return service->mediaInfoWithInstanceID(0, nullptr, nullptr, &currentURI, nullptr, nullptr, nullptr, nullptr,
                                                nullptr, nullptr, nullptr);
    });
    std::optional<platform::Error> error;
    // The renderer must hold exactly the URL that was sent. Its status need not be OK here, as it
    // must in keepPreparation: only ERROR_OCCURRED counts as failure.
    if (!read || currentURI != preparation->url || transportStatus() == TransportStatusError)
        error = errorOccurred();
    QVInfoLog(PlayerDeviceLogTag, u"preparation of %1 settled by read-back: %2"_s, preparation->url,
              error ? error->localizedDescription() : u"OK"_s);
    auto self = shared_from_this();
    platform::dispatchAsyncMain([self, preparation, error] {
        if (!preparation->waitEnded)
            self->settlePreparation(error, preparation);
    });
}

// Cuts off the read-back only: the preparation stays pending with its completion uncalled, and
// settlePreparation can still take it.
void QVUPNPPlayerDevice::endPreparationWait() {
    std::lock_guard lock(m_mutex);
    if (m_preparation)
        m_preparation->waitEnded = true;
}

// Returns true only to the caller that took the preparation. With "only" set, a preparation that
// has since been replaced is left alone; with null, whichever is pending is settled.
bool QVUPNPPlayerDevice::settlePreparation(const std::optional<platform::Error>& error,
                                           const std::shared_ptr<Preparation>& only) {
    std::shared_ptr<Preparation> preparation;
    {
        std::lock_guard lock(m_mutex);
        if (!m_preparation || (only && m_preparation != only))
            return false;
        // Moving it out under the lock empties m_preparation, so an event and the read-back cannot
        // both call the completion. The call itself comes after the lock is released, so the
        // completion may use the device again.
        preparation = std::move(m_preparation);
        preparation->waitEnded = true;
    }
    if (preparation->completion)
        preparation->completion(error);
    return true;
}

// Play and pause

void QVUPNPPlayerDevice::startPlayingAtPlaybackTime(double seconds, const ErrorCompletion& completion) {
    auto self = shared_from_this();
    performBlock([self, seconds, completion] { self->resumeInBackground(completion, seconds); });
}

void QVUPNPPlayerDevice::resumeWithCompletion(const ErrorCompletion& completion) {
    auto self = shared_from_this();
    performBlock([self, completion] { self->resumeInBackground(completion, std::nullopt); });
}

// With a start time, the completion hears only of a failure. A start time of at least the
// minimum is sought to once the renderer's clock is seen to run: a renderer still opening
// the stream when it reports PLAYING drops a seek.
void QVUPNPPlayerDevice::resumeInBackground(const ErrorCompletion& completion, std::optional<double> startTime) {
    if (!media()) {
        if (!startTime)
            callCompletion(completion, std::nullopt);
        return;
    }
    willStartPlaying();
    std::optional<platform::Error> error;
    const auto service = transport();
    QVDebugLog(PlayerDeviceLogTag, u"playing on %1 from %2"_s, name(), startTime);
    // Stored before Play is sent, so that a clock seen running right after the answer already
    // finds it. A start time below the minimum, or a renderer that cannot seek, simply plays
    // without a seek.
    if (startTime && *startTime >= m_options.minimumStartTime && canSeek()) {
        std::lock_guard lock(m_mutex);
        m_pendingStartTime = startTime;
    }
    // Without a service, the comma expression stores the error and yields false, so both kinds of
    // failure take the same path below.
    const bool played = service ? request([&] { return service->playWithInstanceID(0, u"1"_s, &error); }, &error)
                                : (error = missingServiceError(name()), false);
    auto self = shared_from_this();
    if (played)
        runOnMainAndWait([self] { self->didStartPlaying(); });
    else
        runOnMainAndWait([self] { self->didPausePlaying(); });
    if (!startTime || error)
        callCompletion(completion, error);
}

// The swap takes the time out under the lock, so each stored time is sought once however often
// this is called; further calls find nothing and return.
void QVUPNPPlayerDevice::seekToPendingStartTime() {
    std::optional<double> startTime;
    {
        std::lock_guard lock(m_mutex);
        std::swap(startTime, m_pendingStartTime);
    }
    if (!startTime)
        return;
    QVDebugLog(PlayerDeviceLogTag, u"%1 runs: seeking to the start time %2 s"_s, name(), *startTime);
    auto self = shared_from_this();
    performBlock([self, startTime] { self->seekToStartTime(*startTime); });
}

void QVUPNPPlayerDevice::seekToStartTime(double seconds) {
    // Passing false keeps a dropped seek from being stored again, which could otherwise repeat
    // each time the clock is seen to run.
    if (const auto error = performSeek(seconds, false))
        QVInfoLog(PlayerDeviceLogTag, u"could not start %1 at %2 s: %3"_s, name(), seconds, *error);
}

// Without media nothing is sent and the completion gets no error. The paused state is set on the
// main thread, and waited for, before the completion is called.
void QVUPNPPlayerDevice::pauseWithCompletion(const ErrorCompletion& completion) {
    auto self = shared_from_this();
    performBlock([self, completion] {
        std::optional<platform::Error> error;
        if (self->media()) {
            const auto service = self->transport();
            if (!service)
                error = missingServiceError(self->name());
            else if (self->request([&] { return service->pauseWithInstanceID(0, &error); }, &error))
                runOnMainAndWait([self] { self->didPausePlaying(); });
        }
        callCompletion(completion, error);
    });
}

void QVUPNPPlayerDevice::stopWithCompletion(const ErrorCompletion& completion) {
    auto self = shared_from_this();
    performBlock([self, completion] {
        std::optional<platform::Error> error;
        if (self->media()) {
            // Ended before Stop is sent, so a read-back that falls due meanwhile does not start or
            // deliver its result.
            self->endPreparationWait();
            const auto service = self->transport();
            if (!service)
                error = missingServiceError(self->name());
            else if (self->request([&] { return service->stopWithInstanceID(0, &error); }, &error))
                runOnMainAndWait([self] { self->didStopPlayingWithError(std::nullopt); });
        }
        callCompletion(completion, error);
    });
}

// Seek

void QVUPNPPlayerDevice::seekToTime(double seconds, const ErrorCompletion& completion) {
    auto self = shared_from_this();
    performBlock([self, seconds, completion] { callCompletion(completion, self->performSeek(seconds)); });
}

// The interpolator holds off while the seek runs and polls the new position after it.
// A renderer that has not opened the stream yet (paused as soon as it was told to play, or
// still opening it) knows no duration, and answers a seek as done while dropping it: the
// place is kept and sought again once the renderer's clock is seen to run.
std::optional<platform::Error> QVUPNPPlayerDevice::performSeek(double seconds, bool again) {
    // Written as a negation so that NaN is turned away along with negatives. Both, like missing
    // media, end without an error and without a seek.
    if (!(seconds >= 0) || !media())
        return std::nullopt;
    {
        std::lock_guard lock(m_mutex);
        m_seeking = true;
    }
    const auto error = performSeekWithRetries(seconds, 0);
    // The duration is polled only when the seek was answered as done and none is known. For
    // example, a seek to 90 s with no known duration and a poll of 0 counts as dropped, and 90
    // becomes the pending start time.
    const bool dropped = again && !error && !knownDuration() && !(pollDurationWithError(nullptr) > 0);
    {
        std::lock_guard lock(m_mutex);
        m_seeking = false;
        if (dropped)
            m_pendingStartTime = seconds;
        else if (again)
            m_pendingStartTime.reset(); // a later seek replaces one still waiting
    }
    // Queued after m_seeking is cleared, so the poll it prompts is no longer held off. This
    // happens after a failed seek too.
    std::weak_ptr<QVUPNPPlayerDevice> weakSelf = weak_from_this();
    platform::dispatchAsyncMain([weakSelf] {
        if (auto self = weakSelf.lock(); self && self->m_interpolator)
            self->m_interpolator->invalidateTime();
    });
    return error;
}

// Only UPnP error 701, AVTransport's "Transition not available", is retried, as it can pass once
// the renderer settles. Attempts 0 to 4 may each lead to another, so at most six requests go out
// with five delays between them. The sleep blocks the calling thread, so this must stay off the
// main thread.
std::optional<platform::Error> QVUPNPPlayerDevice::performSeekWithRetries(double seconds, int attempt) {
    if (!canSeek())
        return seekingUnsupportedError(name());
    std::optional<platform::Error> error;
    const auto service = transport();
    const QString target = UPNPStateVariable::formatDuration(seconds);
    if (request([&] { return service->seekWithInstanceID(0, u"REL_TIME"_s, target, &error); }, &error))
        return std::nullopt;
    const auto underlying = error ? UPNPUnderlyingError(*error) : std::nullopt;
    if (attempt <= 4 && underlying && underlying->code() == 701) {
        std::this_thread::sleep_for(m_options.seekRetryDelay);
        return performSeekWithRetries(seconds, attempt + 1);
    }
    return error;
}
