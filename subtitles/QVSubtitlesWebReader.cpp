/*
 * Fetches a web address with a limit on size and on total time. fetch() works asynchronously and
 * passes its outcome, data or an error, to a completion; read() wraps it and blocks the calling
 * thread until that completion has run. A timer and the session's callback share one flag, through
 * which a transfer cut off by the deadline is reported as timed out.
 */
#include "subtitles/QVSubtitlesWebReader.h"

#include "core/ErrorQV.h"
#include "core/kd/KDURLError.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/urlsession/URLSession.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <mutex>

using namespace Qt::StringLiterals;

namespace QVSubtitlesWebReader {

bool isWebURL(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return scheme == u"http" || scheme == u"https";
}

void fetch(const QUrl& url, qint64 maximumSize, std::chrono::milliseconds deadline, Completion completion) {
    if (!isWebURL(url)) {
        // The refusal is also delivered asynchronously, so the completion does not run inside the
        // caller's own call.
        platform::dispatchAsyncGlobal([url, completion] {
            completion({std::nullopt, KDURLError::errorWithCode(KDURLErrorUnsupportedURL, url, u"unsupported URL"_s)});
        });
        return;
    }
    // The request takes seconds: a deadline of 1500 ms becomes 1.5.
    platform::URLRequest request(url, std::chrono::duration<double>(deadline).count());
    request.maximumBodySize = maximumSize;
    auto timedOut = std::make_shared<std::atomic<bool>>(false);
    auto task = platform::URLSession::shared().dataTask(
        request, [url, timedOut, completion](const std::optional<QByteArray>& data,
                                             const std::optional<platform::URLResponse>& response,
                                             const std::optional<platform::Error>& error) {
            // Checked before anything else, because the timer's cancel() would otherwise surface
            // as a cancellation. An answer that arrives just after the flag was set also counts as
            // timed out.
            if (timedOut->load()) {
                completion({std::nullopt, KDURLError::errorWithCode(platform::URLSession::ErrorTimedOut, url,
                                                                     u"The request timed out."_s)});
                return;
            }
            // With neither data nor an error, both parts of the result are empty, so success is
            // told by the data.
            if (error || !data) {
                completion({std::nullopt, error});
                return;
            }
            const std::optional<int> status =
                response && response->isHTTPResponse() ? std::optional<int>(response->statusCode) : std::nullopt;
            // A failing status can come with a body, which is dropped here in favour of the error.
            if (std::optional<platform::Error> statusError = ErrorQV::errorWithURLResponse(url, status)) {
                completion({std::nullopt, statusError});
                return;
            }
            completion({*data, std::nullopt});
        });
    // The session's own time-out counts from the last progress; this one from the start.
    std::weak_ptr<platform::URLSessionTask> weakTask = task;
    // The weak pointer keeps the timer from holding a finished task alive.
    platform::DispatchQueue::global()->after(std::chrono::nanoseconds(deadline), [weakTask, timedOut] {
        if (auto running = weakTask.lock()) {
            // Set before the cancel, so that the callback it triggers finds the flag.
            timedOut->store(true);
            running->cancel();
        }
    });
}

Result read(const QUrl& url, qint64 maximumSize, std::chrono::milliseconds deadline) {
    const auto* app = QCoreApplication::instance();
    // Waiting here would stop the main event loop. Without an application object there is no main
    // thread to compare with, and the call goes on.
    if (app && QThread::currentThread() == app->thread())
        return {std::nullopt, KDURLError::errorWithCode(platform::URLSession::ErrorUnknown, url,
                                                        u"Subtitles are not fetched on the main thread."_s)};
    // Owned jointly by this call and the completion, so the semaphore still exists if read()
    // returns while signal() is finishing.
    struct Shared {
        std::mutex mutex;
        Result result;
        platform::DispatchSemaphore done{0};
    };
    auto shared = std::make_shared<Shared>();
    // The wait below has no limit of its own and relies on fetch() to cancel a stalled transfer at
    // the deadline.
    fetch(url, maximumSize, deadline, [shared](const Result& result) {
        {
            std::lock_guard lock(shared->mutex);
            shared->result = result;
        }
        shared->done.signal();
    });
    (void)shared->done.wait();
    std::lock_guard lock(shared->mutex);
    return shared->result;
}

} // namespace QVSubtitlesWebReader
