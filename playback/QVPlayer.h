#pragma once
// A player window as the players controller drives it. Every operation is sent on the
// main thread. Windows are held by std::shared_ptr (their deleter calls deleteLater()).

#include "playback/QVPlayerState.h"

#include "platform/foundation/Error.h"

#include <QList>
#include <QSizeF>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

class QVItem;
class QVMedia;
class QVPlayerDelegate;
class QVPlayerDevice;
class QVSubtitlesStyle;
class QVVideoAdjustments;

class QVPlayer {
public:
    using ErrorCompletion = std::function<void(const std::optional<platform::Error>& error)>;
    // The chosen choice, or a null QVariant when the user cancels.
    using ChooserCompletion = std::function<void(const QVariant& choice)>;

    virtual ~QVPlayer() = default;

    virtual void setSubtitlesDelay(double seconds) = 0;
    virtual void setVideoSize(const QSizeF& size) = 0;
    virtual void updateActiveAudio() = 0;
    virtual void updateActiveSubtitles() = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    // Closes the window, which then reports playerWillClose() and playerDidClose().
    virtual void close() = 0;
    virtual void didFinishPlaying() = 0;
    virtual void setPlayButtonType(QVPlayButtonType type) = 0;
    virtual void setRateControlsHidden(bool hidden) = 0;
    // Nothing clears.
    virtual void setTitle(const std::optional<QString>& title, const std::optional<QString>& subtitle) = 0;
    virtual void setLeftTimeText(const std::optional<QString>& text) = 0;
    virtual void setRightTimeText(const std::optional<QString>& text) = 0;
    virtual void setLeftPlaybackRateText(const std::optional<QString>& text) = 0;
    virtual void setRightPlaybackRateText(const std::optional<QString>& text) = 0;
    // A fraction of the duration, -1 when unknown.
    virtual void setTimeProgressValue(double value) = 0;
    virtual void seekToValue(double value, double time, const ErrorCompletion& completion) = 0;
    // Whether the engine plays at that rate itself; false makes the controller emulate it.
    virtual bool setPlaybackRate(double rate) = 0;
    virtual void setOverlayText(const QString& text) = 0;
    virtual void setCornerText(const std::optional<QString>& text) = 0;
    // Empty: no sleep timer.
    virtual void setSleepTimerText(const QString& text) = 0;
    virtual void showChooserWithItems(const QVariantList& items, const ChooserCompletion& completion) = 0;
    virtual void setNextItemInQueue(const std::shared_ptr<QVItem>& item) = 0;

    virtual std::shared_ptr<QVMedia> media() const = 0;
    // Null detaches.
    virtual void setMedia(const std::shared_ptr<QVMedia>& media) = 0;
    // What its engine tells of the media it has opened (QVPlayerRenderer::openedMediaLength).
    virtual std::optional<double> openedMediaLength() const { return std::nullopt; }
    // The media shown took its probe's answer in place (tracks, subtitles, picture size,
    // duration) and keeps its engine: the player shows what changed and hands the active
    // audio and subtitles to the engine. By default the media is set again (a new engine).
    virtual void mediaDidUpdate() { setMedia(media()); }
    virtual std::shared_ptr<QVVideoAdjustments> videoAdjustments() const = 0;
    virtual void setVideoAdjustments(const std::shared_ptr<QVVideoAdjustments>& adjustments) = 0;
    virtual std::shared_ptr<QVSubtitlesStyle> subtitlesStyle() const = 0;
    virtual void setSubtitlesStyle(const std::shared_ptr<QVSubtitlesStyle>& style) = 0;
    virtual QList<std::shared_ptr<QVPlayerDevice>> availablePlayerDevices() const = 0;
    virtual void setAvailablePlayerDevices(const QList<std::shared_ptr<QVPlayerDevice>>& devices) = 0;
    virtual std::weak_ptr<QVPlayerDelegate> playerDelegate() const = 0;
    virtual void setPlayerDelegate(const std::weak_ptr<QVPlayerDelegate>& delegate) = 0;
};
