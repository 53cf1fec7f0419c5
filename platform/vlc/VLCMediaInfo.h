#pragma once
// Probing one media with libvlc: parse it (local and network, local metadata only, so
// that no title goes to outside art services) and read its length and tracks.
// parse() blocks the calling thread until libvlc reports a final parse status or the
// timeout passes; call it off the main thread. Safe on any thread.

#include "platform/vlc/VLCInstance.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>

namespace platform::vlc {

struct TrackInfo {
    enum Type { Unknown = -1, Audio = 0, Video = 1, Text = 2 };
    int type = Unknown;
    int id = 0;
    quint32 codec = 0; // fourcc, first character in the low byte
    QString language;
    unsigned width = 0, height = 0;
};

struct MediaInfo {
    enum Status { NotStarted, Skipped, Failed, TimedOut, Done, Expired };
    Status status = NotStarted;
    // Milliseconds; nothing when libvlc knows no length.
    std::optional<qint64> durationMs;
    QList<TrackInfo> tracks;
};

// NotStarted when parsing could not start (also once the process's end has begun);
// Expired when `timeout` passed first, or when the process's end stopped the parse
// (endAllWork()). An expired parse returns once libvlc has told its end.
[[nodiscard]] MediaInfo parseMedia(const std::shared_ptr<Instance>& instance, const QUrl& url,
                                   std::chrono::milliseconds timeout);

// The fourcc as text when all four bytes are printable ASCII ("h264"); else nothing.
[[nodiscard]] std::optional<QString> codecText(quint32 fourcc);

} // namespace platform::vlc
