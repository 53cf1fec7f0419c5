#pragma once
// What an X11 window that shows video tells the window manager beyond what Qt does:
// the picture's shape, so that a user's resize keeps it (Qt has no aspect-ratio hint).
// Main thread, on the connection the window was made on, so that the hint follows Qt's
// own size hints on the wire; Qt rewrites those hints (without a shape) whenever it sets
// the window's geometry or size limits, so callers set the shape again after that.

#include <QSize>

namespace platform::vlc {

// Adds the shape `aspect` (width:height) to `window`'s size hints on the Xlib
// `display`; an empty `aspect` takes the shape away. Does nothing without a display.
void setAspectRatioHint(void* display, unsigned long window, const QSize& aspect);

} // namespace platform::vlc
