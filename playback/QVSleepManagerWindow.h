#pragma once
// The nearly invisible 1x1 window that catches a key press while the sleep warning is
// shown and hands it to its delegate. Main thread only.

#include <QPointer>
#include <QWidget>

class QKeyEvent;
class QVSleepManagerWindow;

class QVSleepManagerWindowDelegate {
public:
    virtual ~QVSleepManagerWindowDelegate() = default;
    virtual void windowDidDetectUserActivity(QVSleepManagerWindow& window, QKeyEvent& event) = 0;
};

class QVSleepManagerWindow : public QWidget {
    Q_OBJECT
public:
    QVSleepManagerWindow();

    void setSleepManagerWindowDelegate(QVSleepManagerWindowDelegate* delegate) { m_delegate = delegate; }
    QVSleepManagerWindowDelegate* sleepManagerWindowDelegate() const { return m_delegate; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QVSleepManagerWindowDelegate* m_delegate = nullptr;
};
