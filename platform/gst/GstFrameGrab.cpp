#include "platform/gst/GstFrameGrab.h"

#include "platform/foundation/FileURL.h"
#include "platform/gst/GstDiscovererProbe.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/gsturi.h>
#include <gst/video/video.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <iterator>
#include <cstring>
#include <utility>

using namespace Qt::StringLiterals;

namespace platform::gst {
namespace {

using Clock = std::chrono::steady_clock;

struct Pipeline {
    GstElement* pipeline = nullptr;
    GstElement* sink = nullptr;
    GstBus* bus = nullptr;

    ~Pipeline() {
        if (pipeline)
            gst_element_set_state(pipeline, GST_STATE_NULL);
        if (bus)
            gst_object_unref(bus);
        if (sink)
            gst_object_unref(sink);
        if (pipeline)
            gst_object_unref(pipeline);
    }
};

GstClockTime remainingTime(Clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(end - Clock::now()).count();
    return GstClockTime(std::max<qint64>(left, 0));
}

constexpr char CancelMessage[] = "quenvo-frame-grab-cancel";
constexpr char FirstBufferMessage[] = "quenvo-frame-grab-first-buffer";

// Waits for the end of a state change (ASYNC_DONE), an error or a cancel, whichever
// comes first; with `firstBuffer`, also for the demuxer's first buffer held before the
// decoder, which sets it.
QString waitForPreroll(GstBus* bus, Clock::time_point end, bool* firstBuffer = nullptr) {
    for (;;) {
        const GstClockTime left = remainingTime(end);
        if (left == 0)
            return u"timed out"_s;
        GstMessage* message = gst_bus_timed_pop_filtered(
            bus, left,
            GstMessageType(GST_MESSAGE_ASYNC_DONE | GST_MESSAGE_ERROR | GST_MESSAGE_EOS | GST_MESSAGE_APPLICATION));
        if (!message)
            return u"timed out"_s;
        QString error;
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_APPLICATION) {
            const GstStructure* structure = gst_message_get_structure(message);
            const bool cancelled = structure && gst_structure_has_name(structure, CancelMessage);
            const bool held = structure && gst_structure_has_name(structure, FirstBufferMessage);
            gst_message_unref(message);
            if (held && firstBuffer) {
                *firstBuffer = true;
                return {};
            }
            if (!cancelled)
                continue;
            return u"cancelled"_s;
        }
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
            GError* gerror = nullptr;
            gst_message_parse_error(message, &gerror, nullptr);
            error = gerror ? QString::fromUtf8(gerror->message) : u"error"_s;
            g_clear_error(&gerror);
        } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS) {
            error = u"no video frame"_s;
        }
        gst_message_unref(message);
        return error;
    }
}

QImage imageFromSample(GstSample* sample, QString* error) {
    GstVideoInfo info;
    if (!gst_video_info_from_caps(&info, gst_sample_get_caps(sample))) {
        *error = u"unreadable caps"_s;
        return {};
    }
    const int width = GST_VIDEO_INFO_WIDTH(&info);
    const int height = GST_VIDEO_INFO_HEIGHT(&info);
    if (width <= 0 || height <= 0 || width > MaximumGrabbedFrameSide || height > MaximumGrabbedFrameSide) {
        *error = u"frame of %1×%2 refused"_s.arg(width).arg(height);
        return {};
    }
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        *error = u"unreadable buffer"_s;
        return {};
    }
    const int stride = GST_VIDEO_INFO_PLANE_STRIDE(&info, 0);
    QImage image;
    if (stride > 0 && gsize(stride) * gsize(height) <= map.size)
        image = QImage(map.data, width, height, stride, QImage::Format_RGB32).copy();
    else
        *error = u"short buffer"_s;
    gst_buffer_unmap(buffer, &map);
    return image;
}

// One still frame needs one decoding thread. Left to itself a libav decoder starts one
// per core, and the five grabs that run at once would make dozens of threads.
void onElementAdded(GstBin*, GstBin*, GstElement* element, gpointer) {
    GstElementFactory* factory = gst_element_get_factory(element);
    const char* klass = factory ? gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS) : nullptr;
    if (klass && strstr(klass, "Decoder") && strstr(klass, "Video") &&
        g_object_class_find_property(G_OBJECT_GET_CLASS(element), "max-threads"))
        g_object_set(element, "max-threads", 1, nullptr);
}

enum class LocalContainer { None, IsoMedia, Matroska };

QByteArray headOfLocalFile(const QUrl& url) {
    if (!url.isLocalFile())
        return {};
    // By the path's bytes: a name that is not UTF-8 is a file of its own.
    const int fd = ::open(platform::FileURL::pathOf(url).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return {};
    QByteArray head(8, '\0');
    ssize_t count = -1;
    do
        count = ::read(fd, head.data(), size_t(head.size()));
    while (count < 0 && errno == EINTR);
    ::close(fd);
    head.truncate(count > 0 ? qsizetype(count) : 0);
    return head;
}

// A local QuickTime, MP4 or Matroska file, told by its first bytes, is read by its
// demuxer alone. decodebin would add a typefinder whose task keeps a thread paused for
// the whole grab and a multiqueue with a thread of its own; five grabs at once then
// held fifteen threads where five do the work.
LocalContainer localContainer(const QUrl& url) {
    const QByteArray head = headOfLocalFile(url);
    if (head.size() < 8)
        return LocalContainer::None;
    if (head.startsWith(QByteArrayView("\x1A\x45\xDF\xA3", 4)))
        return LocalContainer::Matroska;
    static const char* const boxes[] = {"ftyp", "moov", "mdat", "wide", "free", "skip"};
    const bool isoMedia =
        std::any_of(std::begin(boxes), std::end(boxes), [&](const char* box) { return head.mid(4, 4) == box; });
    return isoMedia ? LocalContainer::IsoMedia : LocalContainer::None;
}

// Scaling comes before the conversion, so that a thumbnail never has the full-size
// converted frame (8 MB for 1080p) behind it: only the decoder's own frames are that big.
QByteArray pipelineDescription(LocalContainer container, int width) {
    QByteArray caps = "video/x-raw,format=BGRx";
    if (width > 0)
        caps += ",width=" + QByteArray::number(std::min(width, MaximumGrabbedFrameSide)) + ",pixel-aspect-ratio=1/1";
    QByteArray source = "uridecodebin name=source";
    if (container == LocalContainer::IsoMedia)
        source = "filesrc name=source ! qtdemux name=demux demux.video_0 ! decodebin name=decoder";
    else if (container == LocalContainer::Matroska)
        source = "filesrc name=source ! matroskademux name=demux demux.video_0 ! decodebin name=decoder";
    return source + " ! videoscale ! videoconvert ! " + caps +
           " ! appsink name=sink sync=false max-buffers=1 enable-last-sample=false";
}

QString build(Pipeline& grab, const QUrl& url, int width) {
    GError* gerror = nullptr;
    const LocalContainer container = localContainer(url);
    grab.pipeline = gst_parse_launch(pipelineDescription(container, width).constData(), &gerror);
    if (!grab.pipeline || gerror) {
        const QString error = gerror ? QString::fromUtf8(gerror->message) : u"no pipeline"_s;
        g_clear_error(&gerror);
        return error;
    }
    g_signal_connect(grab.pipeline, "deep-element-added", G_CALLBACK(onElementAdded), nullptr);
    GstElement* source = gst_bin_get_by_name(GST_BIN(grab.pipeline), "source");
    const QByteArray uri = url.toEncoded();
    // filesrc takes the URI as uridecodebin does: escaped bytes, names that are not UTF-8 too.
    if (container != LocalContainer::None)
        gst_uri_handler_set_uri(GST_URI_HANDLER(source), uri.constData(), nullptr);
    else
        g_object_set(source, "uri", uri.constData(), nullptr);
    gst_object_unref(source);
    grab.sink = gst_bin_get_by_name(GST_BIN(grab.pipeline), "sink");
    grab.bus = gst_element_get_bus(grab.pipeline);
    return {};
}

// The demuxer's first buffer, held before the decoder: by then the demuxer knows the
// duration and can seek, so the frame at the start is never decoded, scaled and
// converted only to be flushed (a 1080p frame's decoding, on every grab). Outlives the
// pipeline, whose streaming thread calls it.
struct FirstBufferHold {
    GstBus* bus = nullptr;
    GstPad* pad = nullptr; // the decoder's sink pad, owned
    gulong probe = 0;
    std::atomic<bool> posted = false;
    std::atomic<bool> released = false;
    std::atomic<bool> removing = false; // whoever sets it first removes the probe

    ~FirstBufferHold() {
        if (pad && probe && !removing.exchange(true))
            gst_pad_remove_probe(pad, probe);
        if (pad)
            gst_object_unref(pad);
    }
    FirstBufferHold() = default;
    FirstBufferHold(const FirstBufferHold&) = delete;
    FirstBufferHold& operator=(const FirstBufferHold&) = delete;
    // Lets the buffers through: the held one, or, after a flushing seek, the first new one.
    void release() {
        released = true;
        if (pad && probe && !removing.exchange(true))
            gst_pad_remove_probe(pad, probe);
    }
};

GstPadProbeReturn holdFirstBuffer(GstPad*, GstPadProbeInfo*, gpointer data) {
    auto* hold = static_cast<FirstBufferHold*>(data);
    if (hold->released)
        return hold->removing.exchange(true) ? GST_PAD_PROBE_PASS : GST_PAD_PROBE_REMOVE;
    if (!hold->posted.exchange(true))
        gst_bus_post(hold->bus, gst_message_new_application(nullptr, gst_structure_new_empty(FirstBufferMessage)));
    return GST_PAD_PROBE_OK;
}

// Holds the first buffer of a demuxer pipeline (one with a decoder named "decoder").
void holdFirstBufferIn(Pipeline& grab, FirstBufferHold& hold) {
    GstElement* decoder = gst_bin_get_by_name(GST_BIN(grab.pipeline), "decoder");
    if (!decoder)
        return;
    hold.bus = grab.bus;
    hold.pad = gst_element_get_static_pad(decoder, "sink");
    gst_object_unref(decoder);
    if (hold.pad)
        hold.probe = gst_pad_add_probe(
            hold.pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BLOCK | GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
            holdFirstBuffer, &hold, nullptr);
}

// After a local film's seek the decoder starts at a key frame: the first at or after the
// position asked for, so that an exact position does not cost decoding from the key frame
// before it. One the demuxer's index put before it (a Matroska file may index only the
// start of each cluster, seconds apart) is passed over unless no later key frame comes
// before the end. Frames before the first key frame are passed over too: the demuxer may
// start from an index point that is not one. From the key frame on, the frames go to the
// decoder as they come, until the first one decoded prerolls the pipeline. (An end of the
// stream sent right after the key frame, so that a decoder that reorders frames gave it
// out without the next two or three, made libav's H.264 decoder crash in its drain now and
// then while grabs were cancelled around it.)
// Outlives the pipeline, whose streaming thread calls it.
struct FromKeyFrame {
    GstClockTime target = GST_CLOCK_TIME_NONE;
    GstBuffer* earlier = nullptr; // the last key frame before the target, for want of a later one
    // Frames that are not key frames passed over on the way to one. A stream that never
    // marks one (or has none for this long) goes to the decoder as it is after these.
    static constexpr int MostPassedOver = 300;
    int passedOver = 0;
    bool passThrough = false;
    bool takingEarlier = false;
    std::atomic<int> handed = 0; // key frames given to the decoder

    FromKeyFrame() = default;
    FromKeyFrame(const FromKeyFrame&) = delete;
    FromKeyFrame& operator=(const FromKeyFrame&) = delete;
    ~FromKeyFrame() {
        if (earlier)
            gst_buffer_unref(earlier);
    }
};

GstClockTime timeOf(GstBuffer* buffer) {
    return GST_BUFFER_PTS_IS_VALID(buffer) ? GST_BUFFER_PTS(buffer) : GST_BUFFER_DTS(buffer);
}

GstPadProbeReturn fromKeyFrame(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
    auto* start = static_cast<FromKeyFrame*>(data);
    if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
        GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
        // The end came before any key frame at or after the target: the last one before it.
        if (GST_EVENT_TYPE(event) == GST_EVENT_EOS && start->handed == 0 && start->earlier) {
            start->takingEarlier = true;
            gst_pad_chain(pad, std::exchange(start->earlier, nullptr));
        }
        return GST_PAD_PROBE_PASS;
    }
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (start->passThrough || !buffer)
        return GST_PAD_PROBE_PASS;
    if (GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT)) {
        if (++start->passedOver <= FromKeyFrame::MostPassedOver)
            return GST_PAD_PROBE_DROP;
        start->passThrough = true;
        return GST_PAD_PROBE_PASS;
    }
    const GstClockTime time = timeOf(buffer);
    if (!start->takingEarlier && GST_CLOCK_TIME_IS_VALID(start->target) && GST_CLOCK_TIME_IS_VALID(time) &&
        time < start->target) {
        gst_buffer_replace(&start->earlier, buffer);
        return GST_PAD_PROBE_DROP;
    }
    ++start->handed;
    start->passThrough = true;
    return GST_PAD_PROBE_PASS;
}

GstPadProbeReturn countFrame(GstPad*, GstPadProbeInfo*, gpointer data) {
    ++*static_cast<std::atomic<int>*>(data);
    return GST_PAD_PROBE_OK;
}

// Seeks the held pipeline's demuxer to `fraction` of its duration, then lets the buffers
// through from a key frame; without a duration, from where they were.
// `decoded` counts the buffers the decoder is given from there.
void seekHeldPipeline(Pipeline& grab, FirstBufferHold& hold, double fraction, FromKeyFrame& start,
                      std::atomic<int>& decoded) {
    gint64 duration = 0;
    GstElement* demux = gst_bin_get_by_name(GST_BIN(grab.pipeline), "demux");
    if (demux && gst_pad_peer_query_duration(hold.pad, GST_FORMAT_TIME, &duration) && duration > 0) {
        // Released and probed before the seek: its flush wakes the held buffer, which is
        // dropped, and the demuxer may push from its new position before the seek returns.
        hold.released = true;
        start.target = GstClockTime(double(duration) * fraction);
        gst_pad_add_probe(hold.pad, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                          fromKeyFrame, &start, nullptr);
        gst_pad_add_probe(hold.pad, GST_PAD_PROBE_TYPE_BUFFER, countFrame, &decoded, nullptr);
        gst_element_seek_simple(demux, GST_FORMAT_TIME,
                                GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT | GST_SEEK_FLAG_SNAP_BEFORE),
                                gint64(start.target));
    }
    if (demux)
        gst_object_unref(demux);
    hold.release();
}

// Ties a cancel to the grab's bus for as long as the grab runs.
class CancelScope {
public:
    CancelScope(FrameGrabCancel* cancel, GstBus* bus) : m_cancel(cancel), m_attached(!cancel || cancel->attach(bus)) {}
    ~CancelScope() {
        if (m_cancel)
            m_cancel->detach();
    }
    CancelScope(const CancelScope&) = delete;
    CancelScope& operator=(const CancelScope&) = delete;
    // False when cancelled before the grab began.
    [[nodiscard]] bool attached() const { return m_attached; }

private:
    FrameGrabCancel* m_cancel;
    bool m_attached;
};

} // namespace

bool isLocalMatroskaFile(const QUrl& url) {
    return localContainer(url) == LocalContainer::Matroska;
}

void FrameGrabCancel::cancel() {
    std::lock_guard lock(m_mutex);
    if (m_cancelled)
        return;
    m_cancelled = true;
    if (m_bus)
        gst_bus_post(m_bus, gst_message_new_application(nullptr, gst_structure_new_empty(CancelMessage)));
}

bool FrameGrabCancel::isCancelled() const {
    std::lock_guard lock(m_mutex);
    return m_cancelled;
}

bool FrameGrabCancel::attach(GstBus* bus) {
    std::lock_guard lock(m_mutex);
    if (m_cancelled)
        return false;
    m_bus = GST_BUS(gst_object_ref(bus));
    return true;
}

void FrameGrabCancel::detach() {
    std::lock_guard lock(m_mutex);
    if (m_bus)
        gst_object_unref(std::exchange(m_bus, nullptr));
}

FrameGrabResult grabFrame(const QUrl& url, double fraction, std::chrono::milliseconds deadline,
                          const FrameGrabOptions& options) {
    FrameGrabResult result;
    if (!initialize()) {
        result.error = u"GStreamer is not available"_s;
        return result;
    }
    const Clock::time_point end = Clock::now() + deadline;
    // These outlive the pipeline, whose streaming thread may call them.
    FirstBufferHold hold;
    FromKeyFrame startAtKeyFrame;
    std::atomic<int> framesMade = 0;
    std::atomic<int> framesDecoded = 0;
    Pipeline grab;
    if (result.error = build(grab, url, options.width); !result.error.isEmpty())
        return result;
    if (GstPad* sinkPad = gst_element_get_static_pad(grab.sink, "sink")) {
        gst_pad_add_probe(sinkPad, GST_PAD_PROBE_TYPE_BUFFER, countFrame, &framesMade, nullptr);
        gst_object_unref(sinkPad);
    }
    const CancelScope cancelScope(options.cancel, grab.bus);
    if (!cancelScope.attached()) {
        result.error = u"cancelled"_s;
        return result;
    }
    holdFirstBufferIn(grab, hold);
    if (gst_element_set_state(grab.pipeline, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE) {
        result.error = waitForPreroll(grab.bus, Clock::now());
        if (result.error.isEmpty() || result.error == u"timed out"_s)
            result.error = u"cannot pause"_s;
        return result;
    }
    bool held = false;
    if (result.error = waitForPreroll(grab.bus, end, hold.probe ? &held : nullptr); !result.error.isEmpty())
        return result;
    if (held) {
        seekHeldPipeline(grab, hold, fraction, startAtKeyFrame, framesDecoded);
        if (result.error = waitForPreroll(grab.bus, end); !result.error.isEmpty())
            return result;
    } else if (gint64 duration = 0;
               gst_element_query_duration(grab.pipeline, GST_FORMAT_TIME, &duration) && duration > 0) {
        const auto position = gint64(double(duration) * fraction);
        if (gst_element_seek_simple(grab.pipeline, GST_FORMAT_TIME,
                                    GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), position)) {
            if (result.error = waitForPreroll(grab.bus, end); !result.error.isEmpty())
                return result;
        }
    }
    GstSample* sample = gst_app_sink_try_pull_preroll(GST_APP_SINK(grab.sink), remainingTime(end));
    if (!sample) {
        result.error = u"no video frame"_s;
        return result;
    }
    result.frame = imageFromSample(sample, &result.error);
    gst_sample_unref(sample);
    result.framesMade = framesMade;
    result.framesDecoded = framesDecoded;
    return result;
}

} // namespace platform::gst
