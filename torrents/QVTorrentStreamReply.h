#pragma once
// One reply of "torrent-stream" as the torrent item reads it, and the progress text it
// shows for it. Pure functions; safe on any thread.

#include <QString>
#include <QVariant>

#include <optional>

struct QVTorrentStreamReply {
    bool isObject = false; // anything else is no stream state at all
    bool ready = false;    // "stream_ready" is true
    std::optional<int> percentage; // "stream_percentage_ready", truncated

    static QVTorrentStreamReply fromValue(const QVariant& value);
    // "Loading %@ (%d%%)..." localized and filled in one pass (a name holding "%d" stays).
    static QString progressText(const QString& basename, int percentage);
};
