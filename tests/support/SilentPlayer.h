/*
 * Implements the player and player delegate interfaces with empty bodies, so that a derived fake
 * writes just the overrides its test needs. Nothing is stored: a setter drops its argument, and
 * the matching getter returns null or an empty value whatever was set before. Completions passed
 * in are dropped as well, so code that waits for one needs a fake that overrides the call. The two
 * classes are independent, and neither reports to the other.
 */
#pragma once
// A player window that shows nothing and does nothing, and a player delegate that ignores
// every report: fakes that care about a few calls derive from them and override only those.
// Header-only, so the command-line programs in bench/ can use them too. Main thread only.

#include "playback/QVPlayer.h"
#include "playback/QVPlayerDelegate.h"

namespace qvtest {

// Has no fields of its own, so a derived fake that overrides a setter to record a value has to
// override the getter too if the value is to be read back.
class SilentPlayer : public QVPlayer {
public:
    void setSubtitlesDelay(double) override {}
    void setVideoSize(const QSizeF&) override {}
    void updateActiveAudio() override {}
    void updateActiveSubtitles() override {}
    void play() override {}
    void pause() override {}
    void close() override {}
    void didFinishPlaying() override {}
    void setPlayButtonType(QVPlayButtonType) override {}
    void setRateControlsHidden(bool) override {}
    void setTitle(const std::optional<QString>&, const std::optional<QString>&) override {}
    void setLeftTimeText(const std::optional<QString>&) override {}
    void setRightTimeText(const std::optional<QString>&) override {}
    void setLeftPlaybackRateText(const std::optional<QString>&) override {}
    void setRightPlaybackRateText(const std::optional<QString>&) override {}
    void setTimeProgressValue(double) override {}
    // The completion is not called: a caller that goes on with its work after the seek stays
    // waiting.
    void seekToValue(double, double, const ErrorCompletion&) override {}
    // Reports every rate as accepted, 0 and negative ones included.
    bool setPlaybackRate(double) override { return true; }
    void setOverlayText(const QString&) override {}
    void setCornerText(const std::optional<QString>&) override {}
    void setSleepTimerText(const QString&) override {}
    // The completion is not called, as if the chooser stayed open with nothing picked.
    void showChooserWithItems(const QVariantList&, const ChooserCompletion&) override {}
    void setNextItemInQueue(const std::shared_ptr<QVItem>&) override {}
    // Null even right after setMedia().
    std::shared_ptr<QVMedia> media() const override { return nullptr; }
    void setMedia(const std::shared_ptr<QVMedia>&) override {}
    std::shared_ptr<QVVideoAdjustments> videoAdjustments() const override { return nullptr; }
    void setVideoAdjustments(const std::shared_ptr<QVVideoAdjustments>&) override {}
    std::shared_ptr<QVSubtitlesStyle> subtitlesStyle() const override { return nullptr; }
    void setSubtitlesStyle(const std::shared_ptr<QVSubtitlesStyle>&) override {}
    QList<std::shared_ptr<QVPlayerDevice>> availablePlayerDevices() const override { return {}; }
    void setAvailablePlayerDevices(const QList<std::shared_ptr<QVPlayerDevice>>&) override {}
    // An empty weak pointer, whose lock() gives null, even after setPlayerDelegate().
    std::weak_ptr<QVPlayerDelegate> playerDelegate() const override { return {}; }
    void setPlayerDelegate(const std::weak_ptr<QVPlayerDelegate>&) override {}
};

// No report calls back into the Player it is given, so a fake can count one kind of report without
// side effects from the others.
class SilentPlayerDelegate : public QVPlayerDelegate {
public:
    void playerDidChangeState(const Player&, QVPlayerState) override {}
    void playerDidFailWithError(const Player&, const std::optional<platform::Error>&) override {}
    void playerDidFailToLoadSubtitlesWithError(const Player&, const platform::Error&) override {}
    void playerDidTogglePlaybackState(const Player&) override {}
    void playerDidToggleRightTimeDisplayMode(const Player&) override {}
    void playerDidIncreasePlaybackRate(const Player&) override {}
    void playerDidDecreasePlaybackRate(const Player&) override {}
    void playerDidUpdateVideoSize(const Player&, const QSizeF&) override {}
    void playerDidBeginSeeking(const Player&) override {}
    void playerDidEndSeeking(const Player&) override {}
    void playerDidSeekToValue(const Player&, double) override {}
    void playerDidJumpBySeconds(const Player&, double) override {}
    void playerDidUpdateDuration(const Player&, double) override {}
    void playerDidUpdateTime(const Player&, double) override {}
    void playerDidIncreaseSubtitlesDelay(const Player&) override {}
    void playerDidDecreaseSubtitlesDelay(const Player&) override {}
    void playerDidChangeVolumeToValue(const Player&, double) override {}
    void playerDidSelectTrack(const Player&, const std::shared_ptr<QVTrackProtocol>&) override {}
    void playerDidSelectItem(const Player&, const std::shared_ptr<QVItem>&) override {}
    void playerWillClose(const Player&) override {}
    void playerDidClose(const Player&) override {}
    void playerDidSelectDevice(const Player&, const std::shared_ptr<QVDevice>&) override {}
};

} // namespace qvtest
