#pragma once
// One still frame of a video, taken by GStreamer: a paused "uridecodebin ! videoconvert !
// videoscale ! appsink" (BGRx), an accurate seek to a fraction of the duration, and the
// preroll sample as a QImage at the video's own size. Blocking: the caller's thread
// waits, at most until the deadline, and gets one frame or one failure with its reason.
// Any thread; each call owns its pipeline and tears it down before returning.

#include <QImage>
#include <QString>
#include <QUrl>

#include <chrono>

namespace platform::gst {

struct FrameGrabResult {
    QImage frame;  // null on failure
    QString error; // why there is no frame
};

// Frames with a side above this are refused before any image is made.
inline constexpr int MaximumGrabbedFrameSide = 8192;

[[nodiscard]] FrameGrabResult grabFrame(const QUrl& url, double fraction, std::chrono::milliseconds deadline);

} // namespace platform::gst
