#pragma once
// How the engines word a failed playback for the user: one table from an engine's
// error class to a short text (the engine's own text goes to the log and rides along
// as the underlying error), and the rule that tells a media played to its end from one
// whose data ran out early. Callable from any thread.

#include "platform/foundation/Error.h"

#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>

namespace QVPlaybackFailures {

enum class Kind {
    Unreadable,    // "The file could not be read."
    StreamStopped, // "The stream stopped answering."
    Unplayable,    // "This media can't be played." (the application error of code 3)
    Incomplete,    // "The file ended before its end: it may be incomplete."
};

inline constexpr QLatin1StringView ErrorDomain{"QVPlaybackErrorDomain"};

// Engines report their last time a little before the end (libvlc up to 0.4 s before
// it); an end that comes further than this before the duration means the data ran out.
inline constexpr double EndTolerance = 3.0;

// The time to report when a media ends after `lastTime` (seconds) of `duration`
// (<= 0 or not finite: unknown): the duration when the end came within EndTolerance
// of it, else nothing (an unknown duration, or a media cut off early).
[[nodiscard]] std::optional<double> timeAtEnd(double lastTime, double duration);
// Whether an end after `lastTime` of a known `duration` came too early to be one.
[[nodiscard]] bool endedEarly(double lastTime, double duration);
// Where Play goes on from after the data ran out at `lastTime`: a little before, so that
// what was last shown plays again up to where the data ends now (a file still being
// written may have more by then).
inline constexpr double GoOnBeforeEarlyEnd = 2.0;
[[nodiscard]] double placeToGoOnFrom(double lastTime);

// GStreamer's error classes by the GError's domain quark and code: reading a source
// that failed is Unreadable for a local file and StreamStopped for a remote one;
// everything else (streams, decoders, the core) is Unplayable.
[[nodiscard]] Kind kindOfGStreamerError(const QString& domain, int code, const QUrl& url);
// libvlc names no class: a local file that is missing or unreadable (or does not say
// within ReadableAnswerBound) is Unreadable, a remote media that had played is
// StreamStopped, anything else is Unplayable.
[[nodiscard]] Kind kindOfVLCError(const QUrl& url, bool hadPlayed);
inline constexpr std::chrono::milliseconds ReadableAnswerBound{1000};

[[nodiscard]] QString textOfKind(Kind kind);
// The error the players controller shows: Unplayable is the application error of
// code 3, the others are of ErrorDomain; `detail` (the engine's own text), when not
// empty, is the underlying error.
[[nodiscard]] platform::Error errorOfKind(Kind kind, const QString& detail = {});

} // namespace QVPlaybackFailures
