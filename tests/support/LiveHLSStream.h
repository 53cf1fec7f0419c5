#pragma once
// A live HLS stream for the fakes of live services: ffmpeg makes one-second MPEG-TS
// segments (a test pattern with a tone) when the stream is made, and the playlist
// is served as a live one: no end mark, a window of a few segments whose media
// sequence advances with the time since the stream was made, the segments played
// in a loop (with a discontinuity at each wrap).
//
// Thread-safe once made: the fakes answer from their server thread.

#include "tests/support/ScriptedHttpServer.h"

#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <optional>

namespace qvtest {

class LiveHLSStream {
public:
    static constexpr int Window = 5;

    // Makes `segments` segments; isValid() tells whether ffmpeg managed.
    explicit LiveHLSStream(int segments = 12);

    // One stream for the whole test process, made on first use (main thread).
    static std::shared_ptr<const LiveHLSStream> shared();

    [[nodiscard]] bool isValid() const { return !m_segments.isEmpty(); }
    [[nodiscard]] const QString& errorText() const { return m_error; }

    // The playlist at this moment; its segment URIs are relative: "seg-<sequence>.ts".
    [[nodiscard]] QByteArray playlist() const;
    // The answer for a path ending in "seg-<sequence>.ts", nothing for any other path.
    [[nodiscard]] std::optional<ScriptedHttpServer::Response> segmentResponse(const QByteArray& path) const;
    [[nodiscard]] ScriptedHttpServer::Response playlistResponse() const;

private:
    QTemporaryDir m_folder;
    QList<QByteArray> m_segments;
    QString m_error;
    QElapsedTimer m_clock;
};

} // namespace qvtest
