#include "platform/gst/GstDiscovererProbe.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/FileURL.h"
#include "platform/gst/GstAudioOutputs.h"
#include "platform/gst/GstStreams.h"

#include <gst/gst.h>
#include <gst/pbutils/pbutils.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace platform::gst {

namespace {

StreamInfo::Type typeOf(GstDiscovererStreamInfo* info) {
    if (GST_IS_DISCOVERER_VIDEO_INFO(info))
        return StreamInfo::Video;
    if (GST_IS_DISCOVERER_AUDIO_INFO(info))
        return StreamInfo::Audio;
    if (GST_IS_DISCOVERER_SUBTITLE_INFO(info))
        return StreamInfo::Text;
    return StreamInfo::Other;
}

QString languageOf(GstDiscovererStreamInfo* info, StreamInfo::Type type) {
    const char* language = nullptr;
    if (type == StreamInfo::Audio)
        language = gst_discoverer_audio_info_get_language(GST_DISCOVERER_AUDIO_INFO(info));
    else if (type == StreamInfo::Text)
        language = gst_discoverer_subtitle_info_get_language(GST_DISCOVERER_SUBTITLE_INFO(info));
    if (language)
        return QString::fromUtf8(language);
    return languageOfTags(gst_discoverer_stream_info_get_tags(info));
}

StreamInfo streamOf(GstDiscovererStreamInfo* info, int position) {
    StreamInfo stream;
    stream.type = typeOf(info);
    const int number = gst_discoverer_stream_info_get_stream_number(info);
    stream.number = number >= 0 ? number : position;
    stream.language = languageOf(info, stream.type);
    if (stream.type == StreamInfo::Video) {
        auto* video = GST_DISCOVERER_VIDEO_INFO(info);
        stream.size = QSize(static_cast<int>(gst_discoverer_video_info_get_width(video)),
                            static_cast<int>(gst_discoverer_video_info_get_height(video)));
    }
    GstCaps* caps = gst_discoverer_stream_info_get_caps(info);
    if (caps) {
        describeCaps(stream, caps);
        gst_caps_unref(caps);
    }
    return stream;
}

DiscoveryResult::Status statusOf(GstDiscovererResult result) {
    switch (result) {
    case GST_DISCOVERER_OK: return DiscoveryResult::Ok;
    case GST_DISCOVERER_URI_INVALID: return DiscoveryResult::UriInvalid;
    case GST_DISCOVERER_TIMEOUT: return DiscoveryResult::Timeout;
    case GST_DISCOVERER_BUSY: return DiscoveryResult::Busy;
    case GST_DISCOVERER_MISSING_PLUGINS: return DiscoveryResult::MissingPlugins;
    case GST_DISCOVERER_ERROR: break;
    }
    return DiscoveryResult::Error;
}

// The plugins a first pipeline plugs for common media, in the order it needs them. Loading
// them up front overlaps their loading (the decoders' alone is a large part of a first
// preroll) with the rest of start-up, instead of each one waiting for the one before as
// the pipeline finds it needs it. A missing plugin is skipped.
//
// The decoders' plugin comes after everything a pipeline needs before its decoders: it
// takes most of the time (its libraries pull in about 180 others), and GStreamer loads
// one plugin at a time, so a pipeline needing a small plugin while it loads would wait
// for it instead of finding its streams meanwhile.
void preloadPlaybackPlugins() {
    const auto load = [](const char* name) {
        if (GstPlugin* plugin = gst_plugin_load_by_name(name))
            gst_object_unref(plugin);
    };
    static const char* const beforeOutputs[] = {
        // The pipeline and its sinks, made with the engine.
        "coreelements", "playback", "app", "videofilter", "autodetect",
        // Its source's type, demuxer and parsers.
        "typefindfunctions", "isomp4", "videoparsersbad", "audioparsers",
    };
    static const char* const afterOutputs[] = {
        // The decoders, then what the pipeline plugs after them.
        "libav", "videoconvertscale", "deinterlace", "volume", "audioconvert", "audioresample",
    };
    for (const char* name : beforeOutputs)
        load(name);
    // The outputs the automatic sink tries first, where there may be one: it opens them
    // before the pipeline can pause, and the decoders' plugin, the slowest to load, would
    // keep them waiting (plugins load one at a time).
    if (audioOutputMayExist(AudioOutputPlaces::ofThisProcess())) {
        load("pulseaudio");
        load("alsa");
    }
    for (const char* name : afterOutputs)
        load(name);
}

} // namespace

bool initialize() {
    static std::once_flag once;
    static bool started = false;
    std::call_once(once, [] { started = gst_init_check(nullptr, nullptr, nullptr); });
    return started;
}

void initializeInBackground() {
    // Not at background priority: the sooner it forks, the less it write-protects.
    DispatchQueue::global(DispatchPriority::Default)->async([] { (void)initialize(); });
}

namespace {

// Whether the first playback was prepared for and has begun, and the work waiting for it.
// Never destroyed: a pipeline's streaming thread may report while the process exits.
struct FirstPlaybackState {
    std::mutex lock;
    bool expected = false;
    bool begun = false;
    std::vector<std::function<void()>> waiting;
};

FirstPlaybackState& firstPlayback() {
    static auto* state = new FirstPlaybackState;
    return *state;
}

} // namespace

void firstPlaybackDidStart() {
    std::vector<std::function<void()>> waiting;
    {
        std::lock_guard lock(firstPlayback().lock);
        if (firstPlayback().begun)
            return;
        firstPlayback().begun = true;
        waiting.swap(firstPlayback().waiting);
    }
    for (auto& work : waiting)
        DispatchQueue::global(DispatchPriority::High)->async(std::move(work));
}

void preloadPlaybackPluginsInBackground() {
    static std::once_flag once;
    std::call_once(once, [] {
        {
            std::lock_guard lock(firstPlayback().lock);
            firstPlayback().expected = true;
        }
        DispatchQueue::global(DispatchPriority::High)->async([] {
            if (initialize())
                preloadPlaybackPlugins();
        });
        DispatchQueue::global(DispatchPriority::Default)->after(FirstPlaybackWait, [] { firstPlaybackDidStart(); });
    });
}

void afterFirstPlaybackStart(std::function<void()> work) {
    {
        std::lock_guard lock(firstPlayback().lock);
        if (firstPlayback().expected && !firstPlayback().begun) {
            firstPlayback().waiting.push_back(std::move(work));
            return;
        }
    }
    DispatchQueue::global(DispatchPriority::High)->async(std::move(work));
}

DiscoveryResult discover(const QUrl& url, std::chrono::milliseconds timeout) {
    DiscoveryResult result;
    if (!initialize())
        return result;
    const GstClockTime limit = static_cast<GstClockTime>(std::max<qint64>(timeout.count(), 1)) * GST_MSECOND;
    GstDiscoverer* discoverer = gst_discoverer_new(limit, nullptr);
    if (!discoverer)
        return result;
    const QByteArray uri = platform::FileURL::encoded(url);
    GstDiscovererInfo* info = gst_discoverer_discover_uri(discoverer, uri.constData(), nullptr);
    if (info) {
        result.status = statusOf(gst_discoverer_info_get_result(info));
        result.duration = static_cast<double>(gst_discoverer_info_get_duration(info)) / GST_SECOND;
        result.seekable = gst_discoverer_info_get_seekable(info);
        GList* streams = gst_discoverer_info_get_stream_list(info);
        int position = 0;
        for (GList* item = streams; item; item = item->next) {
            auto* stream = static_cast<GstDiscovererStreamInfo*>(item->data);
            if (GST_IS_DISCOVERER_CONTAINER_INFO(stream))
                continue;
            result.streams.append(streamOf(stream, position++));
        }
        gst_discoverer_stream_info_list_free(streams);
        // In the media's stream order, numbered from 0 as the other engine numbers them.
        std::stable_sort(result.streams.begin(), result.streams.end(),
                         [](const StreamInfo& a, const StreamInfo& b) { return a.number < b.number; });
        for (int i = 0; i < result.streams.size(); ++i)
            result.streams[i].number = i;
        gst_discoverer_info_unref(info);
    } else {
        result.status = DiscoveryResult::Error;
    }
    g_object_unref(discoverer);
    return result;
}

bool setFeatureRank(const QString& name, int rank) {
    if (!initialize())
        return false;
    GstPluginFeature* feature = gst_registry_lookup_feature(gst_registry_get(), name.toUtf8().constData());
    if (!feature)
        return false;
    gst_plugin_feature_set_rank(feature, static_cast<guint>(rank));
    gst_object_unref(feature);
    return true;
}

} // namespace platform::gst
