#include "tests/support/PrivateSessionBus.h"

#include "tests/support/TestHelpers.h"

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
    if (m_daemon->state() == QProcess::NotRunning)
        return;
    // Asked to end, the daemon takes its socket out of the temporary folder with it; a
    // killed one leaves it there, a file for every test that had a bus.
    m_daemon->terminate();
    if (m_daemon->waitForFinished(5000))
        return;
    m_daemon->kill();
    m_daemon->waitForFinished(5000);
}
