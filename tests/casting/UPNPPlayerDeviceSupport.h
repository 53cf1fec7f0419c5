/*
 * Records what a renderer device reports so that a test can check it afterwards. The device calls
 * RecordingDelegate for playback changes and the callback from Completion for the outcome of one
 * request, while the test runs the event loop until the fields hold what it waits for. castMedia
 * builds the input of such a request. Nothing here is locked, so the device and the test have to
 * share one thread.
 */
#pragma once
// What the renderer device's tests share: a delegate that records what it hears, a
// completion recorder and media to cast. Main thread only.

#include "casting/QVUPNPPlayerDevice.h"

#include "playback/QVMedia.h"
#include "subtitles/QVSubtitles.h"

#include <QStringList>

namespace castingtest {

struct RecordingDelegate : QVPlayerDeviceDelegate {
    QStringList calls; // "play", "stop:-" or "stop:<description>", "duration:<s>"
    // Kept out of calls, so that the ticks of a running clock do not disturb comparisons of the
    // whole list.
    QList<double> times;
    QList<double> durations;
    std::optional<std::chrono::steady_clock::time_point> firstPlay, firstStop;

    void playerDeviceDidPlay(const Device&) override {
        calls.append(QStringLiteral("play"));
        if (!firstPlay)
            firstPlay = std::chrono::steady_clock::now();
    }
    void playerDeviceDidPause(const Device&) override { calls.append(QStringLiteral("pause")); }
    void playerDeviceDidStop(const Device&, const std::optional<platform::Error>& error) override {
        calls.append(QStringLiteral("stop:") + (error ? error->localizedDescription() : QStringLiteral("-")));
        if (!firstStop)
            firstStop = std::chrono::steady_clock::now();
    }
    void playerDeviceDidUpdateDuration(const Device&, double duration) override {
        durations.append(duration);
        calls.append(QStringLiteral("duration:%1").arg(duration));
    }
    void playerDeviceDidUpdateCurrentTime(const Device&, double time) override { times.append(time); }
    void playerDeviceDidChangeVolume(const Device&, float) override { calls.append(QStringLiteral("volume")); }
    void playerDeviceDidReceiveMessage(const Device&, const QString&) override { calls.append(QStringLiteral("message")); }
};

struct Completion {
    int count = 0;
    std::optional<platform::Error> error;
    std::optional<std::chrono::steady_clock::time_point> at;
    QVPlayerDevice::ErrorCompletion block() {
        // The callback writes through this, so the Completion has to outlive the request. count
        // tells a result that never came (0) from one delivered twice (2).
        return [this](const std::optional<platform::Error>& e) {
            ++count;
            error = e;
            at = std::chrono::steady_clock::now();
        };
    }
    QString description() const { return error ? error->localizedDescription() : QString(); }
};

// The default title holds an ampersand, which the document sent to the renderer has to escape.
inline std::shared_ptr<QVMedia> castMedia(const QString& url, const QString& title = QStringLiteral("Tom & Jerry"),
                                          const QString& subtitlesURL = {}) {
    auto media = std::make_shared<QVMedia>();
    media->setTitle(title);
    media->setContentURL(QUrl(url));
    if (!subtitlesURL.isEmpty()) {
        auto subtitles = std::make_shared<QVSubtitles>();
        subtitles->setURL(QUrl(subtitlesURL));
        media->setSubtitles({subtitles});
        media->setActiveSubtitlesIndex(0);
    }
    return media;
}

} // namespace castingtest
