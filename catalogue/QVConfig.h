#pragma once
// The remote configuration: once per run, the application's identifier and version go
// sealed to the service's "/config", and the sealed reply's "os-key" becomes the
// OpenSubtitles provider's key. The configuration counts as taken once a reply opens
// to a JSON object; later updates then complete at once.
//
// Threads: updateConfigIfNeeded() may be called from any thread; the request is built
// and sent on the main queue, and the reply handled on the main thread, where the
// completion runs (or on the caller's thread when the configuration is already taken).

#include "core/QVRequestEnvelope.h"
#include "platform/foundation/Error.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QVAPI;

class QVConfig {
public:
    using Completion = std::function<void(const std::optional<platform::Error>& error)>;

    // Requests go through `api` (the shared client when null), sealed with `random`.
    explicit QVConfig(std::shared_ptr<QVAPI> api = nullptr,
                      QVRequestEnvelope::RandomSource random = QVRequestEnvelope::systemRandom);

    // The process's configuration, over the shared client.
    static QVConfig& shared();
    // The class operation: shared().update(completion).
    static void updateConfigIfNeeded(Completion completion = nullptr);

    void update(Completion completion);
    [[nodiscard]] bool isTaken() const { return *m_taken; }

private:
    // Shared with requests under way, so that a configuration may go before its replies.
    using Flag = std::shared_ptr<std::atomic<bool>>;
    static void handleReply(const Flag& taken, const QByteArray& data, const std::optional<platform::Error>& error,
                            const Completion& completion);

    std::shared_ptr<QVAPI> m_api;
    QVRequestEnvelope::RandomSource m_random;
    Flag m_taken = std::make_shared<std::atomic<bool>>(false);
};
