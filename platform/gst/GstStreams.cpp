/*
 * Turns what a demuxer shows on its source pads into StreamInfo records. streamsOfDemuxer()
 * searches a bin for its single demuxer and walks the pads: the caps settle the kind first, then
 * the language comes from the pad's sticky tag events and describeCaps() adds codec, decodability
 * and size. Kind, codec and size are read from the first structure of the caps. The result is all
 * or nothing, as one pad that cannot be classed discards the streams gathered before it.
 */
#include "platform/gst/GstStreams.h"

#include <cstring>

namespace platform::gst {

namespace {

// Rows are tried from the top and the first match wins, so a row with fewer conditions must come
// after the stricter ones for the same name. The audio/mpeg version 1 row without a layer is such
// a fallback: placed above the layer rows, it would turn layer 2 into ".mp3".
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

bool isRaw(const char* name) {
    return g_str_has_prefix(name, "video/x-raw") || g_str_has_prefix(name, "audio/x-raw");
}

bool isSubtitle(const char* name) {
    // Matched as prefixes, so application/x-subtitle also covers longer names such as
    // application/x-subtitle-vtt.
    static const char* const kinds[] = {"text/", "subpicture/", "closedcaption/", "subtitle/",
                                        "application/x-ssa", "application/x-ass", "application/x-subtitle"};
    for (const char* kind : kinds) {
        if (g_str_has_prefix(name, kind))
            return true;
    }
    return false;
}

bool isDemuxer(GstElement* element) {
    GstElementFactory* factory = gst_element_get_factory(element);
    // The class is a slash-separated text such as Codec/Demuxer, hence the substring search in it.
    // An element without a factory counts as no demuxer.
    const char* klass = factory ? gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS) : nullptr;
    return klass && std::strstr(klass, "Demuxer");
}

// The demuxer inside `bin` when there is exactly one (its reference is the caller's).
GstElement* onlyDemuxer(GstElement* bin) {
    GstElement* found = nullptr;
    int count = 0;
    GstIterator* elements = gst_bin_iterate_recurse(GST_BIN(bin));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(elements, &item) == GST_ITERATOR_OK) {
        auto* element = GST_ELEMENT(g_value_get_object(&item));
        // Only the first demuxer gets a reference, since the GValue drops its own on reset. Later
        // ones just raise the count: two demuxers leave it at 2, and the one reference is given
        // back below.
        if (isDemuxer(element) && ++count == 1)
            found = GST_ELEMENT(gst_object_ref(element));
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(elements);
    if (count != 1 && found) {
        gst_object_unref(found);
        found = nullptr;
    }
    return found;
}

QString languageOfPad(GstPad* pad) {
    GstEvent* event = nullptr;
    for (guint i = 0; (event = gst_pad_get_sticky_event(pad, GST_EVENT_TAG, i)); ++i) {
        GstTagList* tags = nullptr;
        gst_event_parse_tag(event, &tags);
        // The tag list belongs to the event, so the language is copied into a QString before the
        // event is released. A pad may hold several tag events; the first that names a language
        // ends the search.
        const QString language = languageOfTags(tags);
        gst_event_unref(event);
        if (!language.isEmpty())
            return language;
    }
    return {};
}

// A demuxer's pad as a stream; nothing when its caps are missing or of no known kind.
std::optional<StreamInfo> streamOfPad(GstPad* pad, int number) {
    GstCaps* caps = gst_pad_get_current_caps(pad);
    const auto type = typeOfCaps(caps);
    std::optional<StreamInfo> stream;
    if (type) {
        stream.emplace();
        // The type must be set before describeCaps() runs, as that reads the picture size only for
        // a Video stream.
        stream->type = *type;
        stream->number = number;
        stream->language = languageOfPad(pad);
        describeCaps(*stream, caps);
    }
    if (caps)
        gst_caps_unref(caps);
    return stream;
}

} // namespace

std::optional<DiscoveryResult> streamsOfDemuxer(GstElement* bin) {
    GstElement* demuxer = bin ? onlyDemuxer(bin) : nullptr;
    if (!demuxer)
        return std::nullopt;
    DiscoveryResult result;
    result.status = DiscoveryResult::Ok;
    bool known = true;
    GstIterator* pads = gst_element_iterate_src_pads(demuxer);
    GValue item = G_VALUE_INIT;
    while (known && gst_iterator_next(pads, &item) == GST_ITERATOR_OK) {
        // The count so far is the stream's number: 0 for the first pad, 1 for the second. A pad
        // that gives no stream ends the loop through `known`, and the partial result is dropped
        // only after the references are released.
        const auto stream = streamOfPad(GST_PAD(g_value_get_object(&item)), static_cast<int>(result.streams.size()));
        known = stream.has_value();
        if (stream)
            result.streams.append(*stream);
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(pads);
    gst_object_unref(demuxer);
    if (!known || result.streams.isEmpty())
        return std::nullopt;
    return result;
}

QString codecOfCaps(const GstStructure* structure) {
    const char* name = gst_structure_get_name(structure);
    for (const CapsCode& entry : CapsCodes) {
        if (g_strcmp0(entry.name, name) != 0)
            continue;
        int value = 0;
        // A missing field fails like a wrong value. For audio/mpeg with mpegversion 1 and layer 2,
        // the version 4 and 2 rows fail, then the layer 3 row, and the next gives "mpga"; without
        // a layer the search falls through to ".mp3".
        if (entry.field && (!gst_structure_get_int(structure, entry.field, &value) || value != entry.value))
            continue;
        if (entry.secondField &&
            (!gst_structure_get_int(structure, entry.secondField, &value) || value != entry.secondValue))
            continue;
        return QString::fromLatin1(entry.code);
    }
    return {};
}

bool isDecodable(GstCaps* caps) {
    if (!caps || gst_caps_get_size(caps) == 0)
        return false;
    // Raw data needs no decoder, so video/x-raw counts as decodable although it has no row in the
    // codec table.
    if (isRaw(gst_structure_get_name(gst_caps_get_structure(caps, 0))))
        return true;
    GList* decoders = gst_element_factory_list_get_elements(GST_ELEMENT_FACTORY_TYPE_DECODER, GST_RANK_MARGINAL);
    // FALSE asks only that a decoder's sink caps intersect these, not that they contain them
    // entirely. The filter returns a list of its own, so both lists have to be freed.
    GList* accepting = gst_element_factory_list_filter(decoders, caps, GST_PAD_SINK, FALSE);
    const bool found = accepting != nullptr;
    gst_plugin_feature_list_free(accepting);
    gst_plugin_feature_list_free(decoders);
    return found;
}

std::optional<StreamInfo::Type> typeOfCaps(const GstCaps* caps) {
    if (!caps || gst_caps_get_size(caps) == 0)
        return std::nullopt;
    const char* name = gst_structure_get_name(gst_caps_get_structure(caps, 0));
    if (g_str_has_prefix(name, "audio/"))
        return StreamInfo::Audio;
    if (g_str_has_prefix(name, "video/") || g_str_has_prefix(name, "image/"))
        return StreamInfo::Video;
    if (isSubtitle(name))
        return StreamInfo::Text;
    return std::nullopt;
}

void describeCaps(StreamInfo& stream, GstCaps* caps) {
    if (!caps || gst_caps_get_size(caps) == 0)
        return;
    const GstStructure* structure = gst_caps_get_structure(caps, 0);
    stream.capsName = QString::fromUtf8(gst_structure_get_name(structure));
    stream.codec = codecOfCaps(structure);
    stream.decodable = isDecodable(caps);
    int width = 0;
    int height = 0;
    // A size that is already set is kept. Width and height are taken only together: caps with a
    // width but no height leave the size as it was.
    if (stream.type == StreamInfo::Video && stream.size.isEmpty() && gst_structure_get_int(structure, "width", &width) &&
        gst_structure_get_int(structure, "height", &height))
        stream.size = QSize(width, height);
}

QString languageOfTags(const GstTagList* tags) {
    gchar* code = nullptr;
    if (!tags || !gst_tag_list_get_string(tags, GST_TAG_LANGUAGE_CODE, &code))
        return {};
    // The tag list hands out a newly allocated string, which has to be freed once it is copied.
    QString language = QString::fromUtf8(code);
    g_free(code);
    return language;
}

} // namespace platform::gst
