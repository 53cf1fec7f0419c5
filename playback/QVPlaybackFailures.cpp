/*
 * Classifies a failed or early-ended playback and builds the error shown for it. The two kindOf
 * functions reduce an engine's report to a Kind, and errorOfKind() turns that into an error,
 * taking its text from textOfKind() unless the kind is Unplayable. Separately, the time functions
 * compare the last reported time with the duration. No state is kept between calls.
 */
#include "playback/QVPlaybackFailures.h"

#include "core/ErrorQV.h"
#include "platform/foundation/BoundedLook.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileURL.h"

#include <algorithm>
#include <cmath>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace QVPlaybackFailures {

namespace {

// GstResourceError's codes that mean a source could not be found, opened or read.
bool isReadFailure(int code) {
    switch (code) {
    case 1:  // FAILED
    case 3:  // NOT_FOUND
    case 4:  // BUSY
    case 5:  // OPEN_READ
    case 7:  // OPEN_READ_WRITE
    case 9:  // READ
    case 11: // SEEK
    case 15: // NOT_AUTHORIZED
        return true;
    default:
        return false;
    }
}

} // namespace

std::optional<double> timeAtEnd(double lastTime, double duration) {
    // Written as !(duration > 0) so that NaN is refused along with zero and negatives. For a
    // duration of 100, a last time of 97 returns 100, while 96.9 returns nothing.
    if (!(duration > 0) || !std::isfinite(duration) || endedEarly(lastTime, duration))
        return std::nullopt;
    return duration;
}

bool endedEarly(double lastTime, double duration) {
    if (!(duration > 0) || !std::isfinite(duration))
        return false;
    // A last time that is negative or not finite counts as 0. A 10 second media that reported no
    // usable time therefore ended early, but one of 3 seconds or less never does.
    const double last = std::isfinite(lastTime) ? std::max(lastTime, 0.0) : 0.0;
    return last < duration - EndTolerance;
}

double placeToGoOnFrom(double lastTime) {
    // A last time of 50 gives 48, and 1.5 gives 0 rather than a negative place.
    return std::isfinite(lastTime) ? std::max(0.0, lastTime - GoOnBeforeEarlyEnd) : 0.0;
}

Kind kindOfGStreamerError(const QString& domain, int code, const QUrl& url) {
    // The domain is checked with the code because GStreamer numbers its codes separately in each
    // domain.
    if (domain == "gst-resource-error-quark"_L1 && isReadFailure(code))
        return url.isLocalFile() ? Kind::Unreadable : Kind::StreamStopped;
    return Kind::Unplayable;
}

Kind kindOfVLCError(const QUrl& url, bool hadPlayed) {
    if (url.isLocalFile()) {
        // Asked on the main thread, on a file whose share may have stopped answering (the
        // reason libvlc failed): a file that cannot say within the bound is not readable now.
        const auto readable = [](const QByteArray& path) { return ::access(path.constData(), R_OK) == 0; };
        return platform::firstAnsweringPath({platform::FileURL::pathOf(url)}, readable, ReadableAnswerBound)
                   ? Kind::Unplayable
                   : Kind::Unreadable;
    }
    // A remote media that never played may simply be in a form libvlc cannot handle, so only
    // earlier playback points to the stream.
    return hadPlayed ? Kind::StreamStopped : Kind::Unplayable;
}

QString textOfKind(Kind kind) {
    switch (kind) {
    case Kind::Unreadable:
        return u"The file could not be read."_s;
    case Kind::StreamStopped:
        return u"The stream stopped answering."_s;
    case Kind::Incomplete:
        return u"The file ended before its end: it may be incomplete."_s;
    case Kind::Unplayable:
        break;
    }
    return u"This media can't be played."_s;
}

platform::Error errorOfKind(Kind kind, const QString& detail) {
    platform::Error error = kind == Kind::Unplayable
                                ? ErrorQV::qvErrorWithCode(QVErrorCodeUnplayableMedia)
                                : platform::Error::withDescription(
                                      ErrorDomain, static_cast<int>(kind) + 1,
                                      platform::Bundle::main().localizedString(textOfKind(kind)));
    if (detail.isEmpty())
        return error;
    QVariantMap info = error.userInfo();
    // The error is rebuilt with the same domain and code, so attaching the detail does not change
    // how callers identify it.
    info.insert(platform::Error::UnderlyingErrorKey,
                QVariant::fromValue(platform::Error::withDescription(ErrorDomain, 0, detail)));
    return platform::Error(error.domain(), error.code(), info);
}

} // namespace QVPlaybackFailures
