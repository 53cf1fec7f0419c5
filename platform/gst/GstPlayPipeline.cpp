#include "platform/gst/GstPlayPipeline.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/FileURL.h"
#include "platform/gst/GstAudioOutputs.h"
#include "platform/gst/GstDiscovererProbe.h"
#include "platform/gst/GstStreams.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace platform::gst {

namespace {

// playbin's GstPlayFlags.
constexpr guint PlayFlagAudio = 1u << 1;
constexpr guint PlayFlagText = 1u << 2;

void prepareRegistry() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The adaptive demuxer of the good plugins needs playbin3; under playbin it
        // fails where the older one of the bad plugins plays.
        setFeatureRank(QStringLiteral("hlsdemux2"), GST_RANK_NONE);
    });
}

struct MappedSample {
    GstSample* sample = nullptr;
    GstBuffer* buffer = nullptr;
    GstMapInfo map{};
};

void releaseMappedSample(void* info) {
    auto* mapped = static_cast<MappedSample*>(info);
    gst_buffer_unmap(mapped->buffer, &mapped->map);
    gst_sample_unref(mapped->sample);
    delete mapped;
}

} // namespace

struct PlayPipeline::Shared {
    GstElement* playbin = nullptr;
    GstElement* balance = nullptr;
    GstElement* gamma = nullptr;
    std::atomic<bool> live{false};
    // Counts loads (main thread): what was posted for an earlier URI is dropped on arrival.
    std::atomic<quint64> generation{0};
    // The load whose streaming threads run now, set by the state thread once the earlier
    // one's are joined: what the bus and the sink stamp on what they post.
    std::atomic<quint64> streamGeneration{0};
    bool hasUri = false;                // main thread: a URI is set (queries have an answer)
    PlayPipeline::EventHandler handler; // main thread

    mutable std::mutex frameLock; // guards the two below
    QImage frame;
    PlayPipeline::FrameProcessor processor;

    std::weak_ptr<Shared> self;

    // State changes, in the order asked, on a thread of their own (started while there
    // is work, ended when there is none): a change to PAUSED opens the media, which may
    // block for ever (a FIFO nobody writes, a stalled mount), and NULL joins streaming
    // threads that may be blocked in a read. The main thread only hands them over.
    std::mutex workLock; // guards the two below
    std::deque<std::function<void()>> work;
    bool working = false;

    void post(PipelineEvent event) {
        dispatchAsyncMain([weak = self, event = std::move(event), posted = streamGeneration.load()] {
            const auto shared = weak.lock();
            if (shared && shared->handler && posted == shared->generation.load())
                shared->handler(event);
        });
    }

    void submit(std::function<void()> task) {
        {
            std::lock_guard lock(workLock);
            work.push_back(std::move(task));
            if (working)
                return;
            working = true;
        }
        try {
            std::thread([shared = self.lock()] {
                platform::DispatchQueue::runThreadStartHook();
                shared->runWork();
            }).detach();
        } catch (const std::system_error&) {
            // No thread to be had: the work runs here, as it would have without one.
            runWork();
        }
    }

    void runWork() {
        std::unique_lock lock(workLock);
        while (!work.empty()) {
            auto task = std::move(work.front());
            work.pop_front();
            lock.unlock();
            task();
            lock.lock();
        }
        working = false;
    }
};

namespace {

GstBusSyncReply onBusMessage(GstBus*, GstMessage* message, gpointer data) {
    auto* shared = static_cast<PlayPipeline::Shared*>(data);
    PipelineEvent event;
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ASYNC_DONE:
        event.type = PipelineEvent::AsyncDone;
        firstPlaybackDidStart();
        break;
    case GST_MESSAGE_EOS:
        event.type = PipelineEvent::EndOfStream;
        break;
    case GST_MESSAGE_DURATION_CHANGED:
        event.type = PipelineEvent::DurationChanged;
        break;
    case GST_MESSAGE_STATE_CHANGED: {
        if (GST_MESSAGE_SRC(message) != GST_OBJECT(shared->playbin))
            return GST_BUS_DROP;
        GstState previous, current, pending;
        gst_message_parse_state_changed(message, &previous, &current, &pending);
        if (current == GST_STATE_PLAYING)
            event.type = PipelineEvent::Playing;
        else if (current == GST_STATE_PAUSED && previous == GST_STATE_PLAYING && pending != GST_STATE_PLAYING)
            // (PAUSED on the way back to PLAYING is a flushing seek's lost state, not a pause.)
            event.type = PipelineEvent::Paused;
        else
            return GST_BUS_DROP;
        break;
    }
    case GST_MESSAGE_ERROR: {
        GError* error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        event.type = PipelineEvent::Error;
        firstPlaybackDidStart();
        if (error) {
            event.domain = QString::fromUtf8(g_quark_to_string(error->domain));
            event.code = error->code;
            event.message = QString::fromUtf8(error->message);
            g_error_free(error);
        }
        break;
    }
    default:
        return GST_BUS_DROP;
    }
    shared->post(std::move(event));
    return GST_BUS_DROP;
}

// The frame of a sample as an image over its mapped buffer, or null when the caps
// are unusable (no size, too large, a buffer shorter than the picture).
QImage imageOfSample(GstSample* sample, QSize* presentationSize) {
    GstCaps* caps = gst_sample_get_caps(sample);
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstVideoInfo info;
    if (!caps || !buffer || !gst_video_info_from_caps(&info, caps))
        return {};
    const int width = GST_VIDEO_INFO_WIDTH(&info);
    const int height = GST_VIDEO_INFO_HEIGHT(&info);
    const int stride = GST_VIDEO_INFO_PLANE_STRIDE(&info, 0);
    if (width <= 0 || height <= 0 || width > PlayPipeline::MaximumFrameSide ||
        height > PlayPipeline::MaximumFrameSide || stride < width * 4)
        return {};
    auto* mapped = new MappedSample{gst_sample_ref(sample), buffer, {}};
    if (!gst_buffer_map(buffer, &mapped->map, GST_MAP_READ)) {
        gst_sample_unref(sample);
        delete mapped;
        return {};
    }
    if (mapped->map.size < static_cast<gsize>(stride) * static_cast<gsize>(height)) {
        releaseMappedSample(mapped);
        return {};
    }
    const int parN = GST_VIDEO_INFO_PAR_N(&info), parD = GST_VIDEO_INFO_PAR_D(&info);
    const double ratio = parN > 0 && parD > 0 ? static_cast<double>(parN) / parD : 1.0;
    *presentationSize = QSize(std::max(1, qRound(width * ratio)), height);
    return QImage(mapped->map.data, width, height, stride, QImage::Format_RGB32, releaseMappedSample, mapped);
}

GstFlowReturn keepSample(GstSample* sample, PlayPipeline::Shared* shared) {
    if (!sample)
        return GST_FLOW_OK;
    QSize presentationSize;
    QImage image = imageOfSample(sample, &presentationSize);
    double frameTime = -1;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    const GstSegment* segment = gst_sample_get_segment(sample);
    if (buffer && segment && GST_BUFFER_PTS_IS_VALID(buffer)) {
        const guint64 streamTime = gst_segment_to_stream_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
        if (streamTime != GST_CLOCK_TIME_NONE)
            frameTime = static_cast<double>(streamTime) / GST_SECOND;
    }
    gst_sample_unref(sample);
    if (image.isNull())
        return GST_FLOW_OK; // dropped
    PlayPipeline::FrameProcessor processor;
    {
        std::lock_guard lock(shared->frameLock);
        processor = shared->processor;
    }
    if (processor)
        image = processor(image);
    {
        std::lock_guard lock(shared->frameLock);
        shared->frame = std::move(image); // the previous sample goes with its last copy
    }
    PipelineEvent event;
    event.type = PipelineEvent::NewFrame;
    event.presentationSize = presentationSize;
    event.frameTime = frameTime;
    shared->post(std::move(event));
    return GST_FLOW_OK;
}

GstFlowReturn onNewSample(GstAppSink* sink, gpointer data) {
    return keepSample(gst_app_sink_pull_sample(sink), static_cast<PlayPipeline::Shared*>(data));
}

// The frame a paused pipeline shows (after loading and after each seek).
GstFlowReturn onNewPreroll(GstAppSink* sink, gpointer data) {
    return keepSample(gst_app_sink_pull_preroll(sink), static_cast<PlayPipeline::Shared*>(data));
}

GstElement* makeVideoSink(PlayPipeline::Shared* shared) {
    GstElement* sink = gst_element_factory_make("appsink", nullptr);
    if (!sink)
        return nullptr;
    GstCaps* caps = gst_caps_from_string("video/x-raw,format=BGRx");
    g_object_set(sink, "caps", caps, "max-buffers", 1u, "drop", TRUE, "sync", TRUE, "enable-last-sample", FALSE,
                 nullptr);
    gst_caps_unref(caps);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = onNewSample;
    callbacks.new_preroll = onNewPreroll;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, shared, nullptr);
    return sink;
}

// Sizes the threads of a libav video decoder from the caps it is about to open with: it
// reads "max-threads" when it opens its codec, on each new format.
GstPadProbeReturn onDecoderCaps(GstPad*, GstPadProbeInfo* info, gpointer decoder) {
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (GST_EVENT_TYPE(event) != GST_EVENT_CAPS)
        return GST_PAD_PROBE_OK;
    GstCaps* caps = nullptr;
    gst_event_parse_caps(event, &caps);
    const GstStructure* structure = caps && gst_caps_get_size(caps) > 0 ? gst_caps_get_structure(caps, 0) : nullptr;
    int width = 0, height = 0, rateN = 0, rateD = 1;
    if (structure) {
        gst_structure_get_int(structure, "width", &width);
        gst_structure_get_int(structure, "height", &height);
        gst_structure_get_fraction(structure, "framerate", &rateN, &rateD);
    }
    const double rate = rateD > 0 ? static_cast<double>(rateN) / rateD : 0;
    const int threads =
        PlayPipeline::decoderThreadsForPicture(width, height, rate, static_cast<int>(g_get_num_processors()));
    g_object_set(decoder, "max-threads", threads, nullptr);
    return GST_PAD_PROBE_OK;
}

void onElementSetup(GstElement*, GstElement* element, gpointer) {
    GstElementFactory* factory = gst_element_get_factory(element);
    // The frames reach the sink converted to BGRx: on one thread (the converter's default)
    // that costs a large picture milliseconds of every frame, the first one included.
    if (factory && strcmp(GST_OBJECT_NAME(factory), "videoconvert") == 0 &&
        g_object_class_find_property(G_OBJECT_GET_CLASS(element), "n-threads")) {
        g_object_set(element, "n-threads", static_cast<guint>(std::clamp<int>(int(g_get_num_processors()) / 2, 1, 4)),
                     nullptr);
        return;
    }
    const char* klass = factory ? gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS) : nullptr;
    if (!klass || !strstr(klass, "Decoder") || !strstr(klass, "Video") ||
        !g_object_class_find_property(G_OBJECT_GET_CLASS(element), "max-threads"))
        return;
    if (GstPad* pad = gst_element_get_static_pad(element, "sink")) {
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, onDecoderCaps, element, nullptr);
        gst_object_unref(pad);
    }
}

GstElement* makeVideoFilter(PlayPipeline::Shared* shared) {
    GstElement* bin = gst_bin_new("adjustments");
    shared->balance = gst_element_factory_make("videobalance", nullptr);
    shared->gamma = gst_element_factory_make("gamma", nullptr);
    if (!shared->balance || !shared->gamma) {
        gst_object_unref(gst_object_ref_sink(bin));
        return nullptr;
    }
    gst_bin_add_many(GST_BIN(bin), shared->balance, shared->gamma, nullptr);
    gst_element_link(shared->balance, shared->gamma);
    GstPad* sinkPad = gst_element_get_static_pad(shared->balance, "sink");
    GstPad* srcPad = gst_element_get_static_pad(shared->gamma, "src");
    gst_element_add_pad(bin, gst_ghost_pad_new("sink", sinkPad));
    gst_element_add_pad(bin, gst_ghost_pad_new("src", srcPad));
    gst_object_unref(sinkPad);
    gst_object_unref(srcPad);
    return bin;
}

} // namespace

PlayPipeline::PlayPipeline(Options options) : m_shared(std::make_shared<Shared>()) {
    m_shared->self = m_shared;
    if (!initialize())
        return;
    prepareRegistry();
    GstElement* playbin = gst_element_factory_make("playbin", nullptr);
    GstElement* videoSink = makeVideoSink(m_shared.get());
    GstElement* filter = makeVideoFilter(m_shared.get());
    // Without any sound output to find, the automatic sink would try each kind in turn
    // before the film could pause, and end at the same silent sink.
    const bool silent = options.fakeAudio || !audioOutputMayExist(AudioOutputPlaces::ofThisProcess());
    GstElement* audioSink = gst_element_factory_make(silent ? "fakesink" : "autoaudiosink", nullptr);
    if (!playbin || !videoSink || !filter || !audioSink) {
        for (GstElement* element : {playbin, videoSink, filter, audioSink})
            if (element)
                gst_object_unref(gst_object_ref_sink(element));
        m_shared->balance = m_shared->gamma = nullptr;
        return;
    }
    if (silent)
        g_object_set(audioSink, "sync", TRUE, nullptr);
    guint flags = 0;
    g_object_get(playbin, "flags", &flags, nullptr);
    g_object_set(playbin, "video-sink", videoSink, "video-filter", filter, "audio-sink", audioSink, "flags",
                 flags & ~PlayFlagText, nullptr);
    m_shared->playbin = playbin;
    g_signal_connect(playbin, "element-setup", G_CALLBACK(onElementSetup), nullptr);
    GstBus* bus = gst_element_get_bus(playbin);
    gst_bus_set_sync_handler(bus, onBusMessage, m_shared.get(), nullptr);
    gst_object_unref(bus);
}

PlayPipeline::~PlayPipeline() {
    teardown();
}

void PlayPipeline::teardown() {
    m_shared->handler = nullptr;
    m_shared->hasUri = false;
    if (GstElement* playbin = std::exchange(m_shared->playbin, nullptr)) {
        firstPlaybackDidStart(); // (or never will, through this pipeline)
        // After the changes asked before: NULL joins the streaming threads, and only then
        // do the bus handler and the pipeline go. Queued events find no handler meanwhile.
        m_shared->submit([shared = m_shared, playbin] {
            gst_element_set_state(playbin, GST_STATE_NULL);
            GstBus* bus = gst_element_get_bus(playbin);
            gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
            gst_object_unref(bus);
            gst_object_unref(playbin);
            std::lock_guard lock(shared->frameLock);
            shared->frame = QImage();
        });
    }
    std::lock_guard lock(m_shared->frameLock);
    m_shared->frame = QImage();
    m_shared->processor = nullptr;
}

int PlayPipeline::decoderThreadsForPicture(int width, int height, double framesPerSecond, int processors) {
    if (width <= 0 || height <= 0)
        return 0;
    constexpr double fullHD30 = 1920.0 * 1080.0 * 30.0; // pixels a second
    const double rate = framesPerSecond > 0 ? framesPerSecond : 30.0;
    const double load = static_cast<double>(width) * height * rate / fullHD30;
    const int wanted = std::max(2, static_cast<int>(std::ceil(3 * std::min(load, 1024.0))));
    return processors > 0 ? std::min(wanted, processors) : wanted;
}

bool PlayPipeline::isValid() const {
    return m_shared->playbin != nullptr;
}

void PlayPipeline::setEventHandler(EventHandler handler) {
    m_shared->handler = std::move(handler);
}

void PlayPipeline::setUri(const QUrl& url) {
    GstElement* playbin = m_shared->playbin;
    if (!playbin)
        return;
    const quint64 load = ++m_shared->generation;
    {
        std::lock_guard lock(m_shared->frameLock);
        m_shared->frame = QImage();
    }
    m_shared->live = false;
    m_shared->hasUri = !url.isEmpty();
    const QByteArray uri = url.isEmpty() ? QByteArray() : platform::FileURL::encoded(url);
    m_shared->submit([shared = m_shared, playbin, load, uri] {
        gst_element_set_state(playbin, GST_STATE_NULL); // joins the streaming threads
        shared->streamGeneration = load;
        {
            std::lock_guard lock(shared->frameLock); // a frame the old URI kept meanwhile
            shared->frame = QImage();
        }
        // A URI set again meanwhile: that load opens its own.
        if (uri.isEmpty() || load != shared->generation.load())
            return;
        g_object_set(playbin, "uri", uri.constData(), nullptr);
        const bool live = gst_element_set_state(playbin, GST_STATE_PAUSED) == GST_STATE_CHANGE_NO_PREROLL;
        shared->live = live;
        if (live) {
            // A live source does not preroll: it is as ready as it will be before playing.
            PipelineEvent event;
            event.type = PipelineEvent::AsyncDone;
            shared->post(std::move(event));
        }
    });
}

void PlayPipeline::play() {
    setState(GST_STATE_PLAYING);
}

void PlayPipeline::pause() {
    setState(GST_STATE_PAUSED);
}

void PlayPipeline::stop() {
    setState(GST_STATE_NULL);
}

void PlayPipeline::setState(int state) {
    if (GstElement* playbin = m_shared->playbin)
        m_shared->submit([playbin, state] { gst_element_set_state(playbin, GstState(state)); });
}

bool PlayPipeline::isLive() const {
    return m_shared->live;
}

bool PlayPipeline::seek(double seconds, double rate) {
    if (!m_shared->playbin || !(rate > 0))
        return false;
    const gint64 start = static_cast<gint64>(std::max(0.0, seconds) * GST_SECOND);
    return gst_element_seek(m_shared->playbin, rate, GST_FORMAT_TIME,
                            GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE), GST_SEEK_TYPE_SET, start,
                            GST_SEEK_TYPE_NONE, GST_CLOCK_TIME_NONE);
}

double PlayPipeline::position() const {
    gint64 value = 0;
    if (!m_shared->playbin || !m_shared->hasUri || !gst_element_query_position(m_shared->playbin, GST_FORMAT_TIME, &value) || value < 0)
        return -1;
    return static_cast<double>(value) / GST_SECOND;
}

double PlayPipeline::duration() const {
    gint64 value = 0;
    if (!m_shared->playbin || !m_shared->hasUri || !gst_element_query_duration(m_shared->playbin, GST_FORMAT_TIME, &value) || value <= 0)
        return -1;
    return static_cast<double>(value) / GST_SECOND;
}

std::optional<DiscoveryResult> PlayPipeline::prerolledStreams() const {
    const double length = duration();
    auto result = m_shared->playbin && length > 0 ? streamsOfDemuxer(m_shared->playbin) : std::nullopt;
    if (result)
        result->duration = length;
    return result;
}

double PlayPipeline::volume() const {
    gdouble value = 0;
    if (m_shared->playbin)
        g_object_get(m_shared->playbin, "volume", &value, nullptr);
    return value;
}

void PlayPipeline::setVolume(double volume) {
    if (m_shared->playbin)
        g_object_set(m_shared->playbin, "volume", std::clamp(volume, 0.0, 10.0), nullptr);
}

bool PlayPipeline::isMuted() const {
    gboolean value = FALSE;
    if (m_shared->playbin)
        g_object_get(m_shared->playbin, "mute", &value, nullptr);
    return value;
}

void PlayPipeline::setMuted(bool muted) {
    if (m_shared->playbin)
        g_object_set(m_shared->playbin, "mute", gboolean(muted), nullptr);
}

void PlayPipeline::setCurrentAudio(int index) {
    GstElement* playbin = m_shared->playbin;
    if (!playbin)
        return;
    guint flags = 0;
    g_object_get(playbin, "flags", &flags, nullptr);
    const guint wanted = index < 0 ? flags & ~PlayFlagAudio : flags | PlayFlagAudio;
    if (wanted != flags)
        g_object_set(playbin, "flags", wanted, nullptr);
    if (index >= 0)
        g_object_set(playbin, "current-audio", gint(index), nullptr);
}

int PlayPipeline::currentAudio() const {
    gint value = -1;
    if (m_shared->playbin)
        g_object_get(m_shared->playbin, "current-audio", &value, nullptr);
    return value;
}

bool PlayPipeline::isAudioEnabled() const {
    guint flags = 0;
    if (m_shared->playbin)
        g_object_get(m_shared->playbin, "flags", &flags, nullptr);
    return flags & PlayFlagAudio;
}

void PlayPipeline::setBalance(double contrast, double brightness, double saturation, double hue) {
    if (m_shared->balance)
        g_object_set(m_shared->balance, "contrast", std::clamp(contrast, 0.0, 2.0), "brightness",
                     std::clamp(brightness, -1.0, 1.0), "saturation", std::clamp(saturation, 0.0, 2.0), "hue",
                     std::clamp(hue, -1.0, 1.0), nullptr);
}

void PlayPipeline::setGamma(double gamma) {
    if (m_shared->gamma)
        g_object_set(m_shared->gamma, "gamma", std::clamp(gamma, 0.01, 10.0), nullptr);
}

void PlayPipeline::setFrameProcessor(FrameProcessor processor) {
    std::lock_guard lock(m_shared->frameLock);
    m_shared->processor = std::move(processor);
}

QImage PlayPipeline::latestFrame() const {
    std::lock_guard lock(m_shared->frameLock);
    return m_shared->frame;
}

} // namespace platform::gst
