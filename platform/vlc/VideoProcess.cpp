/*
 * Prepares Xlib and Qt's platform choice, and picks libvlc's output options by looking for render
 * nodes in a folder.
 */
#include "platform/vlc/VideoProcess.h"

#include <QByteArray>
#include <QDir>
#include <QtGlobal>

#include <X11/Xlib.h>

namespace platform::vlc {

void prepareProcessForVideo() {
    XInitThreads();
    if (qEnvironmentVariableIsSet("DISPLAY") && !qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "xcb");
}

QStringList videoOutputOptions() {
    static const QStringList options = videoOutputOptions(QStringLiteral("/dev/dri"));
    return options;
}

QStringList videoOutputOptions(const QString& driFolder) {
    // QDir::System is needed because device nodes are neither regular files nor folders, and the
    // listing would leave them out.
    const QStringList renderNodes =
        QDir(driFolder).entryList({QStringLiteral("renderD*")}, QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    if (!renderNodes.isEmpty())
        return {};
    return {QStringLiteral("--gl=none"), QStringLiteral("--gles2=none")};
}

} // namespace platform::vlc
