#pragma once
// The native child window libvlc draws the picture into: black, filling its parent and
// resizing with it. Before its native window goes, it tells its engine, which takes
// the window away from libvlc first. Main thread only.

#include <QWidget>

#include <functional>

class QVVLCVideoView : public QWidget {
    Q_OBJECT
public:
    explicit QVVLCVideoView(QWidget* parent = nullptr);
    ~QVVLCVideoView() override;

    // The X11 window to hand to libvlc: the native window on the xcb platform, else 0.
    quint32 xWindow();
    // Whether the platform gives views X11 windows for libvlc to draw into (xcb).
    static bool drawsIntoNativeWindows();
    // Runs at the start of destruction, while the native window still exists.
    void setWillDestroyHandler(std::function<void()> handler) { m_willDestroy = std::move(handler); }

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void followParent();

    std::function<void()> m_willDestroy;
};
