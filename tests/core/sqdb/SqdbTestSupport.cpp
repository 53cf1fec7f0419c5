/*
 * Routes Qt's process-wide message handler into the LogCapture held in s_current, which keeps the
 * messages of the "quenvo.sqdb" category and drops the rest; one static mutex guards both the
 * pointer and the collected lines.
 */
#include "tests/core/sqdb/SqdbTestSupport.h"

LogCapture* LogCapture::s_current = nullptr;
std::mutex LogCapture::s_mutex;

LogCapture::LogCapture() {
    std::lock_guard lock(s_mutex);
    s_current = this;
    m_previous = qInstallMessageHandler(&LogCapture::handler);
}

LogCapture::~LogCapture() {
    // The earlier handler returns first; a call still inside handler() then finds this object or
    // null under the lock.
    qInstallMessageHandler(m_previous);
    std::lock_guard lock(s_mutex);
    s_current = nullptr;
}

void LogCapture::handler(QtMsgType, const QMessageLogContext& context, const QString& message) {
    std::lock_guard lock(s_mutex);
    if (s_current && context.category && qstrcmp(context.category, "quenvo.sqdb") == 0)
        s_current->m_lines.append(message);
}

QStringList LogCapture::lines() const {
    std::lock_guard lock(s_mutex);
    return m_lines;
}

int LogCapture::count(const QString& text) const {
    std::lock_guard lock(s_mutex);
    int found = 0;
    for (const QString& line : m_lines)
        found += line.contains(text) ? 1 : 0;
    return found;
}
