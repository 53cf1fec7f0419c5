#include "tests/support/PrivateSessionBus.h"

#include "tests/support/TestHelpers.h"

#include <QFile>
#include <QRegularExpression>

using namespace std::chrono_literals;

PrivateSessionBus::PrivateSessionBus() : m_daemon(std::make_unique<QProcess>()) {
    m_daemon->start(QStringLiteral("dbus-daemon"),
                    {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (!m_daemon->waitForStarted(5000))
        return;
    if (!qvtest::waitUntil([&] { return m_daemon->canReadLine(); }, 5s))
        return;
    m_address = QString::fromUtf8(m_daemon->readLine()).trimmed();
}

PrivateSessionBus::~PrivateSessionBus() {
    if (m_daemon->state() != QProcess::NotRunning) {
        // Asked to end, the daemon takes its socket out of the temporary folder with it.
        m_daemon->terminate();
        if (!m_daemon->waitForFinished(5000)) {
            m_daemon->kill();
            m_daemon->waitForFinished(5000);
        }
    }
    // One ended before it had set up its signal handlers (or killed) leaves its socket: a
    // file in the temporary folder for every test that had a bus.
    if (const QString socket = socketPath(); !socket.isEmpty())
        QFile::remove(socket);
}

QString PrivateSessionBus::socketPath() const {
    return QRegularExpression(QStringLiteral("unix:path=([^,]+)")).match(m_address).captured(1);
}
