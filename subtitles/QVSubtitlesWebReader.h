#pragma once
// Fetches a subtitles file over http or https through the shared URL session, as safely as
// a local file is read: at most a given size, within one deadline from start to end (a
// server that trickles bytes cannot hold a worker), and only from a 2xx reply.
// Any thread; `read` blocks its caller and refuses to run on the main thread.

#include "platform/foundation/Error.h"

#include <QByteArray>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

namespace QVSubtitlesWebReader {

inline constexpr std::chrono::milliseconds DefaultDeadline{15000};

struct Result {
    std::optional<QByteArray> data;
    std::optional<platform::Error> error;
};
using Completion = std::function<void(const Result& result)>;

// An http or https URL.
[[nodiscard]] bool isWebURL(const QUrl& url);
// Starts the fetch; `completion` runs once, on a global queue.
void fetch(const QUrl& url, qint64 maximumSize, std::chrono::milliseconds deadline, Completion completion);
// The bytes, or why there are none; waits for the fetch.
[[nodiscard]] Result read(const QUrl& url, qint64 maximumSize, std::chrono::milliseconds deadline = DefaultDeadline);

} // namespace QVSubtitlesWebReader
