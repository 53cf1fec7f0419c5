#include "platform/vlc/VideoProcess.h"

#include <QByteArray>
#include <QtGlobal>

#include <X11/Xlib.h>

namespace platform::vlc {

void prepareProcessForVideo() {
    XInitThreads();
    if (qEnvironmentVariableIsSet("DISPLAY") && !qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "xcb");
}

} // namespace platform::vlc
