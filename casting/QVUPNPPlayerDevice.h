#pragma once
// Plays a probed media on a UPnP/DLNA MediaRenderer: the players controller hands it a
// session and drives it; the device drives the renderer's AVTransport and
// RenderingControl services (InstanceID 0) with blocking SOAP calls and follows it through
// their GENA events, estimating the position between polls with a QVTimeInterpolator.
//
// Threads: the QVPlayerDevice operations are called on the main thread and complete on
// the main queue. Their SOAP calls run on the high-priority global queue; the transitions
// that tell the delegate (didStartPlaying, didPausePlaying, didStopPlayingWithError) run on
// the main thread while the worker waits for them. Events arrive on the main thread only.
// The observing mark, the last evented URI and the interpolator are touched on the main
// thread only; the other state (image, delegate, media, playing, seeking, transport status,
// pending preparation and start time, reached services) is guarded by m_mutex and may be
// read from any thread. A preparation settles from the renderer's events or, after a
// bounded wait (Options::settleWait), by reading the renderer's media back. Held by std::shared_ptr; the
// renderer's three services are first reached (SCPD load and SUBSCRIBE) on a worker, never
// on the main thread.

#include "playback/QVPlayerDevice.h"
#include "playback/QVTimeInterpolatorDelegate.h"

#include "Netvane/UPNPService.h"

#include <QImage>

#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>

class QVTimeInterpolator;
class UPNPMediaRendererDevice;
class UPNPAVTransportService;
class UPNPRenderingControlService;

// Raised by the event handler when it is called off the main thread (a programming error).
class QVUPNPPlayerDeviceException : public std::logic_error {
public:
    explicit QVUPNPPlayerDeviceException(const std::string& reason) : std::logic_error(reason) {}
    static constexpr const char* name = "QVUPNPPlayerDeviceException";
};

enum QVPlayerDeviceCapability : quint64 {
    QVPlayerDeviceCapabilitySeek = 1,
    QVPlayerDeviceCapabilityVolume = 2,
};

class QVUPNPPlayerDevice : public QVPlayerDevice,
                           public UPNPServiceObserver,
                           public QVTimeInterpolatorDelegate,
                           public std::enable_shared_from_this<QVUPNPPlayerDevice> {
public:
    // Intervals a test may shorten.
    struct Options {
        // How long a preparation waits for the renderer's events before it reads the
        // renderer's state back to settle itself.
        std::chrono::milliseconds settleWait{3000};
        // Pause between Seek retries after a 701 fault.
        std::chrono::milliseconds seekRetryDelay{10};
        // A start time below this is not sought to after Play.
        double minimumStartTime = 1.0;
    };

    // The renderer's Volume range: location (minimum) and length (maximum - minimum).
    struct VolumeRange {
        quint32 location = 0;
        quint32 length = 100;
    };

    explicit QVUPNPPlayerDevice(std::shared_ptr<UPNPMediaRendererDevice> device);
    QVUPNPPlayerDevice(std::shared_ptr<UPNPMediaRendererDevice> device, Options options);
    ~QVUPNPPlayerDevice() override;
    QVUPNPPlayerDevice(const QVUPNPPlayerDevice&) = delete;
    QVUPNPPlayerDevice& operator=(const QVUPNPPlayerDevice&) = delete;

    const std::shared_ptr<UPNPMediaRendererDevice>& device() const { return m_device; }
    // The renderer's picture, set by whoever made the device (any thread).
    void setImage(const QImage& image);

    // QVDevice
    QString name() const override;
    QImage image() const override;

    // QVPlayerDevice (main thread)
    void capabilitiesWithCompletion(
        const std::function<void(quint64 capabilities, const std::optional<platform::Error>& error)>& completion) override;
    void prepareToPlayWithMedia(const std::shared_ptr<QVMedia>& media, const ErrorCompletion& completion) override;
    void startPlayingAtPlaybackTime(double seconds, const ErrorCompletion& completion) override;
    void resumeWithCompletion(const ErrorCompletion& completion) override;
    void pauseWithCompletion(const ErrorCompletion& completion) override;
    void seekToTime(double seconds, const ErrorCompletion& completion) override;
    void stopWithCompletion(const ErrorCompletion& completion) override;
    void volumeWithCompletion(
        const std::function<void(float volume, const std::optional<platform::Error>& error)>& completion) override;
    void setVolume(float volume, const ErrorCompletion& completion) override;
    std::weak_ptr<QVPlayerDeviceDelegate> playerDelegate() const override;
    void setPlayerDelegate(const std::weak_ptr<QVPlayerDeviceDelegate>& delegate) override;

    // UPNPServiceObserver (main thread; throws QVUPNPPlayerDeviceException "NON_MAIN" elsewhere)
    void UPnPEventEvents(UPNPService& service, const UPNPEventMap& events) override;

    // QVTimeInterpolatorDelegate
    double timeInterpolatorUpdateTime(QVTimeInterpolator& interpolator, std::optional<platform::Error>& error) override;
    double timeInterpolatorUpdateDuration(QVTimeInterpolator& interpolator,
                                          std::optional<platform::Error>& error) override;
    void timeInterpolatorDidUpdateTime(QVTimeInterpolator& interpolator, double time) override;
    void timeInterpolatorDidUpdateDuration(QVTimeInterpolator& interpolator, double duration) override;
    std::optional<bool> timeInterpolatorShouldUpdate(QVTimeInterpolator& interpolator) override;

    // State (any thread).
    using Device = std::shared_ptr<QVPlayerDevice>;
    std::shared_ptr<QVMedia> media() const;
    bool isPlaying() const;
    bool isSeeking() const;
    QString transportStatus() const;
    bool hasPendingPreparation() const;
    // Main thread.
    bool isObservingDevice() const { return m_observingDevice; }
    std::shared_ptr<QVTimeInterpolator> interpolator();

    // The renderer has left the network (main thread): a session it played or a preparation
    // it held ends with "The device is no longer available."; nothing is sent to it.
    void deviceDidDisappear();
    // The SOAP requests begun toward the renderer so far (any thread). None begins once the
    // renderer has left, though one begun before may still reach it.
    quint64 requestsBegun() const;

    // The blocking steps behind the operations (any thread but the main one).
    bool canSeek() const;
    bool canAdjustVolume() const;
    VolumeRange volumeRange() const;
    // `again`: a seek the renderer may have dropped, made before it opened the stream, is
    // sought again once its clock is seen to run.
    std::optional<platform::Error> performSeek(double seconds, bool again = true);
    double pollPlaybackTimeWithError(std::optional<platform::Error>* error);
    double pollDurationWithError(std::optional<platform::Error>* error);

private:
    struct Preparation;
    struct Services;

    // The renderer's services, reached (SCPD loaded, events subscribed) on the calling
    // worker the first time; null when the renderer lacks one.
    std::shared_ptr<UPNPAVTransportService> transport() const;
    std::shared_ptr<UPNPRenderingControlService> renderingControl() const;
    std::shared_ptr<Services> reachServices() const;
    // The services once a worker has reached them, else null (never blocks).
    std::shared_ptr<Services> reachedServices() const;

    // Every SOAP request of this device goes through here: `call` sends it, unless the
    // renderer has left the network. Then nothing is sent, `error` (when given) says so and
    // the result is false. A poll or a step that was already running when the renderer left
    // stops before its next request.
    bool request(const std::function<bool()>& call, std::optional<platform::Error>* error = nullptr) const;

    // Dispatch helpers.
    void performBlock(std::function<void()> block) const;
    void performBlockInBackground(std::function<void()> block, std::function<void()> completion) const;
    static void callCompletion(const ErrorCompletion& completion, const std::optional<platform::Error>& error);
    // Runs `block` on the main thread and returns when it has run (in place on the main thread).
    static void runOnMainAndWait(const std::function<void()>& block);

    // Preparation and transport (QVUPNPPlayerDeviceTransport.cpp), on workers.
    void prepareInBackground(const std::shared_ptr<QVMedia>& media, const ErrorCompletion& completion);
    void keepPreparation(const std::shared_ptr<QVMedia>& media, const std::shared_ptr<Preparation>& preparation);
    void settleByReadBack(const std::shared_ptr<Preparation>& preparation);
    void endPreparationWait();
    void resumeInBackground(const ErrorCompletion& completion, std::optional<double> startTime);
    std::optional<platform::Error> performSeekWithRetries(double seconds, int attempt);
    void seekToStartTime(double seconds);
    // On the first time the interpolator reports: the start time a resume left, if any, is sought to.
    void seekToPendingStartTime();

    // Transitions (main thread, except willStartPlaying).
    void willStartPlaying();
    void startObservingDevice();
    void stopObservingDevice();
    void didStartPlaying();
    void didPausePlaying();
    void didStopPlayingWithError(const std::optional<platform::Error>& error);
    // didPausePlaying, and the media is dropped.
    void dropMedia();
    // Takes the pending preparation (only when it is `only`, if given) and calls its
    // completion here; false when there was none to take.
    bool settlePreparation(const std::optional<platform::Error>& error, const std::shared_ptr<Preparation>& only = {});
    void reportDuration(const UPNPEventMap& events);
    // The renderer's media duration, when known.
    std::optional<double> knownDuration() const;
    void setKnownDuration(double seconds);
    // The transport state read by a position poll while no event arrives (main thread):
    // the end of the media is seen as its events would have told it.
    void polledTransportState(const QString& state);
    void tellDelegate(const std::function<void(QVPlayerDeviceDelegate&, const Device&)>& call);

    const std::shared_ptr<UPNPMediaRendererDevice> m_device;
    const Options m_options;

    mutable std::mutex m_mutex; // guards the fields below
    QImage m_image;
    std::shared_ptr<QVMedia> m_media;
    bool m_playing = false;
    bool m_seeking = false;
    QString m_transportStatus;
    std::shared_ptr<Preparation> m_preparation;
    // A start time to seek to once the renderer's clock is seen to run.
    std::optional<double> m_pendingStartTime;
    // The duration of the media sent, once an event or a poll told it.
    std::optional<double> m_knownDuration;
    mutable std::shared_ptr<Services> m_services;
    std::weak_ptr<QVPlayerDeviceDelegate> m_delegate;
    // The renderer has left the network: for good, a device found again is a new one.
    bool m_left = false;
    mutable quint64 m_requestsBegun = 0;

    // Main thread only.
    bool m_observingDevice = false;
    // A position poll read PLAYING since the device last started playing: a STOPPED read
    // after it is the end, not the renderer still opening the stream.
    bool m_polledRunning = false;
    // The last AVTransportURI evented since the running preparation began.
    QString m_eventedURI;
    std::shared_ptr<QVTimeInterpolator> m_interpolator;
};
