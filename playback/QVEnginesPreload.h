#pragma once
// The engines' plugins, loaded ahead of the first player. Main thread.

#include <QStringList>

#include <chrono>

// Loads libvlc's plugins into the instance that the media parser and the first libvlc
// engine then share (with `parameters`), in the background. It starts after the openings
// of the current turn of the event loop have asked for what they need: when one of them
// has the second engine's plugins loading (a file that engine will likely play), libvlc's
// load waits until that engine's first preroll has ended (3 s at most). libvlc without its
// plugin cache opens and closes every plugin it has; beside the first pipeline, that
// contended with its plugins' load for the dynamic loader and with its decoding for the
// cores (each close unmaps, which interrupts every core the process runs on), and the first
// picture waited for both. Once that preroll has ended, the load still waits
// `LibVLCPreloadDelay`: from the end of the preroll the main thread still has the item's
// start, the play and the first picture's paint to do, and libvlc's load beside them (its
// plugins, an audio output opened) only delayed the picture of a film that never needs
// libvlc. A libvlc engine asked for meanwhile makes the instance itself.
void preloadLibVLCInBackground(const QStringList& parameters);
inline constexpr std::chrono::seconds LibVLCPreloadDelay{1};
