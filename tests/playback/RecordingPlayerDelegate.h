#pragma once
// A player delegate that records what engines report, for the playback tests.
// Main thread only.

#include "playback/QVPlayerDelegate.h"

#include <QList>
#include <QSizeF>

#include <optional>

class RecordingPlayerDelegate : public QVPlayerDelegate {
public:
    QList<QVPlayerState> states;
    QList<double> times;
    QList<QSizeF> sizes;
    QList<std::optional<platform::Error>> failures;
    QList<platform::Error> subtitleFailures;

    void playerDidChangeState(const Player&, QVPlayerState state) override { states.append(state); }
    void playerDidFailWithError(const Player&, const std::optional<platform::Error>& error) override {
        failures.append(error);
    }
    void playerDidFailToLoadSubtitlesWithError(const Player&, const platform::Error& error) override {
        subtitleFailures.append(error);
    }
    void playerDidUpdateVideoSize(const Player&, const QSizeF& size) override { sizes.append(size); }
    void playerDidUpdateTime(const Player&, double time) override { times.append(time); }

    void playerDidTogglePlaybackState(const Player&) override {}
    void playerDidToggleRightTimeDisplayMode(const Player&) override {}
    void playerDidIncreasePlaybackRate(const Player&) override {}
    void playerDidDecreasePlaybackRate(const Player&) override {}
    void playerDidBeginSeeking(const Player&) override {}
    void playerDidEndSeeking(const Player&) override {}
    void playerDidSeekToValue(const Player&, double) override {}
    void playerDidJumpBySeconds(const Player&, double) override {}
    void playerDidUpdateDuration(const Player&, double) override {}
    void playerDidIncreaseSubtitlesDelay(const Player&) override {}
    void playerDidDecreaseSubtitlesDelay(const Player&) override {}
    void playerDidChangeVolumeToValue(const Player&, double) override {}
    void playerDidSelectTrack(const Player&, const std::shared_ptr<QVTrackProtocol>&) override {}
    void playerDidSelectItem(const Player&, const std::shared_ptr<QVItem>&) override {}
    void playerWillClose(const Player&) override {}
    void playerDidClose(const Player&) override {}
    void playerDidSelectDevice(const Player&, const std::shared_ptr<QVDevice>&) override {}
};
