#pragma once
// Watches the clipboard for a torrent or magnet link and offers to play it, once per
// link, across launches too ("qv-pasteboard-url"). The clipboard has no change count on
// Linux: a counter bumped on each change stands for it, starting at 1 so that the first
// look reads what is already there. Text over 64 KiB is never a link and is ignored.
// Main thread only.

#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <functional>

class QClipboard;

class QVPasteboardWatcher : public QObject {
    Q_OBJECT
public:
    static constexpr auto LastOfferedKey = "qv-pasteboard-url";
    static constexpr qsizetype MaximumTextSize = 64 * 1024;

    struct Hooks {
        std::function<bool()> isEnabled;                 // the "ask-for-opening-torrent" setting
        std::function<bool(const QUrl&)> isTorrentURL;   // a torrent or magnet link
        std::function<void(const QUrl&)> offer;          // asks the user whether to play it
    };

    QVPasteboardWatcher(QClipboard* clipboard, Hooks hooks, QObject* parent = nullptr);

    void setInterval(std::chrono::milliseconds interval) { m_timer.setInterval(interval); }

    void startCheckingPasteboardIfNeeded();
    void startCheckingPasteboard();
    void stopCheckingPasteboard();
    void checkPasteboard();

    bool isChecking() const { return m_timer.isActive(); }
    qint64 pasteboardChangeCount() const { return m_pasteboardChangeCount; }
    const QString& pasteboardURLString() const { return m_pasteboardURLString; }

private:
    QClipboard* m_clipboard;
    Hooks m_hooks;
    QTimer m_timer;
    qint64 m_clipboardChanges = 1;
    qint64 m_pasteboardChangeCount = 0;
    QString m_pasteboardURLString;
};
