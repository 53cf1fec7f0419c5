#pragma once
// Every request of the torrent search kit, with one fixed browser identity and no local
// cache, and the URL helpers the kit shares: query encoding and URL normalising.
//
// Threads: every member may be called from any thread. Handlers run on a global queue
// (the shared URL session's delegate queue), never on the main thread, once per task.

#include "platform/foundation/Error.h"
#include "platform/urlsession/URLSession.h"
#include "torrents/tk/TKURLResponse.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// A started request; cancel() ends it with the session's cancel error.
using TKDataTask = platform::URLSessionTask;

class TKURLTask {
public:
    using Handler = std::function<void(const std::optional<QByteArray>& data, const TKURLResponse& response,
                                       const std::optional<platform::Error>& error)>;

    // The "User-Agent" every request of the kit carries.
    static const QString UserAgent;
    // Answers with more bytes than this are abandoned with an error.
    static constexpr qint64 MaximumBodySize = 16 * 1024 * 1024;

    // Starts `request` on the shared session as it stands (its fragment removed) and
    // returns the running task.
    static std::shared_ptr<TKDataTask> dataTaskWithRequest(const platform::URLRequest& request, Handler handler);
    // Starts a GET of `url` (its fragment stays here) and returns the running task. The
    // handler gets the answer's response, or, when none came, one holding only the URL.
    static std::shared_ptr<TKDataTask> dataTaskWithURL(const QUrl& url, Handler handler);

    // A request that receives nothing for this long fails with the time-out error
    // (-1001 of "NSURLErrorDomain"); 60 s unless a test sets it shorter.
    static std::chrono::milliseconds stallTimeout();
    static void setStallTimeout(std::chrono::milliseconds timeout);

    // The text encoded for a query: a space becomes "+", every character other than
    // letters, digits and "-._~" is percent-escaped as UTF-8 (so "+" becomes "%2B").
    [[nodiscard]] static QString stringByURLEncodingString(const QString& string);

    // The URL string in canonical form: scheme and host in lower case, user, password,
    // port, path, query and fragment as written, "{searchTerms}" kept. With `stopAtSite`
    // only "scheme://host[:port]/". A string that does not parse as a URL with a host
    // comes back unchanged.
    [[nodiscard]] static QString stringByNormalizingURLString(const QString& string, bool stopAtSite = false);
    [[nodiscard]] static QString siteStringByNormalizingWithString(const QString& string) {
        return stringByNormalizingURLString(string, true);
    }
};
