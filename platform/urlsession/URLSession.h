#pragma once
// The process's shared URL session: one QNetworkAccessManager on a thread of its own
// with its own event loop, so requests progress whatever the main thread and the
// global pool are doing. No response is cached, read from a cache or kept in cookies.
//
// Threads: every member is thread-safe. Completion handlers run on a global dispatch
// queue (default priority), exactly once per task, also when the task is cancelled
// (with ErrorCancelled). The shared session stops, aborting what is in flight, when
// the QCoreApplication goes away; a session made by a test stops in its destructor.

#include "platform/foundation/Error.h"
#include "platform/urlsession/URLRequest.h"
#include "platform/urlsession/URLResponse.h"

#include <QByteArray>
#include <QLatin1StringView>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace platform {

inline constexpr QLatin1StringView URLErrorDomain{"NSURLErrorDomain"};

// One request in flight. cancel() may be called from any thread, at any time.
class URLSessionTask {
public:
    virtual ~URLSessionTask() = default;
    virtual void cancel() = 0;
};

class URLSession {
public:
    // Data when the request got an answer (the body, possibly empty, whatever the
    // HTTP status); the response with it; or an error when it failed on the way.
    using Completion = std::function<void(const std::optional<QByteArray>& data,
                                          const std::optional<URLResponse>& response,
                                          const std::optional<Error>& error)>;

    struct Result {
        std::optional<QByteArray> data;
        std::optional<URLResponse> response;
        std::optional<Error> error;
    };

    static constexpr int ErrorUnknown = -1;
    static constexpr int ErrorCancelled = -999;
    static constexpr int ErrorTimedOut = -1001;
    static constexpr int ErrorUnsupportedURL = -1002;
    static constexpr int ErrorCannotConnectToHost = -1004;
    static constexpr int ErrorNetworkConnectionLost = -1005;
    static constexpr int ErrorDataLengthExceedsMaximum = -1103;

    // The process-wide session, made on first use.
    static URLSession& shared();

    URLSession();
    ~URLSession();
    URLSession(const URLSession&) = delete;
    URLSession& operator=(const URLSession&) = delete;

    // Starts `request` at once; `completion` runs once on a global queue.
    std::shared_ptr<URLSessionTask> dataTask(const URLRequest& request, Completion completion);

    // Sends `request` and waits for its end. Refused with an error (ErrorUnknown) on
    // the main thread and on the session's own thread, which it would deadlock or stall.
    [[nodiscard]] Result sendSynchronousRequest(const URLRequest& request);

    // Stops the thread, aborting what is in flight (each task still completes, with
    // ErrorCancelled); later tasks fail at once. Called by the destructor.
    void stop();

    class Worker;
    class Task;

private:
    std::mutex m_mutex;
    std::shared_ptr<Worker> m_worker;
    bool m_stopped = false;
};

} // namespace platform
