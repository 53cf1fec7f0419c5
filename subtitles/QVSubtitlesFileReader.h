#pragma once
// Reads a local subtitles file whole, safely: only a regular file, opened without
// blocking (a FIFO named .srt never hangs the reader) and no larger than a limit.
// Any thread.

#include "platform/foundation/Error.h"

#include <QByteArray>
#include <QUrl>

#include <optional>

namespace QVSubtitlesFileReader {

struct Result {
    std::optional<QByteArray> data;
    std::optional<platform::Error> error;
};

// The bytes of the file at a file URL, or the error: not a file URL, missing,
// unreadable, not a regular file, or larger than `maximumSize`.
[[nodiscard]] Result read(const QUrl& url, qint64 maximumSize);

} // namespace QVSubtitlesFileReader
