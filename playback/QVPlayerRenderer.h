#pragma once
// A playback engine as the player window holds it. Main thread only. An engine shows
// its picture either in a painted layer() or in a view() of its own, which it owns
// and the window only parents; the other answers null.

#include "platform/foundation/Error.h"

#include <functional>
#include <memory>
#include <optional>

class QWidget;
class QVMedia;
class QVPlayer;
class QVPlayerDelegate;
class QVRenderLayer;
class QVSubtitles;
class QVSubtitlesStyle;
class QVVideoAdjustments;

class QVPlayerRenderer {
public:
    using ErrorCompletion = std::function<void(const std::optional<platform::Error>& error)>;

    virtual ~QVPlayerRenderer() = default;

    virtual void play() = 0;
    virtual void pause() = 0;
    virtual bool canPlayAtRate(float rate) const = 0;
    virtual void seekToTime(double seconds, const ErrorCompletion& completion) = 0;
    virtual void updateActiveAudio() = 0;
    virtual void loadSubtitles(const std::shared_ptr<QVSubtitles>& subtitles) = 0;

    virtual std::shared_ptr<QVMedia> media() const = 0;
    virtual void setMedia(const std::shared_ptr<QVMedia>& media) = 0;
    // Once the engine has opened its media (it knows its length, or has a picture of it):
    // the length in seconds, 0 when only a picture is known. Nothing before, or when the
    // engine cannot tell.
    virtual std::optional<double> openedMediaLength() const { return std::nullopt; }
    virtual std::shared_ptr<QVVideoAdjustments> videoAdjustments() const = 0;
    virtual void setVideoAdjustments(const std::shared_ptr<QVVideoAdjustments>& adjustments) = 0;
    virtual std::shared_ptr<QVSubtitlesStyle> subtitlesStyle() const = 0;
    virtual void setSubtitlesStyle(const std::shared_ptr<QVSubtitlesStyle>& style) = 0;
    virtual bool isSeeking() const = 0;
    virtual void setSeeking(bool seeking) = 0;
    virtual float rate() const = 0;
    virtual void setRate(float rate) = 0;
    virtual float volume() const = 0;
    virtual void setVolume(float volume) = 0;
    virtual bool isMuted() const = 0;
    virtual void setMuted(bool muted) = 0;
    virtual double subtitlesDelay() const = 0;
    virtual void setSubtitlesDelay(double seconds) = 0;
    virtual double backingScaleFactor() const = 0;
    virtual void setBackingScaleFactor(double factor) = 0;
    virtual std::weak_ptr<QVPlayer> playerInstance() const = 0;
    virtual void setPlayerInstance(const std::weak_ptr<QVPlayer>& player) = 0;
    virtual std::weak_ptr<QVPlayerDelegate> delegate() const = 0;
    virtual void setDelegate(const std::weak_ptr<QVPlayerDelegate>& delegate) = 0;

    virtual QVRenderLayer* layer() const { return nullptr; }
    virtual QWidget* view() const { return nullptr; }
};
