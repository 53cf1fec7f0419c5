#pragma once
// The second engine's probe over GStreamer's discoverer: the streams of a media, their
// codecs and sizes, its exact duration, and whether GStreamer can decode every audio
// and video stream. The discoverer stops at parsers, so a result of OK proves nothing
// by itself: a stream counts as decodable when it is raw or when a decoder of rank
// marginal or better accepts its caps.
//
// discover() blocks the calling thread (up to `timeout` for network media; a FIFO can
// block it for ever, so callers refuse those first). Safe on any thread.

#include <QList>
#include <QSize>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>

namespace platform::gst {

struct StreamInfo {
    enum Type { Other, Video, Audio, Text };
    Type type = Other;
    int number = 0; // position in the media's stream order, from 0
    // The stream's caps name ("video/x-h264") and the codec code the caps table gives
    // ("avc1", "aac", ...), empty when the table has none.
    QString capsName;
    QString codec;
    QString language;
    QSize size;
    bool decodable = false;
};

struct DiscoveryResult {
    enum Status { Ok, UriInvalid, Error, Timeout, Busy, MissingPlugins, NotStarted };
    Status status = NotStarted;
    double duration = 0; // seconds
    bool seekable = false;
    QList<StreamInfo> streams;
};

// Initialises GStreamer once; false when it cannot start.
[[nodiscard]] bool initialize();
// Starts initialize() on a background queue and returns at once. Programs call it early in
// start-up, once the application object exists (a worker that touched Qt before it would
// become Qt's main thread) and before any window shows: when the plugin registry is stale (a first
// run, new plugins, plugins whose features depend on the home folder), GStreamer forks a
// scanner, and a fork write-protects every page the process then has. Each page the UI
// thread writes afterwards costs a fault; forked early, that is a few megabytes, instead of
// a window's backing store and a grid's worth of widgets, faulted in the middle of a paint.
void initializeInBackground();
// Loads, once and on a background queue (after initialize()), the plugins a first playback
// pipeline needs for common media: demuxers, parsers, the decoders, converters. For callers
// that know such a pipeline is coming (a file the second engine will likely play), so that
// it finds them loaded rather than loading them one after the other as it needs them.
void preloadPlaybackPluginsInBackground();
// Runs `work` on a background queue once the playback that preloadPlaybackPluginsInBackground()
// prepares for has begun: after the first play pipeline's preroll ends (with its first frame
// or its failure), and in any case at most `FirstPlaybackWait` after the preload was asked
// for; at once when it was never asked for or that moment is past. For other heavy loading
// that would otherwise contend with that first pipeline for the dynamic loader and the
// cores. Any thread.
void afterFirstPlaybackStart(std::function<void()> work);
constexpr std::chrono::seconds FirstPlaybackWait{3};
// Called by the play pipeline when its preroll has ended (internal).
void firstPlaybackDidStart();
[[nodiscard]] DiscoveryResult discover(const QUrl& url, std::chrono::milliseconds timeout);

// Changes the rank of a registered element factory (for tests and tools that take a
// decoder out of the running); false when there is no such feature.
bool setFeatureRank(const QString& name, int rank);

} // namespace platform::gst
