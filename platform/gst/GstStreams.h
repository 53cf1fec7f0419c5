#pragma once
// How a stream reads from the caps and tags its demuxer gives it: its kind, its codec
// code, its language, its picture size and whether GStreamer can decode it. Shared by
// the discoverer probe and the play pipeline's preroll, so that both describe a media
// alike. Internal to platform/gst (it includes GStreamer). Any thread.

#include "platform/gst/GstDiscovererProbe.h"

#include <gst/gst.h>

#include <optional>

namespace platform::gst {

// The codec code of the caps table ("avc1", "aac", ...), empty when it has none.
QString codecOfCaps(const GstStructure* structure);
// Raw, or a decoder of rank marginal or better accepts the caps.
bool isDecodable(GstCaps* caps);
// The kind of stream the caps carry, as the discoverer sorts them (image/* is video);
// nothing for caps that are no audio, video or subtitle stream.
std::optional<StreamInfo::Type> typeOfCaps(const GstCaps* caps);
// Fills the caps name, the codec code and whether it decodes; for video, the size the
// caps give.
void describeCaps(StreamInfo& stream, GstCaps* caps);
// The language code of stream tags, empty when they give none.
QString languageOfTags(const GstTagList* tags);
// The streams of the one demuxer inside `bin` (searched at every depth), in the order of
// its pads, numbered from 0 and described from each pad's caps and tags; its status Ok
// and no duration. Nothing when `bin` holds no demuxer or more than one, when the
// demuxer has no pad, or when a pad has no caps or caps of no known kind. Call it once
// the bin has prerolled (the demuxer has made all its pads by then).
std::optional<DiscoveryResult> streamsOfDemuxer(GstElement* bin);

} // namespace platform::gst
