#pragma once
// A private X server (Xvfb) for window tests, on a display of its own, stopped by its
// owner; and a grab of its whole screen. Header-only, so that only the tests that use
// it link Xlib.

#include "tests/support/TestHelpers.h"

#include <QImage>
#include <QMap>
#include <QProcess>
#include <QRect>
#include <QSize>
#include <QString>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <optional>

namespace qvtest {

class PrivateXServer {
public:
    // What the server does with a key held down.
    enum class KeyRepeat { Off, On };

    explicit PrivateXServer(QSize screen = {800, 600}, KeyRepeat repeat = KeyRepeat::Off) {
        using namespace std::chrono_literals;
        // -displayfd 1: the server picks a free display and names it on its output.
        // -noreset: an X server resets when its last client leaves, and refuses the
        // connections that come meanwhile; the tests open and close a connection for each
        // look at the screen, so a program started then would fail to reach its display.
        // -r: no key repeats. xdotool presses and releases each key in two requests; on a
        // loaded machine the release can come after the repeat delay, and the server would
        // type the key twice (a second Return answers a second alert, a path gains a letter).
        // Only a test of a key held down asks for the repeats.
        QStringList arguments{QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                              QStringLiteral("0"), QStringLiteral("%1x%2x24").arg(screen.width()).arg(screen.height()),
                              QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-noreset")};
        if (repeat == KeyRepeat::Off)
            arguments << QStringLiteral("-r");
        m_server.start(QStringLiteral("Xvfb"), arguments);
        // A bound on a hang: under a sanitizer on a loaded machine the server took over 15 s to
        // name its display, and the tests then skipped as if the machine had no Xvfb.
        if (!m_server.waitForStarted(30000) || !waitUntil([&] { return m_server.canReadLine(); }, 60s))
            return;
        m_display = u':' + QString::fromUtf8(m_server.readLine()).trimmed();
    }
    ~PrivateXServer() {
        m_server.kill();
        m_server.waitForFinished(5000);
    }
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    // Empty when the server did not start.
    const QString& display() const { return m_display; }

private:
    QProcess m_server;
    QString m_display;
};

// Runs xdotool (X input through XTest) on `display`: what it printed, or nothing when it
// failed.
inline std::optional<QByteArray> xdotoolOutput(const QString& display, const QStringList& arguments,
                                               int timeoutMs = 10000) {
    QProcess tool;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    tool.setProcessEnvironment(env);
    tool.start(QStringLiteral("xdotool"), arguments);
    if (!tool.waitForFinished(timeoutMs) || tool.exitCode() != 0)
        return std::nullopt;
    return tool.readAllStandardOutput();
}

// Runs xdotool on `display`; whether it succeeded.
inline bool xdotool(const QString& display, const QStringList& arguments) {
    return xdotoolOutput(display, arguments).has_value();
}

// Focuses `window` (an xdotool window id) on a server without a window manager, then
// presses `keys` there.
inline void keyToWindow(const QString& display, const QString& window, const QString& keys) {
    xdotool(display, {QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
    xdotool(display, {QStringLiteral("key"), QStringLiteral("--clearmodifiers"), keys});
}

// The frame of `window` (an xdotool window id) as xdotool reads it; empty when it is gone.
inline QRect windowGeometry(const QString& display, const QString& window) {
    QMap<QString, int> values;
    const QString shell = QString::fromUtf8(
        xdotoolOutput(display, {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window}).value_or(QByteArray()));
    for (const QString& line : shell.split(u'\n'))
        values.insert(line.section(u'=', 0, 0), line.section(u'=', 1).toInt());
    return {values.value(QStringLiteral("X")), values.value(QStringLiteral("Y")), values.value(QStringLiteral("WIDTH")),
            values.value(QStringLiteral("HEIGHT"))};
}

// A connection to `display`. An error (a window that went away between two requests)
// shows in the request's result: Xlib's default handler would end the whole test
// process, which then hangs on its way out.
inline Display* openDisplay(const QString& display) {
    static const bool quiet = [] {
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        return true;
    }();
    (void)quiet;
    return XOpenDisplay(display.toUtf8().constData());
}

// The whole screen of `display`; a null image when it cannot be read.
inline QImage grabScreen(const QString& display) {
    Display* connection = openDisplay(display);
    if (!connection)
        return {};
    const Window root = DefaultRootWindow(connection);
    XWindowAttributes attributes{};
    XGetWindowAttributes(connection, root, &attributes);
    XImage* shot = XGetImage(connection, root, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    QImage image;
    if (shot) {
        image = QImage(attributes.width, attributes.height, QImage::Format_RGB32);
        for (int y = 0; y < attributes.height; ++y) {
            for (int x = 0; x < attributes.width; ++x)
                image.setPixel(x, y, static_cast<QRgb>(XGetPixel(shot, x, y)) | 0xff000000u);
        }
        XDestroyImage(shot);
    }
    XCloseDisplay(connection);
    return image;
}

// The default button of an alert drawn in `shot` with the frame `alert`: the box around the
// pixels of the highlight's blue in its lowest 60 rows; empty when there are none.
inline QRect defaultAlertButton(const QImage& shot, const QRect& alert) {
    QRect button;
    const QRect rows = alert.adjusted(0, alert.height() - 60, 0, 0).intersected(shot.rect());
    for (int y = rows.top(); y <= rows.bottom(); ++y)
        for (int x = rows.left(); x <= rows.right(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            if (c.blue() > 150 && c.red() < 120 && c.blue() - c.red() > 60)
                button |= QRect(x, y, 1, 1);
        }
    return button;
}

// A mapped top-level window of a display and its frame.
struct ShownWindow {
    Window id = 0;
    QRect frame;
};

// The top-level windows of `display` that are mapped (and larger than a pixel).
inline QList<ShownWindow> viewableWindows(const QString& display) {
    QList<ShownWindow> found;
    Display* connection = openDisplay(display);
    if (!connection)
        return found;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(connection, DefaultRootWindow(connection), &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes a{};
            if (XGetWindowAttributes(connection, children[i], &a) && a.map_state == IsViewable && a.width > 1 &&
                a.height > 1)
                found.append({children[i], QRect(a.x, a.y, a.width, a.height)});
        }
        XFree(children);
    }
    XCloseDisplay(connection);
    return found;
}

// Waits until `window`, or a window inside it, holds the keyboard focus of `display`: a
// key pressed before then goes to the window that had it (a window shows on the screen
// before its program has taken the keyboard, on a loaded machine a long moment before).
inline bool waitForFocus(const QString& display, unsigned long window,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto inside = [&] {
        Display* connection = openDisplay(display);
        if (!connection)
            return false;
        Window at = 0;
        int revert = 0;
        XGetInputFocus(connection, &at, &revert);
        const Window top = DefaultRootWindow(connection);
        bool found = false;
        while (at != 0 && at != PointerRoot && at != top && !found) {
            found = at == window;
            Window root = 0, parent = 0;
            Window* children = nullptr;
            unsigned count = 0;
            if (!XQueryTree(connection, at, &root, &parent, &children, &count))
                break;
            if (children)
                XFree(children);
            at = parent;
        }
        XCloseDisplay(connection);
        return found;
    };
    return waitUntil(inside, timeout);
}

// What the clipboard of `display` holds as text, read by xclip; nothing when it cannot be read.
inline std::optional<QByteArray> clipboardText(const QString& display) {
    QProcess read;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    read.setProcessEnvironment(env);
    read.start(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")});
    if (!read.waitForFinished(10000) || read.exitCode() != 0)
        return std::nullopt;
    return read.readAllStandardOutput();
}

// Types `text` into the field that holds the keyboard focus of `display`, over what it
// held, and sees that it arrived whole, reading the field back through the clipboard
// (Ctrl+A, Ctrl+C): a character that xdotool types through a key it maps for the moment
// comes out as another when the program reads the key map late. Types again while the
// field differs, three times at most; whether it came to hold `text`. Not for password
// fields, which copy nothing. `settle` bounds the wait for each copy: a program slowed by a
// sanitizer on a loaded machine reads the keys late, and typing again over the selection
// only costs time.
inline bool typeIntoField(const QString& display, const QString& text,
                          std::chrono::milliseconds settle = std::chrono::seconds(5)) {
    const QStringList selectAll{QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("ctrl+a")};
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!xdotool(display, selectAll) ||
            !xdotool(display, {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), text}) ||
            !xdotool(display, selectAll) ||
            !xdotool(display, {QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("ctrl+c")}))
            return false;
        // The copy reaches the clipboard once the program has read the keys.
        if (waitUntil([&] { return clipboardText(display) == text.toUtf8(); }, settle))
            return true;
    }
    return false;
}

} // namespace qvtest
