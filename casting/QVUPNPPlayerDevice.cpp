// The renderer device: its state, the transitions that tell the delegate, the dispatch
// helpers, capabilities and volume. Transport is in QVUPNPPlayerDeviceTransport.cpp, events
// and position polls in QVUPNPPlayerDeviceEvents.cpp.

#include "casting/QVUPNPPlayerDevice.h"
#include "casting/QVUPNPPlayerDeviceSupport.h"

#include "playback/QVMedia.h"
#include "playback/QVTimeInterpolator.h"

#include "Netvane/standard/UPNPStandardDevices.h"
#include "platform/dispatch/DispatchQueue.h"

#include <QThread>

#include <cmath>

using namespace Qt::StringLiterals;
using namespace QVUPNPPlayerDeviceSupport;

QVUPNPPlayerDevice::QVUPNPPlayerDevice(std::shared_ptr<UPNPMediaRendererDevice> device)
    : QVUPNPPlayerDevice(std::move(device), Options{}) {}

// Construction only stores its arguments; the services are looked up on first need, in
// reachServices().
QVUPNPPlayerDevice::QVUPNPPlayerDevice(std::shared_ptr<UPNPMediaRendererDevice> device, Options options)
    : m_device(std::move(device)), m_options(options) {}

QVUPNPPlayerDevice::~QVUPNPPlayerDevice() {
    // The services hold their observers weakly, so this device drops out of them by itself.
    // The interpolator's timer belongs to the main thread.
    if (auto interpolator = std::move(m_interpolator)) {
        // The lambda holds its own reference to the interpolator and nothing of this device, which
        // is already gone when the main queue runs it. The interpolator therefore lives until its
        // pause has run.
        if (isMainThread())
            interpolator->pause();
        else
            platform::dispatchAsyncMain([interpolator] { interpolator->pause(); });
    }
}

QString QVUPNPPlayerDevice::name() const {
    // m_device is const and set at construction, so it is read without m_mutex. Without a device
    // the name is empty.
    return m_device ? m_device->friendlyName() : QString();
}

QImage QVUPNPPlayerDevice::image() const {
    std::lock_guard lock(m_mutex);
    return m_image;
}

void QVUPNPPlayerDevice::setImage(const QImage& image) {
    std::lock_guard lock(m_mutex);
    m_image = image;
}

std::weak_ptr<QVPlayerDeviceDelegate> QVUPNPPlayerDevice::playerDelegate() const {
    std::lock_guard lock(m_mutex);
    return m_delegate;
}

void QVUPNPPlayerDevice::setPlayerDelegate(const std::weak_ptr<QVPlayerDeviceDelegate>& delegate) {
    std::lock_guard lock(m_mutex);
    m_delegate = delegate;
}

std::shared_ptr<QVMedia> QVUPNPPlayerDevice::media() const {
    std::lock_guard lock(m_mutex);
    return m_media;
}

bool QVUPNPPlayerDevice::isPlaying() const {
    std::lock_guard lock(m_mutex);
    return m_playing;
}

bool QVUPNPPlayerDevice::isSeeking() const {
    std::lock_guard lock(m_mutex);
    return m_seeking;
}

QString QVUPNPPlayerDevice::transportStatus() const {
    std::lock_guard lock(m_mutex);
    return m_transportStatus;
}

bool QVUPNPPlayerDevice::hasPendingPreparation() const {
    std::lock_guard lock(m_mutex);
    return m_preparation != nullptr;
}

// Created on first use, because shared_from_this() does not work in the constructor. The
// interpolator gets only a weak delegate, so that it and the device do not keep each other alive.
std::shared_ptr<QVTimeInterpolator> QVUPNPPlayerDevice::interpolator() {
    if (!m_interpolator)
        m_interpolator = std::make_shared<QVTimeInterpolator>(std::weak_ptr<QVTimeInterpolatorDelegate>(
            std::static_pointer_cast<QVTimeInterpolatorDelegate>(shared_from_this())));
    return m_interpolator;
}

// Services

std::shared_ptr<QVUPNPPlayerDevice::Services> QVUPNPPlayerDevice::reachServices() const {
    {
        // The mutex is held only to look and, further down, to store. Reaching the services can
        // block, and holding it meanwhile would stall main-thread readers such as isPlaying().
        std::lock_guard lock(m_mutex);
        if (m_services)
            return m_services;
    }
    auto services = std::make_shared<Services>();
    if (m_device) {
        // The order the renderer's services are observed in.
        services->transport = m_device->AVTransportService();
        services->renderingControl = m_device->renderingControlService();
        services->connectionManager = m_device->connectionManagerService();
    }
    // Two workers may get here together, each with its own Services. The first to store wins and
    // the other's is dropped, so both return the same object. A null service is kept as well and
    // is not looked up again.
    std::lock_guard lock(m_mutex);
    if (!m_services)
        m_services = services;
    return m_services;
}

std::shared_ptr<QVUPNPPlayerDevice::Services> QVUPNPPlayerDevice::reachedServices() const {
    std::lock_guard lock(m_mutex);
    return m_services;
}

std::shared_ptr<UPNPAVTransportService> QVUPNPPlayerDevice::transport() const {
    return reachServices()->transport;
}

std::shared_ptr<UPNPRenderingControlService> QVUPNPPlayerDevice::renderingControl() const {
    return reachServices()->renderingControl;
}

// Requests

bool QVUPNPPlayerDevice::request(const std::function<bool()>& call, std::optional<platform::Error>* error) const {
    {
        // The check and the count share one lock with the write of m_left in deviceDidDisappear():
        // a request is either counted before the renderer left or refused, and a refused one is
        // not counted.
        std::lock_guard lock(m_mutex);
        if (!m_left) {
            ++m_requestsBegun;
        } else {
            if (error)
                *error = deviceUnavailableError();
            return false;
        }
    }
    // Called with the mutex released: the call blocks for the renderer's answer, and it may take
    // m_mutex itself, as the one in setVolume() does through volumeRange(). std::mutex is not
    // recursive, so holding it here would deadlock.
    return call();
}

quint64 QVUPNPPlayerDevice::requestsBegun() const {
    std::lock_guard lock(m_mutex);
    return m_requestsBegun;
}

// Dispatch

void QVUPNPPlayerDevice::performBlock(std::function<void()> block) const {
    if (block)
        platform::DispatchQueue::global(platform::DispatchPriority::High)->async(std::move(block));
}

void QVUPNPPlayerDevice::performBlockInBackground(std::function<void()> block, std::function<void()> completion) const {
    performBlock([block = std::move(block), completion = std::move(completion)] {
        if (block)
            block();
        // Queued only after the block has returned, and also when the block is empty.
        if (completion)
            platform::dispatchAsyncMain(completion);
    });
}

// Always queued, even from the main thread, so a completion does not run inside the operation that
// was asked. The lambda copies both arguments, since the caller's references may be gone by then.
void QVUPNPPlayerDevice::callCompletion(const ErrorCompletion& completion, const std::optional<platform::Error>& error) {
    if (completion)
        platform::dispatchAsyncMain([completion, error] { completion(error); });
}

void QVUPNPPlayerDevice::runOnMainAndWait(const std::function<void()>& block) {
    // Waiting on the main queue from the main thread would deadlock, hence the call in place. For
    // the same reason a worker must not hold m_mutex here if the block takes it.
    if (isMainThread())
        block();
    else
        platform::DispatchQueue::main()->sync(block);
}

// Transitions

void QVUPNPPlayerDevice::willStartPlaying() {
    // This must come first, on the worker: startObservingDevice() uses only services already
    // reached and returns without observing when there are none.
    reachServices();
    auto self = shared_from_this();
    runOnMainAndWait([self] { self->startObservingDevice(); });
}

void QVUPNPPlayerDevice::startObservingDevice() {
    if (m_observingDevice)
        return;
    const auto services = reachedServices();
    if (!services)
        return;
    // Marked only once there are services to observe, so that a call made too early can be
    // repeated.
    m_observingDevice = true;
    const std::shared_ptr<UPNPServiceObserver> observer = shared_from_this();
    for (const auto& service : services->all())
        service->addObserver(observer);
}

void QVUPNPPlayerDevice::stopObservingDevice() {
    if (!m_observingDevice)
        return;
    m_observingDevice = false;
    const std::shared_ptr<UPNPServiceObserver> observer = shared_from_this();
    if (const auto services = reachedServices()) {
        for (const auto& service : services->all())
            service->removeObserver(observer);
    }
}

void QVUPNPPlayerDevice::didStartPlaying() {
    {
        // The lock ends before the delegate is told, because the delegate may call isPlaying() or
        // media(), which take it again.
        std::lock_guard lock(m_mutex);
        m_playing = true;
    }
    interpolator()->resume();
    tellDelegate([](QVPlayerDeviceDelegate& delegate, const Device& device) { delegate.playerDeviceDidPlay(device); });
}

// Unlike didStartPlaying(), this tells the delegate nothing. The event handler does so itself when
// playback was on, and dropMedia() reuses these steps for a stop.
void QVUPNPPlayerDevice::didPausePlaying() {
    {
        std::lock_guard lock(m_mutex);
        m_playing = false;
        // A start time left by an earlier resume must not cause a seek after this pause.
        m_pendingStartTime.reset();
    }
    m_polledRunning = false;
    // The member is tested directly, since interpolator() would create one just to pause it.
    if (m_interpolator) {
        m_interpolator->pause();
        m_interpolator->invalidateTime();
    }
    stopObservingDevice();
}

void QVUPNPPlayerDevice::dropMedia() {
    // Runs before the lock is taken, as it locks m_mutex itself.
    didPausePlaying();
    std::lock_guard lock(m_mutex);
    m_media = nullptr;
    m_knownDuration.reset();
}

void QVUPNPPlayerDevice::didStopPlayingWithError(const std::optional<platform::Error>& error) {
    // Done first, so that a delegate asking in its callback finds no media and isPlaying() false.
    dropMedia();
    tellDelegate([error](QVPlayerDeviceDelegate& delegate, const Device& device) {
        delegate.playerDeviceDidStop(device, error);
    });
}

// The media goes before anyone hears of it, so that no Stop is sent to a renderer that left.
void QVUPNPPlayerDevice::deviceDidDisappear() {
    {
        std::lock_guard lock(m_mutex);
        m_left = true;
    }
    // Read before dropMedia() clears it; the choice below depends on it.
    const bool hadMedia = media() != nullptr;
    endPreparationWait();
    dropMedia();
    const platform::Error error = deviceUnavailableError();
    // The loss is reported once: to the pending preparation's completion if there is one,
    // otherwise to the delegate if media was held, otherwise to nobody.
    if (!settlePreparation(error) && hadMedia) {
        tellDelegate([error](QVPlayerDeviceDelegate& delegate, const Device& device) {
            delegate.playerDeviceDidStop(device, error);
        });
    }
}

void QVUPNPPlayerDevice::tellDelegate(const std::function<void(QVPlayerDeviceDelegate&, const Device&)>& call) {
    // The locked pointer keeps the delegate alive during the call, and m_mutex is already released
    // by then.
    if (const auto delegate = playerDelegate().lock())
        call(*delegate, shared_from_this());
}

// Capabilities and volume

bool QVUPNPPlayerDevice::canSeek() const {
    const auto service = transport();
    return service &&
           service->argumentWithNameFromActionAllowsValue(u"Unit"_s, u"Seek"_s, u"REL_TIME"_s);
}

bool QVUPNPPlayerDevice::canAdjustVolume() const {
    const auto service = renderingControl();
    return service && service->implementsActionWithName(u"GetVolume"_s) &&
           service->implementsActionWithName(u"SetVolume"_s);
}

QVUPNPPlayerDevice::VolumeRange QVUPNPPlayerDevice::volumeRange() const {
    VolumeRange range;
    const auto service = renderingControl();
    const auto variable = service ? service->stateVariableWithName(u"Volume"_s) : nullptr;
    // Without a service, a Volume variable or a numeric range, the default stands: location 0,
    // length 100.
    if (!variable || variable->kind() != UPNPStateVariable::AllowedValueRange)
        return range;
    const float minimum = variable->mininumValue();
    const float maximum = variable->maximumValue();
    range.location = truncatedUnsigned(minimum);
    // A range of 10 to 60 gives location 10 and length 50. The comparison keeps a negative
    // difference from being made unsigned: a maximum at or below the minimum gives length 0.
    range.length = maximum > minimum ? truncatedUnsigned(maximum - minimum) : 0;
    return range;
}

void QVUPNPPlayerDevice::capabilitiesWithCompletion(
    const std::function<void(quint64, const std::optional<platform::Error>&)>& completion) {
    auto self = shared_from_this();
    performBlock([self, completion] {
        // With both capabilities the result is 1 | 2 = 3. A missing service only leaves its bit
        // out; the completion gets no error for it.
        quint64 capabilities = 0;
        if (self->canSeek())
            capabilities |= QVPlayerDeviceCapabilitySeek;
        if (self->canAdjustVolume())
            capabilities |= QVPlayerDeviceCapabilityVolume;
        if (completion)
            platform::dispatchAsyncMain([completion, capabilities] { completion(capabilities, std::nullopt); });
    });
}

void QVUPNPPlayerDevice::volumeWithCompletion(
    const std::function<void(float, const std::optional<platform::Error>&)>& completion) {
    auto self = shared_from_this();
    performBlock([self, completion] {
        std::optional<platform::Error> error;
        quint16 current = 0;
        // Stays 0 when the service is missing or the request fails, so a 0 means silence only when
        // the error is empty.
        float volume = 0;
        const auto service = self->renderingControl();
        if (!service)
            error = missingServiceError(self->name());
        else if (self->request([&] { return service->volumeWithInstanceID(0, u"Master"_s, &current, &error); }, &error))
            volume = volumeFromRenderer(current, self->volumeRange());
        if (completion)
            platform::dispatchAsyncMain([completion, volume, error] { completion(volume, error); });
    });
}

void QVUPNPPlayerDevice::setVolume(float volume, const ErrorCompletion& completion) {
    auto self = shared_from_this();
    performBlock([self, volume, completion] {
        std::optional<platform::Error> error;
        const auto service = self->renderingControl();
        if (!service)
            error = missingServiceError(self->name());
        else
            self->request(
                [&] {
                    // The range is read inside the call, so it is not looked up for a renderer
                    // that has left. Capturing locals by reference works because request() runs
                    // the call before it returns.
                    return service->setVolumeWithInstanceID(0, u"Master"_s,
                                                            volumeForRenderer(volume, self->volumeRange()), &error);
                },
                &error);
        // The result of request() is not used: a refusal reaches the completion through `error`.
        callCompletion(completion, error);
    });
}
