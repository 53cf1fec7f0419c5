#pragma once
// The kit's blocking HTTP/1.1 client for description reads, SOAP calls and SUBSCRIBE
// requests. It runs wholly on the calling thread (any worker; it never needs the main
// thread), speaks plain http only (any other scheme reads nothing), honours one total
// deadline per exchange and a shorter one for the connection, ends at once when its
// cancellation is cancelled, reads Content-Length, chunked and close-delimited bodies,
// and refuses bodies above a cap. Stateless and thread-safe.

#include "platform/foundation/Error.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

// Ends the exchanges that carry it: a blocked one wakes at once and fails as cancelled
// (-999). Cancelling is for good. Thread-safe.
class UPNPCancellation {
public:
    UPNPCancellation();
    ~UPNPCancellation();
    UPNPCancellation(const UPNPCancellation&) = delete;
    UPNPCancellation& operator=(const UPNPCancellation&) = delete;

    void cancel();
    bool isCancelled() const { return m_cancelled.load(); }
    // Readable once cancelled; -1 when the system gave no descriptor (the flag still holds).
    int fd() const { return m_fd; }

private:
    const int m_fd;
    std::atomic<bool> m_cancelled{false};
};

class UPNPHTTPClient {
public:
    static constexpr std::chrono::milliseconds requestTimeout{15000};
    static constexpr std::chrono::milliseconds descriptionTimeout{30000};
    static constexpr std::chrono::milliseconds defaultConnectTimeout{5000};
    static constexpr qint64 defaultBodyLimit = 4 * 1024 * 1024;
    static constexpr qint64 soapBodyLimit = 32 * 1024 * 1024;

    using Header = QPair<QByteArray, QByteArray>;

    struct Request {
        QByteArray method = "GET";
        QUrl url;
        QList<Header> headers; // sent in this order, after Host
        QByteArray body;
        std::chrono::milliseconds timeout = requestTimeout;
        // The connection must be made within this (and within `timeout`).
        std::chrono::milliseconds connectTimeout = defaultConnectTimeout;
        qint64 bodyLimit = defaultBodyLimit;
        std::shared_ptr<const UPNPCancellation> cancellation;
    };

    struct Reply {
        int status = 0; // 0 when no HTTP reply was read
        QList<Header> headers;
        QByteArray body;
        std::optional<platform::Error> error; // transport failures only

        // The first header of that name, compared without regard to case.
        std::optional<QByteArray> header(const QByteArray& name) const;
    };

    static Reply send(const Request& request);
};

// Transport errors use this domain with the usual codes: -1001 timed out, -1002 unsupported
// URL, -1003 host not found, -1004 cannot connect, -1005 connection lost, -1011 bad server
// response, -1103 resource exceeds maximum size.
inline const QString UPNPURLErrorDomain = QStringLiteral("NSURLErrorDomain");
