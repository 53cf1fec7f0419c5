#pragma once
// Probes the content URL of a media before playback: a live test by extension, then
// the second engine's probe (GStreamer's discoverer), then libvlc's, each ending the
// work when it succeeds. Fills the media and completes on the main queue exactly once.
//
// All probing runs on one task of the high-priority global queue. Each library call
// runs on a task of its own that the probe waits for until a deadline: a whole parse
// ends within `bound` even when a library call blocks, and results that come later
// are dropped. A local path that is not a regular file (FIFO, device, folder) is
// refused at once. While the probe runs the caller leaves the media alone.
//
// A parser for playback (forPlayback()) spares the second engine's probe where libvlc's
// answer alone decides the engine: when the media's subtitles list already holds side
// files that only libvlc shows, or the file is Matroska (which mostly carries its own
// subtitles), libvlc probes first, and a media whose subtitles need libvlc is done there.
// Otherwise the second engine's probe follows, and its tracks replace libvlc's when it
// accepts the media; libvlc never probes twice.

#include "platform/foundation/Error.h"
#include "platform/gst/GstDiscovererProbe.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QVMedia;

class QVMediaParser {
public:
    using Completion =
        std::function<void(const std::shared_ptr<QVMedia>& media, const std::optional<platform::Error>& error)>;
    using FlagCompletion = std::function<void(bool flag, const std::optional<platform::Error>& error)>;

    static constexpr std::chrono::milliseconds DefaultBound{10000};

    explicit QVMediaParser(std::chrono::milliseconds bound = DefaultBound) : m_bound(bound) {}
    // The parser the players controller opens media with.
    [[nodiscard]] static QVMediaParser forPlayback(std::chrono::milliseconds bound = DefaultBound);

    // The completion gets the same media and no error, or no media and the error of
    // code 3 "This media can't be played."; it may be empty.
    void parseMedia(const std::shared_ptr<QVMedia>& media, Completion completion) const;
    // Whether that error came of the bound passing before libvlc's probe could tell: no
    // verdict on the media, which an engine that has opened it may still play.
    [[nodiscard]] static bool isExpiry(const platform::Error& error);

    // Live when the extension is "m3u8" (nothing is fetched); calls back at once.
    void parseLiveBroadcastWithMedia(QVMedia& media, const FlagCompletion& completion) const;
    void parseLiveBroadcastWithMedia(QVMedia& media, bool useHeadRequest, const FlagCompletion& completion) const;
    // The second engine's probe; calls back at once, on the calling thread.
    void parseMediaWithAVFoundation(QVMedia& media, const FlagCompletion& completion) const;
    void parseMediaWithAVFoundation(QVMedia& media, std::chrono::steady_clock::time_point deadline,
                                    const FlagCompletion& completion) const;
    // libvlc's probe; false when parsing could not start or the deadline passed (then
    // `expired`, when given, is set).
    bool parseMediaWithVLCKit(QVMedia& media, std::chrono::steady_clock::time_point deadline,
                              bool* expired = nullptr) const;

    // The container by the lower-cased extension ("mov" -> "qt"), else "unkw".
    static QString containerTypeWithURL(const QUrl& url);
    // A libvlc length in seconds: whole seconds toward zero, -1 for libvlc's endless
    // lengths 2147483647 and -2147483648 ms.
    static double durationWithVLCMilliseconds(qint64 ms);
    // The media layer's codec names for the probe's ("avc1" -> "h264", "aac" -> "mp4a").
    static QString codecWithName(const QString& name);
    // Whether a parser for playback asks libvlc first: side files in the media's
    // subtitles that need libvlc, or a Matroska container.
    [[nodiscard]] static bool libvlcProbesFirst(const QVMedia& media);

    // The second engine's streams (from its probe, or from its pipeline's preroll) on the
    // media: its tracks, picture size, duration and AVFoundationSupported. False, with the
    // tracks and the flag left as they were, when they show a stream it cannot decode (or
    // none at all).
    static bool fillWithSecondEngineStreams(QVMedia& media, const platform::gst::DiscoveryResult& streams);
    // Whether the second engine's own preroll can tell all that a probe for playback of
    // `url` would: a local file in a container that the second engine's probe decides alone
    // (MPEG-4, QuickTime). Read from the name alone, without touching the file: asked on
    // the main thread, whom a file on a share that no longer answers would stop. (A file
    // that is no regular file is refused by the probe, on a worker.)
    [[nodiscard]] static bool secondEngineMayAnswerFor(const QUrl& url);
    // What parseMedia() of a parser for playback completes with for `url` when the second
    // engine's probe finds `streams`; null when that answer would need libvlc's probe as
    // well (a stream the second engine cannot decode, or a URL it does not decide alone).
    [[nodiscard]] static std::shared_ptr<QVMedia> mediaWithSecondEngineStreams(const QUrl& url,
                                                                               const platform::gst::DiscoveryResult& streams);

private:
    void parse(const std::shared_ptr<QVMedia>& media, const Completion& completion) const;
    // libvlc first; true when the media is probed (by either). `expired` as above.
    bool parseLibvlcFirst(QVMedia& media, std::chrono::steady_clock::time_point start, bool* expired) const;

    std::chrono::milliseconds m_bound;
    bool m_forPlayback = false;
    // libvlc's start-up options for the probe: those of a new player's engine, read on
    // the thread that asks for the parse.
    std::optional<QStringList> m_libvlcOptions;
};
