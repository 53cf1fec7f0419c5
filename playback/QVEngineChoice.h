#pragma once
// The rule by which a player window picks its engine: the second engine plays a media
// when its probe accepted it (AVFoundationSupported) and every valid subtitles of the
// media is an external file the subtitles parser can decode (SRT); invalid subtitles
// are ignored. Everything else goes to the VLC engine. Any thread, for a media that
// nobody changes meanwhile.

#include <QString>

class QVMedia;

namespace QVEngineChoice {

[[nodiscard]] bool secondEngineSupportsMedia(const QVMedia& media);

// Whether the media goes to libvlc whatever the second engine's probe says: one of its
// subtitles (those in its list, such as side files, and those its text tracks make) is
// embedded or in a format the subtitles parser cannot decode.
[[nodiscard]] bool subtitlesNeedLibvlc(const QVMedia& media);

// Before any probe: whether the second engine is likely to play a media in `container`
// (a container name of the media parser's table): the MPEG-4 and QuickTime ones.
[[nodiscard]] bool secondEngineLikelyForContainer(const QString& container);

} // namespace QVEngineChoice
