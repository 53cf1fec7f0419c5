// The renderer device's events (main thread) and the position and duration polls that its
// time interpolator makes (background queues).

#include "casting/QVUPNPMediaDocument.h"
#include "casting/QVUPNPPlayerDevice.h"
#include "casting/QVUPNPPlayerDeviceSupport.h"

#include "playback/QVMedia.h"
#include "playback/QVTimeInterpolator.h"

#include "core/QVLog.h"
#include "platform/dispatch/DispatchQueue.h"

using namespace Qt::StringLiterals;
using namespace QVUPNPPlayerDeviceSupport;

namespace {

QString describeEvents(const UPNPEventMap& events) {
    QStringList pairs;
    for (auto it = events.cbegin(); it != events.cend(); ++it)
        pairs.append(it.key() + u" = "_s + it.value());
    return u"{"_s + pairs.join(u"; "_s) + u"}"_s;
}

// The seconds of a duration text when they are positive and finite.
std::optional<double> parsedDuration(const QString& text, std::optional<platform::Error>* error = nullptr) {
    if (text.isEmpty())
        return std::nullopt;
    return positiveDuration(UPNPStateVariable::parseDuration(text, error));
}

} // namespace

void QVUPNPPlayerDevice::UPnPEventEvents(UPNPService&, const UPNPEventMap& events) {
    if (!isMainThread())
        throw QVUPNPPlayerDeviceException("NON_MAIN");
    QVLogLine(u"EVENTS "_s + describeEvents(events));
    // Whatever the renderer says, the position it had may be stale now.
    if (m_interpolator)
        m_interpolator->invalidateTime();

    const auto state = events.constFind(u"TransportState"_s);
    const auto status = events.constFind(u"TransportStatus"_s);
    if (state != events.cend()) {
        if (*state == u"PAUSED_PLAYBACK"_s) {
            // A pause asked here is told by its completion. One the device did not expect
            // (the renderer's PLAYING event for a cast's start, sent on its own connection,
            // came after the Pause that followed was answered) is told here, or the session
            // would show a paused renderer playing.
            const bool wasPlaying = isPlaying();
            didPausePlaying();
            if (wasPlaying)
                tellDelegate([](QVPlayerDeviceDelegate& delegate, const Device& device) {
                    delegate.playerDeviceDidPause(device);
                });
        } else if (*state == u"PLAYING"_s) {
            didStartPlaying();
        } else if (*state == u"NO_MEDIA_PRESENT"_s || *state == u"STOPPED"_s) {
            if (isPlaying() && (status == events.cend() || *status != TransportStatusOK))
                didStopPlayingWithError(std::nullopt);
        }
    }

    if (status != events.cend()) {
        {
            std::lock_guard lock(m_mutex);
            m_transportStatus = *status;
        }
        if (*status == TransportStatusError) {
            const platform::Error error = errorOccurred();
            if (!settlePreparation(error)) {
                tellDelegate([error](QVPlayerDeviceDelegate& delegate, const Device& device) {
                    delegate.playerDeviceDidStop(device, error);
                });
            }
            return;
        }
    }

    if (const auto uri = events.constFind(u"AVTransportURI"_s); uri != events.cend()) {
        m_eventedURI = *uri;
        const auto media = this->media();
        if (media && *uri == QVUPNPMediaDocument::absoluteString(media->contentURL()) &&
            transportStatus() == TransportStatusOK)
            settlePreparation(std::nullopt);
    }
    reportDuration(events);
}

void QVUPNPPlayerDevice::reportDuration(const UPNPEventMap& events) {
    QString text = events.value(u"CurrentTrackDuration"_s);
    if (text.isEmpty())
        text = events.value(u"CurrentMediaDuration"_s);
    if (const auto seconds = parsedDuration(text)) {
        setKnownDuration(*seconds);
        tellDelegate([seconds](QVPlayerDeviceDelegate& delegate, const Device& device) {
            delegate.playerDeviceDidUpdateDuration(device, *seconds);
        });
    }
}

std::optional<double> QVUPNPPlayerDevice::knownDuration() const {
    std::lock_guard lock(m_mutex);
    return m_knownDuration;
}

void QVUPNPPlayerDevice::setKnownDuration(double seconds) {
    std::lock_guard lock(m_mutex);
    m_knownDuration = seconds;
}

void QVUPNPPlayerDevice::polledTransportState(const QString& state) {
    if (!isPlaying())
        return;
    if (state == u"PLAYING"_s)
        m_polledRunning = true;
    else if ((state == u"STOPPED"_s || state == u"NO_MEDIA_PRESENT"_s) && m_polledRunning)
        didStopPlayingWithError(std::nullopt);
}

// Polls

// While the renderer's events do not reach this host, the poll also reads its transport
// state, so that the end of the media still ends the session.
double QVUPNPPlayerDevice::pollPlaybackTimeWithError(std::optional<platform::Error>* error) {
    const auto service = transport();
    QString relTime;
    std::optional<platform::Error> callError;
    if (!service || !request(
                        [&] {
                            return service->positionInfoWithInstanceID(0, nullptr, nullptr, nullptr, nullptr, &relTime,
                                                                       nullptr, nullptr, nullptr, &callError);
                        },
                        &callError)) {
        if (error)
            *error = callError ? *callError : missingServiceError(name());
        return -1.0;
    }
    QString state;
    if (!service->hasReceivedEvents() &&
        request([&] { return service->transportInfoWithInstanceID(0, &state, nullptr, nullptr); })) {
        std::weak_ptr<QVUPNPPlayerDevice> weakSelf = weak_from_this();
        platform::dispatchAsyncMain([weakSelf, state] {
            if (auto self = weakSelf.lock())
                self->polledTransportState(state);
        });
    }
    if (relTime.isEmpty())
        return -1.0;
    const double seconds = UPNPStateVariable::parseDuration(relTime);
    return std::isfinite(seconds) ? seconds : -1.0;
}

// Debian's renderer leaves MediaDuration empty; its GetPositionInfo's TrackDuration then
// stands in, when the track is the media.
double QVUPNPPlayerDevice::pollDurationWithError(std::optional<platform::Error>* error) {
    const auto media = this->media();
    const auto service = transport();
    if (!media || !service)
        return -1.0;
    const QString url = QVUPNPMediaDocument::absoluteString(media->contentURL());
    QString mediaDuration, currentURI;
    std::optional<platform::Error> callError;
    if (!request(
            [&] {
                return service->mediaInfoWithInstanceID(0, nullptr, &mediaDuration, &currentURI, nullptr, nullptr,
                                                        nullptr, nullptr, nullptr, nullptr, &callError);
            },
            &callError)) {
        if (error)
            *error = callError;
        return -1.0;
    }
    if (currentURI != url)
        return -1.0;
    if (mediaDuration.isEmpty()) {
        QString trackDuration, trackURI;
        if (!request(
                [&] {
                    return service->positionInfoWithInstanceID(0, nullptr, &trackDuration, nullptr, &trackURI, nullptr,
                                                               nullptr, nullptr, nullptr, &callError);
                },
                &callError)) {
            if (error)
                *error = callError;
            return -1.0;
        }
        if (trackURI != url)
            return -1.0;
        mediaDuration = trackDuration;
    }
    std::optional<platform::Error> parseError;
    if (const auto seconds = parsedDuration(mediaDuration, &parseError))
        return *seconds;
    if (error && parseError)
        *error = parseError;
    return -1.0;
}

// QVTimeInterpolatorDelegate

double QVUPNPPlayerDevice::timeInterpolatorUpdateTime(QVTimeInterpolator&, std::optional<platform::Error>& error) {
    return pollPlaybackTimeWithError(&error);
}

double QVUPNPPlayerDevice::timeInterpolatorUpdateDuration(QVTimeInterpolator&, std::optional<platform::Error>& error) {
    return pollDurationWithError(&error);
}

// An estimate never runs past the media's end; once it reaches it, the next tick reads
// the renderer, which may have stopped by then.
void QVUPNPPlayerDevice::timeInterpolatorDidUpdateTime(QVTimeInterpolator& interpolator, double time) {
    if (const auto duration = knownDuration(); duration && time >= *duration) {
        time = *duration;
        interpolator.invalidateTime();
    }
    seekToPendingStartTime();
    tellDelegate([time](QVPlayerDeviceDelegate& delegate, const Device& device) {
        delegate.playerDeviceDidUpdateCurrentTime(device, time);
    });
}

void QVUPNPPlayerDevice::timeInterpolatorDidUpdateDuration(QVTimeInterpolator& interpolator, double duration) {
    // The interpolator keeps polling while its duration is negative; only a real one is told.
    (void)interpolator;
    if (const auto seconds = positiveDuration(duration)) {
        setKnownDuration(*seconds);
        tellDelegate([seconds](QVPlayerDeviceDelegate& delegate, const Device& device) {
            delegate.playerDeviceDidUpdateDuration(device, *seconds);
        });
    }
}

std::optional<bool> QVUPNPPlayerDevice::timeInterpolatorShouldUpdate(QVTimeInterpolator&) {
    return !isSeeking();
}
