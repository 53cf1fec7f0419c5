#pragma once
// A player window that shows nothing and does nothing: fakes that care about a few of the
// players controller's calls derive from it and override only those. Header-only, so the
// command-line programs in bench/ can use it too. Main thread only.

#include "playback/QVPlayer.h"

namespace qvtest {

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
    void seekToValue(double, double, const ErrorCompletion&) override {}
    bool setPlaybackRate(double) override { return true; }
    void setOverlayText(const QString&) override {}
    void setCornerText(const std::optional<QString>&) override {}
    void setSleepTimerText(const QString&) override {}
    void showChooserWithItems(const QVariantList&, const ChooserCompletion&) override {}
    void setNextItemInQueue(const std::shared_ptr<QVItem>&) override {}
    std::shared_ptr<QVMedia> media() const override { return nullptr; }
    void setMedia(const std::shared_ptr<QVMedia>&) override {}
    std::shared_ptr<QVVideoAdjustments> videoAdjustments() const override { return nullptr; }
    void setVideoAdjustments(const std::shared_ptr<QVVideoAdjustments>&) override {}
    std::shared_ptr<QVSubtitlesStyle> subtitlesStyle() const override { return nullptr; }
    void setSubtitlesStyle(const std::shared_ptr<QVSubtitlesStyle>&) override {}
    QList<std::shared_ptr<QVPlayerDevice>> availablePlayerDevices() const override { return {}; }
    void setAvailablePlayerDevices(const QList<std::shared_ptr<QVPlayerDevice>>&) override {}
    std::weak_ptr<QVPlayerDelegate> playerDelegate() const override { return {}; }
    void setPlayerDelegate(const std::weak_ptr<QVPlayerDelegate>&) override {}
};

} // namespace qvtest
