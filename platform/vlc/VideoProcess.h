#pragma once
// Process set-up that video through libvlc needs, called first in main(), before the
// QApplication exists: Xlib is made thread-safe (libvlc's outputs use it from their
// own threads), and the xcb platform is preferred when a display is set and the user
// chose no platform, since libvlc draws only into X11 windows.

#include <QString>
#include <QStringList>

namespace platform::vlc {

void prepareProcessForVideo();

// The video output options libvlc starts with on this machine. Where no GPU can draw
// (no render node in `driFolder`: a server without one, a virtual machine, Xvfb's
// clients), OpenGL is drawn by the CPU, and libvlc's OpenGL outputs take seconds to set
// up and convert every frame: they are left out, and libvlc draws into the window with
// its plain X11 output (its usual choice without OpenGL), which also keeps the decoder's
// hardware formats from being offered to an output that cannot show them. Where a GPU
// draws, nothing is changed. Any thread; the machine's answer is read once.
[[nodiscard]] QStringList videoOutputOptions();
[[nodiscard]] QStringList videoOutputOptions(const QString& driFolder);

} // namespace platform::vlc
