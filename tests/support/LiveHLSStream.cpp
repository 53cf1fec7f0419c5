/*
 * Encodes a short clip with ffmpeg once, keeps its segments in memory and serves them as an
 * endless live stream. After the constructor only the clock moves: the playlist numbers segments
 * by the whole seconds on it, and the segment lookup folds such a number back onto the clip.
 */
#include "tests/support/LiveHLSStream.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace qvtest {

LiveHLSStream::LiveHLSStream(int segments) {
    QProcess ffmpeg;
    ffmpeg.setWorkingDirectory(m_folder.path());
    const QString seconds = QString::number(segments);
    // A key frame comes every 25 frames, one second at this rate, and scene cuts add none, so the
    // files can be cut at whole seconds to match the 1.000 the playlist states.
    ffmpeg.start(u"ffmpeg"_s,
                 {u"-hide_banner"_s, u"-loglevel"_s, u"error"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
                  u"testsrc=size=320x240:rate=25"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
                  u"sine=frequency=440:sample_rate=48000"_s, u"-t"_s, seconds, u"-c:v"_s, u"libx264"_s,
                  u"-preset"_s, u"ultrafast"_s, u"-pix_fmt"_s, u"yuv420p"_s, u"-g"_s, u"25"_s,
                  u"-keyint_min"_s, u"25"_s, u"-sc_threshold"_s, u"0"_s, u"-c:a"_s, u"aac"_s, u"-b:a"_s,
                  u"64k"_s, u"-f"_s, u"segment"_s, u"-segment_time"_s, u"1"_s, u"-segment_format"_s,
                  u"mpegts"_s, u"seg%03d.ts"_s});
    // An ffmpeg that never started ends here too. No segment is loaded then, so isValid() stays
    // false.
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0) {
        m_error = u"ffmpeg failed: "_s + QString::fromUtf8(ffmpeg.readAllStandardError());
        return;
    }
    const QDir folder(m_folder.path());
    for (const QString& name : folder.entryList({u"seg*.ts"_s}, QDir::Files, QDir::Name)) {
        QFile file(folder.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            m_segments << file.readAll();
    }
    m_clock.start();
}

std::shared_ptr<const LiveHLSStream> LiveHLSStream::shared() {
    static const auto stream = std::make_shared<const LiveHLSStream>();
    return stream;
}

QByteArray LiveHLSStream::playlist() const {
    const qint64 first = m_clock.elapsed() / 1000;
    QByteArray text = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:" +
                      QByteArray::number(first) + '\n';
    const qint64 count = m_segments.size();
    // With 12 segments and 10.4 s on the clock, the window lists 10 to 14, with the discontinuity
    // before 12, where the clip starts over.
    for (qint64 sequence = first; sequence < first + Window; ++sequence) {
        if (count > 0 && sequence > 0 && sequence % count == 0)
            text += "#EXT-X-DISCONTINUITY\n";
        text += "#EXTINF:1.000,\nseg-" + QByteArray::number(sequence) + ".ts\n";
    }
    return text;
}

ScriptedHttpServer::Response LiveHLSStream::playlistResponse() const {
    return ScriptedHttpServer::Response::withBody(playlist(), "application/vnd.apple.mpegurl");
}

std::optional<ScriptedHttpServer::Response> LiveHLSStream::segmentResponse(const QByteArray& path) const {
    static const QRegularExpression segment(u"/seg-(\\d{1,9})\\.ts$"_s);
    const auto match = segment.match(QString::fromUtf8(path));
    if (!match.hasMatch() || m_segments.isEmpty())
        return std::nullopt;
    // Number 14 of 12 segments gives index 2. Numbers that have left the window are answered too,
    // for a player that lags.
    const qint64 sequence = match.captured(1).toLongLong();
    return ScriptedHttpServer::Response::withBody(m_segments.at(sequence % m_segments.size()), "video/mp2t");
}

} // namespace qvtest
