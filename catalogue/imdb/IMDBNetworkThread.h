#pragma once
// The network side of the catalogue's URL session: one QNetworkAccessManager on a
// thread of its own with its own event loop, so that requests progress while the
// release-name parser blocks its worker waiting for them. The process-wide
// instance starts on first use and stops (aborting what is in flight) when the
// QCoreApplication goes away. send() is thread-safe.

#include "catalogue/imdb/IMDBURLRequest.h"
#include "core/kd/KDURLResponse.h"
#include "platform/foundation/Error.h"

#include <QByteArray>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class IMDBNetworkThread {
public:
    // Either a response (with its body, possibly empty) or a transport error.
    struct Reply {
        std::optional<QByteArray> data;
        std::optional<KDURLResponse> response;
        std::optional<platform::Error> error;
    };
    using Handler = std::function<void(const Reply& reply)>;

    // The URL-loading error code of a reply abandoned for its size.
    static constexpr int ErrorDataLengthExceedsMaximum = -1103;
    // A reply body above this size is abandoned with ErrorDataLengthExceedsMaximum.
    static constexpr qint64 MaximumBodySize = 16 * 1024 * 1024;
    // A transfer that makes no progress for this long fails as timed out.
    static constexpr int TransferTimeoutMs = 60'000;

    static IMDBNetworkThread& shared();

    // Sends `request`; `handler` runs exactly once, on a global dispatch queue.
    void send(const IMDBURLRequest& request, Handler handler);

private:
    IMDBNetworkThread() = default;
    class Worker;

    std::mutex m_mutex;
    std::shared_ptr<Worker> m_worker;
    bool m_stopped = false;
    friend void stopIMDBNetworkThread();
};
