#pragma once
// The "analytics" tunables of the kit's settings document, read defensively: a key of the
// wrong JSON type reads as NO, 0 or no URL; a negative or non-finite count, size or
// interval reads as 0 (never a wrapped unsigned value); a "url" that is not http or https
// is no URL.
//
// FLTAnalyticsSettingsValues is a plain value. FLTAnalyticsSettingsFields holds the same
// values for the controller: written on its maintenance queue, read from any thread, so
// each is atomic and the URL sits behind a mutex.

#include <QUrl>
#include <QVariantMap>

#include <atomic>
#include <mutex>
#include <optional>

struct FLTAnalyticsSettingsValues {
    bool haveSettings = false;
    bool shouldCollectAnalytics = false;
    QUrl analyticsURL;
    bool shouldFlushOnBackground = false;
    quint64 maxByteSizePerFile = 0;
    quint32 flushIntervalSecs = 0;
    quint32 maxPendingSendFileCount = 0;
    bool trackCustomEvents = true;
    bool trackPredefinedEvents = true;
    qint64 samplingRate = 0;

    // The values of a settings document; nothing (no settings yet) gives the initial ones.
    [[nodiscard]] static FLTAnalyticsSettingsValues fromSettings(const std::optional<QVariantMap>& settings);
};

class FLTAnalyticsSettingsFields {
public:
    void store(const FLTAnalyticsSettingsValues& values);

    [[nodiscard]] bool haveSettings() const { return haveSettings_.load(); }
    [[nodiscard]] bool shouldCollectAnalytics() const { return collect_.load(); }
    [[nodiscard]] QUrl analyticsURL() const;
    [[nodiscard]] bool shouldFlushOnBackground() const { return flushOnBackground_.load(); }
    [[nodiscard]] quint64 maxByteSizePerFile() const { return maxBytes_.load(); }
    [[nodiscard]] quint32 flushIntervalSecs() const { return flushInterval_.load(); }
    [[nodiscard]] quint32 maxPendingSendFileCount() const { return maxPending_.load(); }
    [[nodiscard]] bool trackCustomEvents() const { return trackCustom_.load(); }
    [[nodiscard]] bool trackPredefinedEvents() const { return trackPredefined_.load(); }
    [[nodiscard]] qint64 samplingRate() const { return samplingRate_.load(); }

private:
    std::atomic<bool> haveSettings_{false};
    std::atomic<bool> collect_{false};
    std::atomic<bool> flushOnBackground_{false};
    std::atomic<quint64> maxBytes_{0};
    std::atomic<quint32> flushInterval_{0};
    std::atomic<quint32> maxPending_{0};
    std::atomic<bool> trackCustom_{true};
    std::atomic<bool> trackPredefined_{true};
    std::atomic<qint64> samplingRate_{0};
    mutable std::mutex urlMutex_;
    QUrl url_;
};
