#pragma once
// Process set-up that video through libvlc needs, called first in main(), before the
// QApplication exists: Xlib is made thread-safe (libvlc's outputs use it from their
// own threads), and the xcb platform is preferred when a display is set and the user
// chose no platform, since libvlc draws only into X11 windows.

namespace platform::vlc {

void prepareProcessForVideo();

} // namespace platform::vlc
