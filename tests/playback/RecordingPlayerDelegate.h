/*
 * Appends a player's reports to public lists that a test reads back in order of arrival. Each
 * recorded kind of report has its own list, so the order between different kinds is not kept.
 */
#pragma once
// A player delegate that records what engines report, for the playback tests.
// Main thread only.

#include "tests/support/SilentPlayer.h"

#include <QList>
#include <QSizeF>

#include <optional>

class RecordingPlayerDelegate : public qvtest::SilentPlayerDelegate {
public:
    QList<QVPlayerState> states;
    QList<double> times;
    QList<QSizeF> sizes;
    // A failure reported without an error is appended as nullopt, so the length of the list still
    // counts the failures.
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

    void playerDidSelectDevice(const Player&, const std::shared_ptr<QVDevice>&) override {}
};
