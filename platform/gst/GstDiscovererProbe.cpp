#include "platform/gst/GstDiscovererProbe.h"

#include "platform/dispatch/DispatchQueue.h"

#include <gst/gst.h>
#include <gst/pbutils/pbutils.h>

#include <algorithm>
#include <mutex>

namespace platform::gst {

namespace {

struct CapsCode {
    const char* name;
    const char* field; // an integer field that must match, or nullptr
    int value;
    const char* code;
    const char* secondField = nullptr; // a second one, or nullptr
    int secondValue = 0;
};

// Caps to the codec codes the media layer knows (then mapped by its own table).
const CapsCode CapsCodes[] = {
    {"video/x-h264", nullptr, 0, "avc1"},   {"video/x-h265", nullptr, 0, "hvc1"},
    {"video/mpeg", "mpegversion", 4, "mp4v"}, {"video/mpeg", "mpegversion", 2, "mp2v"},
    {"video/mpeg", "mpegversion", 1, "mp1v"}, {"video/x-vp8", nullptr, 0, "vp08"},
    {"video/x-vp9", nullptr, 0, "vp09"},    {"video/x-av1", nullptr, 0, "av01"},
    {"image/jpeg", nullptr, 0, "jpeg"},     {"video/x-flash-video", nullptr, 0, "flv1"},
    {"audio/mpeg", "mpegversion", 4, "aac"}, {"audio/mpeg", "mpegversion", 2, "aac"},
    // MPEG-1 audio by its layer: layer 3 is ".mp3", layers 1 and 2 are "mpga" (as libvlc
    // names them).
    {"audio/mpeg", "mpegversion", 1, ".mp3", "layer", 3}, {"audio/mpeg", "mpegversion", 1, "mpga", "layer", 2},
    {"audio/mpeg", "mpegversion", 1, "mpga", "layer", 1}, {"audio/mpeg", "mpegversion", 1, ".mp3"},
    {"audio/x-ac3", nullptr, 0, "ac-3"},
    {"audio/x-eac3", nullptr, 0, "ec-3"},   {"audio/x-opus", nullptr, 0, "opus"},
    {"audio/x-flac", nullptr, 0, "flac"},   {"audio/x-alac", nullptr, 0, "alac"},
    {"audio/x-vorbis", nullptr, 0, "vorb"}, {"audio/x-raw", nullptr, 0, "lpcm"},
};

QString codecOfCaps(const GstStructure* structure) {
    const char* name = gst_structure_get_name(structure);
    for (const CapsCode& entry : CapsCodes) {
        if (g_strcmp0(entry.name, name) != 0)
            continue;
        int value = 0;
        if (entry.field && (!gst_structure_get_int(structure, entry.field, &value) || value != entry.value))
            continue;
        if (entry.secondField &&
            (!gst_structure_get_int(structure, entry.secondField, &value) || value != entry.secondValue))
            continue;
        return QString::fromLatin1(entry.code);
    }
    return {};
}

bool isRaw(const char* name) {
    return g_str_has_prefix(name, "video/x-raw") || g_str_has_prefix(name, "audio/x-raw");
}

bool hasDecoder(GstCaps* caps) {
    GList* decoders = gst_element_factory_list_get_elements(GST_ELEMENT_FACTORY_TYPE_DECODER, GST_RANK_MARGINAL);
    GList* accepting = gst_element_factory_list_filter(decoders, caps, GST_PAD_SINK, FALSE);
    const bool found = accepting != nullptr;
    gst_plugin_feature_list_free(accepting);
    gst_plugin_feature_list_free(decoders);
    return found;
}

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
    QString result;
    if (const GstTagList* tags = gst_discoverer_stream_info_get_tags(info)) {
        gchar* code = nullptr;
        if (gst_tag_list_get_string(tags, GST_TAG_LANGUAGE_CODE, &code)) {
            result = QString::fromUtf8(code);
            g_free(code);
        }
    }
    return result;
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
    if (caps && gst_caps_get_size(caps) > 0) {
        const GstStructure* structure = gst_caps_get_structure(caps, 0);
        stream.capsName = QString::fromUtf8(gst_structure_get_name(structure));
        stream.codec = codecOfCaps(structure);
        stream.decodable = isRaw(gst_structure_get_name(structure)) || hasDecoder(caps);
    }
    if (caps)
        gst_caps_unref(caps);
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

DiscoveryResult discover(const QUrl& url, std::chrono::milliseconds timeout) {
    DiscoveryResult result;
    if (!initialize())
        return result;
    const GstClockTime limit = static_cast<GstClockTime>(std::max<qint64>(timeout.count(), 1)) * GST_MSECOND;
    GstDiscoverer* discoverer = gst_discoverer_new(limit, nullptr);
    if (!discoverer)
        return result;
    const QByteArray uri = url.isLocalFile() ? QUrl::fromLocalFile(url.toLocalFile()).toEncoded() : url.toEncoded();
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
