// Remote playback devices: the list offered to players, handing a session to a device
// and back, and the device's reports.

#include "playback/QVPlayersController.h"

#include "playback/QVPlayerInfo.h"
#include "playback/QVPlayersControllerSupport.h"

#include "core/QVLog.h"
#include "platform/dispatch/DispatchQueue.h"

#include <typeinfo>
#include <utility>

using namespace QVPlayersControllerSupport;

// Hands a playing session from its window to a remote device and back, and applies the device's
// reports to the window. Choosing a device first takes the session off its current one; the
// completion of that stop then starts the new device or resumes the window. The session record's
// activePlayerDevice ties this together: reports find their session through it, and late answers
// compare against it to see whether they still count. Sessions that are leaving are stopped
// separately and kept in m_sessionsStoppingDevices, and the waiting completions run once that list
// is empty.
void QVPlayersController::updatePlayerDevices(const DeviceList& devices) {
    m_playerDevices = devices;
    for (const auto& [key, info] : m_playerInfos) {
        if (info->player)
            info->player->setAvailablePlayerDevices(m_playerDevices);
    }
    // Windows still waiting for an asynchronous file have no session record yet, so the loop above
    // misses them.
    for (const auto& [key, pending] : m_pendingPlayers)
        pending.first->setAvailablePlayerDevices(m_playerDevices);
}

QVPlayersController::InfoPtr QVPlayersController::infoWithPlayerDevice(const DevicePtr& device) const {
    for (const auto& [key, info] : m_playerInfos) {
        // Sessions playing in their own window have a null activePlayerDevice; without the check
        // on device, a null argument would match the first of them.
        if (device && info->activePlayerDevice == device)
            return info;
    }
    return nullptr;
}

void QVPlayersController::playerDidSelectDevice(const PlayerPtr& player, const std::shared_ptr<QVDevice>& device) {
    if (auto playerDevice = std::dynamic_pointer_cast<QVPlayerDevice>(device)) {
        playerDidSelectPlayerDevice(player, playerDevice);
        return;
    }
    QVInfoLog(QString::fromUtf16(LogTag), QStringLiteral("Unknown device type %1 = %2"),
              QString::fromLatin1(device ? typeid(*device).name() : "(null)"), static_cast<const void*>(device.get()));
}

// A null device means playback returns to the window. In both cases the old device is removed
// first, so the new choice takes effect only once that device has answered the stop, or at once if
// there was none.
void QVPlayersController::playerDidSelectPlayerDevice(const PlayerPtr& player, const DevicePtr& device) {
    const auto info = infoWithPlayer(player);
    if (!info)
        return;
    std::weak_ptr<QVPlayersController> weakSelf = weak_from_this();
    removePlayerDeviceWithInfo(info, [weakSelf, info, device] {
        auto self = weakSelf.lock();
        // The stop may take a while to be answered, so the window is looked up again in the record
        // rather than kept from the call.
        const PlayerPtr player = info->player;
        if (!self || !player)
            return;
        if (!device)
            self->resumePlaybackInPlayerWithInfo(info);
        else
            self->playWithDevice(info, player, device);
    });
}

void QVPlayersController::playWithDevice(const InfoPtr& info, const PlayerPtr& player, const DevicePtr& device) {
    player->pause();
    // Set before the device is asked for anything, because reports and both completions below
    // recognise the session by this field. The playing flag stays false until the device reports
    // that it plays.
    info->activePlayerDevice = device;
    info->activeDeviceIsPlaying = false;
    device->setPlayerDelegate(std::weak_ptr<QVPlayerDeviceDelegate>(shared_from_this()));
    std::weak_ptr<QVPlayersController> weakSelf = weak_from_this();
    // Shared by the prepare and start steps. A failure from a device the session has since left is
    // dropped, so it can neither show an error nor remove the device chosen after it.
    auto failed = [weakSelf, info, device](const platform::Error& error) {
        auto self = weakSelf.lock();
        if (!self || info->activePlayerDevice != device)
            return;
        self->showDeviceError(error, info, device);
        self->removePlayerDeviceWithInfo(info);
    };
    device->prepareToPlayWithMedia(info->media, [info, device, failed](const std::optional<platform::Error>& error) {
        if (error) {
            failed(*error);
            return;
        }
        // Another device may have been chosen while this one prepared; starting it now would leave
        // two devices playing.
        if (info->activePlayerDevice != device)
            return;
        // The position is read here, after preparing, so the device starts from the record's
        // latest time and not from the one at the moment of choice.
        device->startPlayingAtPlaybackTime(info->currentTime, [failed](const std::optional<platform::Error>& error) {
            if (error)
                failed(*error);
        });
    });
}

// Runs the completion immediately when no device is active, otherwise when the device answers. An
// error from the stop is ignored: the session is taken off the device either way.
void QVPlayersController::removePlayerDeviceWithInfo(const InfoPtr& info, const std::function<void()>& completion) {
    const DevicePtr device = info->activePlayerDevice;
    if (!device) {
        completion();
        return;
    }
    // A device reports the stop asked for here as a stop, which would hand playback back
    // a second time (and could undo a cast that follows this removal): it is no longer heard.
    device->setPlayerDelegate({});
    // The device keeps this completion until it answers: a strong reference to itself here
    // would keep a device that never answers alive for good.
    std::weak_ptr<QVPlayerDevice> weakDevice = device;
    device->stopWithCompletion([info, weakDevice, completion](const std::optional<platform::Error>&) {
        if (const DevicePtr device = weakDevice.lock()) {
            device->setPlayerDelegate({});
            // Only the device that was stopped is cleared; if the session has moved to another one
            // meanwhile, that one stays active.
            if (info->activePlayerDevice == device) {
                info->activePlayerDevice = nullptr;
                info->activeDeviceIsPlaying = false;
            }
        }
        completion();
    });
}

// Removal that ends with playback resuming in the window, used when a device fails.
void QVPlayersController::removePlayerDeviceWithInfo(const InfoPtr& info) {
    std::weak_ptr<QVPlayersController> weakSelf = weak_from_this();
    removePlayerDeviceWithInfo(info, [weakSelf, info] {
        if (auto self = weakSelf.lock())
            self->resumePlaybackInPlayerWithInfo(info);
    });
}

// A device left playing a session whose window has gone (closed, replaced by another
// session, or the program quitting) would play on with nothing left in the program to stop
// it: it is stopped and detached, and the session does not come back to a window. The
// position was saved from the device's last time before.
void QVPlayersController::stopDeviceOfLeavingSession(const InfoPtr& info) {
    // A session already in the list is waiting for its stop, so a second call does not ask the
    // device again.
    if (!info->activePlayerDevice || m_sessionsStoppingDevices.contains(info))
        return;
    // Listed before the stop is requested: a device that answers at once runs the completion
    // inside the call, and that completion must find the session to take it out.
    m_sessionsStoppingDevices.append(info);
    std::weak_ptr<QVPlayersController> weakSelf = weak_from_this();
    removePlayerDeviceWithInfo(info, [weakSelf, info] {
        if (auto self = weakSelf.lock())
            self->deviceOfLeavingSessionStopped(info);
    });
}

// Stops waiting for devices that have not answered. The waiting completions are dropped without
// being run, and an answer arriving later finds both lists empty and changes nothing.
void QVPlayersController::abandonDevicesStillStopping() {
    for (const auto& info : std::exchange(m_sessionsStoppingDevices, {})) {
        info->activePlayerDevice = nullptr;
        info->activeDeviceIsPlaying = false;
    }
    m_devicesStoppedCompletions.clear();
}

void QVPlayersController::deviceOfLeavingSessionStopped(const InfoPtr& info) {
    m_sessionsStoppingDevices.removeAll(info);
    // With sessions A and B stopping, A's answer leaves B in the list and returns here; B's answer
    // empties it and runs the completions.
    if (!m_sessionsStoppingDevices.isEmpty())
        return;
    // The list is taken out first, so a completion that adds a new one does not alter the list
    // being walked.
    const auto waiting = std::exchange(m_devicesStoppedCompletions, {});
    for (const auto& completion : waiting)
        completion();
}

void QVPlayersController::resumePlaybackInPlayerWithInfo(const InfoPtr& info) {
    const PlayerPtr player = info->player;
    if (!player)
        return;
    std::weak_ptr<QVPlayer> weakPlayer = player;
    const auto delay = m_c.intervals.resumeAfterDeviceSeek;
    // Playback resumes whether or not the seek succeeded, after the configured delay. Only a weak
    // reference is held, so a window gone by then is not started.
    player->seekToValue(info->currentValue(), info->currentTime, [weakPlayer, delay](const std::optional<platform::Error>&) {
        platform::DispatchQueue::main()->after(std::chrono::duration_cast<std::chrono::nanoseconds>(delay), [weakPlayer] {
            if (auto player = weakPlayer.lock())
                player->play();
        });
    });
}

void QVPlayersController::toggleDevicePlayback(const InfoPtr& info) {
    const DevicePtr device = info->activePlayerDevice;
    std::weak_ptr<QVPlayersController> weakSelf = weak_from_this();
    // Taken when the request is made, so the answer is applied to what was asked even if a report
    // changes the flag in between.
    const bool pausing = info->activeDeviceIsPlaying;
    auto done = [weakSelf, info, device, pausing](const std::optional<platform::Error>& error) {
        auto self = weakSelf.lock();
        if (!self)
            return;
        if (error) {
            self->showDeviceError(*error, info, device);
            return;
        }
        // The flag and button change only on success; after an error they keep showing the
        // previous state.
        info->activeDeviceIsPlaying = !pausing;
        if (info->player)
            info->player->setPlayButtonType(pausing ? QVPlayButtonTypePlay : QVPlayButtonTypePause);
    };
    if (pausing)
        device->pauseWithCompletion(done);
    else
        device->resumeWithCompletion(done);
}

void QVPlayersController::showDeviceError(const platform::Error& error, const InfoPtr& info, const DevicePtr& device) {
    showDeviceError(error, QStringLiteral("Error playing on %@: %@"), info, device);
}

void QVPlayersController::showDeviceError(const platform::Error& error, const QString& formatText, const InfoPtr& info,
                                          const DevicePtr& device) {
    // The device is passed in by callers because the session may no longer have an active one when
    // the text is built.
    const DevicePtr named = device ? device : info->activePlayerDevice;
    QString description = error.localizedDescription();
    // Without a localized text the domain and code stand in: domain "Net" with code 7 gives "Net
    // 7".
    if (description.isEmpty())
        description = QStringLiteral("%1 %2").arg(error.domain()).arg(error.code());
    if (info->player)
        showCornerText(format(formatText, {named ? named->name() : QString(), description}), info->player,
                       m_c.intervals.nonFatalErrorText);
}

// A report from a device that is not active in any session finds no record and is ignored, here
// and in the reports below.
void QVPlayersController::playerDeviceDidPlay(const DevicePtr& device) {
    if (const auto info = infoWithPlayerDevice(device)) {
        info->activeDeviceIsPlaying = true;
        if (info->player)
            info->player->setPlayButtonType(QVPlayButtonTypePause);
    }
}

void QVPlayersController::playerDeviceDidPause(const DevicePtr& device) {
    if (const auto info = infoWithPlayerDevice(device)) {
        info->activeDeviceIsPlaying = false;
        if (info->player)
            info->player->setPlayButtonType(QVPlayButtonTypePlay);
    }
}

void QVPlayersController::playerDeviceDidStop(const DevicePtr& device, const std::optional<platform::Error>& error) {
    const auto info = infoWithPlayerDevice(device);
    if (!info)
        return;
    info->activeDeviceIsPlaying = false;
    // Shown before the handover, while the device is still the session's active one.
    if (error)
        showDeviceError(*error, info, device);
    // This stop came from the device and not from a request here, so it is treated as the choice
    // of no device: the record is cleared and the window resumes.
    if (info->player)
        playerDidSelectPlayerDevice(info->player, nullptr);
}

void QVPlayersController::playerDeviceDidUpdateDuration(const DevicePtr& device, double duration) {
    if (const auto info = infoWithPlayerDevice(device))
        updateDurationWithInfo(info, duration);
}

void QVPlayersController::playerDeviceDidUpdateCurrentTime(const DevicePtr& device, double time) {
    if (const auto info = infoWithPlayerDevice(device))
        updateCurrentTimeWithInfo(info, time);
}

void QVPlayersController::playerDeviceDidChangeVolume(const DevicePtr&, float) {}

void QVPlayersController::playerDeviceDidReceiveMessage(const DevicePtr& device, const QString& message) {
    if (const auto info = infoWithPlayerDevice(device); info && info->player)
        showCornerText(message, info->player, m_c.intervals.nonFatalErrorText);
}
