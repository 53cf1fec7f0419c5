#pragma once
// The network side of subtitle downloads and XML-RPC calls: one QNetworkAccessManager
// on a thread of its own, so that transfers go on while workers block on them. The
// process-wide instance starts on first use and stops (failing what is in flight)
// when the QCoreApplication goes away. Every member is thread-safe.

#include "platform/foundation/Error.h"

#include <QByteArray>
#include <QList>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

class QVSubtitlesURLSession {
public:
    struct Request {
        QByteArray method = "GET";
        QUrl url;
        QList<std::pair<QByteArray, QByteArray>> headers;
        QByteArray body;
        // A transfer that makes no progress for this long fails as timed out.
        int timeoutMs = 60'000;
    };
    // Either an answer (any status, with its body) or a transport error.
    struct Reply {
        QByteArray data;
        std::optional<int> statusCode;
        std::optional<platform::Error> error;
    };
    using Handler = std::function<void(const Reply& reply)>;

    // A body above this size is abandoned with the error -1103.
    static constexpr qint64 MaximumBodySize = 16 * 1024 * 1024;

    // One transfer; cancel() fails it with the error -999 (once its handler has not run).
    class Task {
    public:
        void cancel();
        bool isCancelled() const { return m_cancelled; }

    private:
        friend class QVSubtitlesURLSession;
        std::atomic<bool> m_cancelled = false;
        std::function<void()> m_abort;
        std::mutex m_mutex;
    };

    static QVSubtitlesURLSession& shared();

    // Starts `request`; `handler` runs exactly once, on a global dispatch queue.
    std::shared_ptr<Task> dataTask(const Request& request, Handler handler);

private:
    QVSubtitlesURLSession() = default;
    class Worker;

    std::mutex m_mutex;
    std::shared_ptr<Worker> m_worker;
    bool m_stopped = false;
    friend void stopSubtitlesURLSession();
};
