#pragma once
// The libvlc start-up options of a VLC engine: the fixed ones, the caption style and
// sharpen (start-up options only in libvlc 3), the video outputs this machine can use,
// then the user's "VLCParams" last.
// Safe on any thread.

#include <QStringList>

#include <memory>

class QVSubtitlesStyle;

namespace QVVLCPlayerOptions {

// The "VLCParams" user default: a list of strings, empty when unset or of another type.
[[nodiscard]] QStringList userParameters();

[[nodiscard]] QStringList instanceOptions(const QStringList& base, const std::shared_ptr<QVSubtitlesStyle>& style,
                                          float sharpen, const QStringList& userParameters);

// The options a new player's engine starts with: the engine's fixed ones, the default
// caption style with the size setting applied, no sharpen, then "VLCParams". The start-up
// preload and the media parser use them, so that the first engine finds its libvlc
// instance made and warm.
[[nodiscard]] QStringList newPlayerOptions();

} // namespace QVVLCPlayerOptions
