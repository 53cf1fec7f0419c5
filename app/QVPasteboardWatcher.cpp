/*
 * Offers a freshly copied link by polling a counter instead of the clipboard's text. The
 * clipboard's signal only bumps the counter; a timer tick, or a start, compares it with the last
 * count handled and reads the text when they differ. Each decision is left to the hooks, and the
 * last link offered is kept in memory and in the user defaults.
 */
#include "app/QVPasteboardWatcher.h"

#include "platform/foundation/UserDefaults.h"

#include <QClipboard>

using namespace Qt::StringLiterals;

QVPasteboardWatcher::QVPasteboardWatcher(QClipboard* clipboard, Hooks hooks, QObject* parent)
    : QObject(parent), m_clipboard(clipboard), m_hooks(std::move(hooks)) {
    m_timer.setInterval(std::chrono::milliseconds(330));
    connect(&m_timer, &QTimer::timeout, this, &QVPasteboardWatcher::checkPasteboard);
    connect(m_clipboard, &QClipboard::dataChanged, this, [this] { ++m_clipboardChanges; });
}

void QVPasteboardWatcher::startCheckingPasteboardIfNeeded() {
    if (m_hooks.isEnabled && m_hooks.isEnabled())
        startCheckingPasteboard();
}

void QVPasteboardWatcher::startCheckingPasteboard() {
    if (!m_timer.isActive()) {
        if (m_pasteboardURLString.isEmpty()) {
            const QVariant stored = platform::UserDefaults::standard().objectForKey(QString::fromLatin1(LastOfferedKey));
            if (stored.typeId() == QMetaType::QString)
                m_pasteboardURLString = stored.toString();
        }
        m_timer.start();
    }
    checkPasteboard();
}

void QVPasteboardWatcher::stopCheckingPasteboard() {
    m_timer.stop();
}

void QVPasteboardWatcher::checkPasteboard() {
    // Tested before the count is recorded, so a change made while the setting is off is still
    // looked at once it is on.
    if (!m_hooks.isEnabled || !m_hooks.isEnabled())
        return;
    if (m_clipboardChanges == m_pasteboardChangeCount)
        return;
    // Recorded before the text is judged, so rejected text is not read again at each tick. At
    // first 1 differs from 0 and the text is read; the next tick finds 1 and 1 and returns.
    m_pasteboardChangeCount = m_clipboardChanges;
    const QString text = m_clipboard->text().trimmed();
    if (text.isEmpty() || text.size() > MaximumTextSize || text == m_pasteboardURLString)
        return;
    const QUrl url(text);
    if (!m_hooks.isTorrentURL || !m_hooks.isTorrentURL(url))
        return;
    // Stored before the offer, so a check made while the offer runs already finds this link known.
    m_pasteboardURLString = text;
    platform::UserDefaults::standard().setObject(QString::fromLatin1(LastOfferedKey), text);
    if (m_hooks.offer)
        m_hooks.offer(url);
}
