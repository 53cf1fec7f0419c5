/*
 * Rewrites the aspect part of a window's size hints and leaves the other hints as they were.
 */
#include "platform/vlc/VideoWindow.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace platform::vlc {

void setAspectRatioHint(void* display, unsigned long window, const QSize& aspect) {
    auto* connection = static_cast<Display*>(display);
    if (!connection || !window)
        return;
    XSizeHints* hints = XAllocSizeHints();
    if (!hints)
        return;
    long supplied = 0;
    // The set below replaces the whole property, so the present hints are read first; flags of 0
    // mean that no field counts.
    if (!XGetWMNormalHints(connection, window, hints, &supplied))
        hints->flags = 0;
    if (aspect.width() > 0 && aspect.height() > 0) {
        hints->flags |= PAspect;
        // Equal minimum and maximum allow exactly one ratio.
        hints->min_aspect.x = hints->max_aspect.x = aspect.width();
        hints->min_aspect.y = hints->max_aspect.y = aspect.height();
    } else {
        hints->flags &= ~PAspect;
    }
    XSetWMNormalHints(connection, window, hints);
    XFree(hints);
    XFlush(connection);
}

} // namespace platform::vlc
