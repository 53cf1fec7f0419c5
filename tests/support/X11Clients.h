#pragma once
// What a test reads of a program's windows on a private X server: its client windows
// (under a window manager too), their titles, ICCCM and EWMH states and frames; and
// openbox on that display, started and stopped by its owner. Header-only, to include
// after PrivateXServer.h (Xlib's macros last).

#include "tests/support/PrivateXServer.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <X11/Xatom.h>

#include <cstdio>

namespace qvtest {

// A top-level window of a client (one with WM_CLASS), as the X server holds it.
struct ClientWindow {
    Window id = 0;
    QString title;
    QRect frame; // on the screen
    bool viewable = false;
    bool overrideRedirect = false; // a popup (a menu, a completion list), which no window manager frames
};

namespace detail {

inline void collectClients(Display* connection, Window window, QList<ClientWindow>& found) {
    XClassHint hint{};
    if (XGetClassHint(connection, window, &hint)) {
        XFree(hint.res_name);
        XFree(hint.res_class);
        XWindowAttributes a{};
        ClientWindow client;
        client.id = window;
        if (XGetWindowAttributes(connection, window, &a)) {
            client.viewable = a.map_state == IsViewable;
            client.overrideRedirect = a.override_redirect;
            Window child = 0;
            int x = 0, y = 0;
            XTranslateCoordinates(connection, window, DefaultRootWindow(connection), 0, 0, &x, &y, &child);
            client.frame = QRect(x, y, a.width, a.height);
        }
        const Atom utf8 = XInternAtom(connection, "UTF8_STRING", False);
        const Atom netName = XInternAtom(connection, "_NET_WM_NAME", False);
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(connection, window, netName, 0, 1024, False, utf8, &type, &format, &items, &after,
                               &data) == Success && data) {
            client.title = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(items));
            XFree(data);
        }
        found.append(client);
        return;
    }
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(connection, window, &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count; ++i)
            collectClients(connection, children[i], found);
        XFree(children);
    }
}

inline QList<unsigned long> longs(const QString& display, Window window, const char* property, Atom kind) {
    QList<unsigned long> values;
    Display* connection = openDisplay(display);
    if (!connection)
        return values;
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    const Atom name = XInternAtom(connection, property, False);
    if (XGetWindowProperty(connection, window, name, 0, 64, False, kind, &type, &format, &items, &after, &data) ==
            Success && data) {
        const auto* list = reinterpret_cast<const unsigned long*>(data);
        for (unsigned long i = 0; i < items; ++i)
            values.append(list[i]);
        XFree(data);
    }
    XCloseDisplay(connection);
    return values;
}

} // namespace detail

// Every client window of `display`, mapped or not, in stacking order (bottom first).
inline QList<ClientWindow> clientWindows(const QString& display) {
    QList<ClientWindow> found;
    if (Display* connection = openDisplay(display)) {
        detail::collectClients(connection, DefaultRootWindow(connection), found);
        XCloseDisplay(connection);
    }
    return found;
}

// The mapped client windows of `display`.
inline QList<ClientWindow> viewableClients(const QString& display) {
    QList<ClientWindow> shown;
    for (const ClientWindow& client : clientWindows(display))
        if (client.viewable && client.frame.width() > 1 && client.frame.height() > 1)
            shown.append(client);
    return shown;
}

// The ICCCM state a window manager gave `window`: 1 normal, 3 iconic, 0 none yet.
inline unsigned long wmState(const QString& display, Window window) {
    Display* connection = openDisplay(display);
    if (!connection)
        return 0;
    const Atom state = XInternAtom(connection, "WM_STATE", False);
    XCloseDisplay(connection);
    const auto values = detail::longs(display, window, "WM_STATE", state);
    return values.isEmpty() ? 0 : values.first();
}

// Whether `window`'s _NET_WM_STATE holds the atom named `name` ("_NET_WM_STATE_ABOVE").
inline bool hasNetWMState(const QString& display, Window window, const char* name) {
    Display* connection = openDisplay(display);
    if (!connection)
        return false;
    const Atom wanted = XInternAtom(connection, name, False);
    XCloseDisplay(connection);
    return detail::longs(display, window, "_NET_WM_STATE", XA_ATOM).contains(wanted);
}

// The window the window manager of `display` calls active (_NET_ACTIVE_WINDOW); 0: none.
inline Window activeWindow(const QString& display) {
    Display* connection = openDisplay(display);
    if (!connection)
        return 0;
    const Window root = DefaultRootWindow(connection);
    XCloseDisplay(connection);
    const auto values = detail::longs(display, root, "_NET_ACTIVE_WINDOW", XA_WINDOW);
    return values.isEmpty() ? 0 : Window(values.first());
}

// openbox on a private display, started by its owner and stopped with it (by its own
// process). runs() says whether it took the screen.
class Openbox {
public:
    explicit Openbox(const QString& display) {
        using namespace std::chrono_literals;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        for (int attempt = 0; attempt < 2 && !m_runs; ++attempt) {
            m_process.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable"), QStringLiteral("--replace")});
            m_runs = m_process.waitForStarted(5000) &&
                     waitUntil([&] { return announced(display) || m_process.state() == QProcess::NotRunning; }, 30s) &&
                     announced(display);
            if (!m_runs) {
                std::fprintf(stderr, "openbox did not take %s: %s\n", qPrintable(display), m_process.readAll().constData());
                stop();
            }
        }
    }
    ~Openbox() { stop(); }
    Openbox(const Openbox&) = delete;
    Openbox& operator=(const Openbox&) = delete;
    bool runs() const { return m_runs; }

private:
    static bool announced(const QString& display) {
        Display* connection = openDisplay(display);
        if (!connection)
            return false;
        const Window root = DefaultRootWindow(connection);
        XCloseDisplay(connection);
        return !detail::longs(display, root, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW).isEmpty();
    }
    void stop() {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    QProcess m_process;
    bool m_runs = false;
};

} // namespace qvtest
