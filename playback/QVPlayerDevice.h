/*
 * Defines the two sides of remote playback as abstract classes. Commands go to QVPlayerDevice and
 * each answers through its own completion, while QVPlayerDeviceDelegate receives what the device
 * reports afterwards. Every report names its device, so one delegate can serve several.
 */
#pragma once
// A remote playback device (a UPnP renderer) as the players controller drives it, and
// what it reports back. Completions and reports come on the main thread.

#include "playback/QVDevice.h"

#include "platform/foundation/Error.h"

#include <functional>
#include <memory>
#include <optional>

class QVMedia;
// Declared ahead because the device's signatures name the delegate, whose definition comes after
// it.
class QVPlayerDeviceDelegate;

class QVPlayerDevice : public QVDevice {
public:
    using ErrorCompletion = std::function<void(const std::optional<platform::Error>& error)>;

    virtual void capabilitiesWithCompletion(
        const std::function<void(quint64 capabilities, const std::optional<platform::Error>& error)>& completion) = 0;
    // This is the one command that carries the media; startPlayingAtPlaybackTime() passes only a
    // position, so the device must already know what to play.
    virtual void prepareToPlayWithMedia(const std::shared_ptr<QVMedia>& media, const ErrorCompletion& completion) = 0;
    virtual void startPlayingAtPlaybackTime(double seconds, const ErrorCompletion& completion) = 0;
    virtual void resumeWithCompletion(const ErrorCompletion& completion) = 0;
    virtual void pauseWithCompletion(const ErrorCompletion& completion) = 0;
    // The position is in seconds, not a fraction of the duration as in
    // QVPlayer::setTimeProgressValue().
    virtual void seekToTime(double seconds, const ErrorCompletion& completion) = 0;
    virtual void stopWithCompletion(const ErrorCompletion& completion) = 0;
    virtual void volumeWithCompletion(
        const std::function<void(float volume, const std::optional<platform::Error>& error)>& completion) = 0;
    virtual void setVolume(float volume, const ErrorCompletion& completion) = 0;
    // The delegate is handed over weakly, so it must be locked and checked before use, and its
    // owner has to keep it alive.
    virtual std::weak_ptr<QVPlayerDeviceDelegate> playerDelegate() const = 0;
    virtual void setPlayerDelegate(const std::weak_ptr<QVPlayerDeviceDelegate>& delegate) = 0;
};

class QVPlayerDeviceDelegate {
public:
    using Device = std::shared_ptr<QVPlayerDevice>;

    virtual ~QVPlayerDeviceDelegate() = default;

    virtual void playerDeviceDidPlay(const Device& device) = 0;
    virtual void playerDeviceDidPause(const Device& device) = 0;
    // This is the only report with an error, which lets a receiver tell a failed stop from a plain
    // one.
    virtual void playerDeviceDidStop(const Device& device, const std::optional<platform::Error>& error) = 0;
    virtual void playerDeviceDidUpdateDuration(const Device& device, double duration) = 0;
    virtual void playerDeviceDidUpdateCurrentTime(const Device& device, double time) = 0;
    virtual void playerDeviceDidChangeVolume(const Device& device, float volume) = 0;
    virtual void playerDeviceDidReceiveMessage(const Device& device, const QString& message) = 0;
};
