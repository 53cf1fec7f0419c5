/*
 * Makes blocking calls to logind for inhibitor locks and suspend. A lock lives as long as its file
 * descriptor: inhibit() passes ownership of one to the caller, who gives it back through
 * release().
 */
#include "platform/power/PowerManagement.h"

#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>
#include <QDebug>

#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace platform {

namespace {

const QString Service = u"org.freedesktop.login1"_s;
const QString Path = u"/org/freedesktop/login1"_s;
const QString Interface = u"org.freedesktop.login1.Manager"_s;
constexpr int CallTimeoutMs = 2000;

} // namespace

PowerManagement::PowerManagement(QDBusConnection bus) : m_bus(std::move(bus)) {}

std::optional<int> PowerManagement::inhibit(const QString& what, const QString& who, const QString& why,
                                            const QString& mode) {
    QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, Interface, u"Inhibit"_s);
    call << what << who << why << mode;
    const QDBusReply<QDBusUnixFileDescriptor> reply = m_bus.call(call, QDBus::Block, CallTimeoutMs);
    if (!reply.isValid() || !reply.value().isValid()) {
        qWarning().noquote() << u"Power management: no inhibitor lock:"_s << reply.error().message();
        return std::nullopt;
    }
    // The reply's descriptor closes with it: keep a copy of our own.
    const int descriptor = ::fcntl(reply.value().fileDescriptor(), F_DUPFD_CLOEXEC, 0);
    if (descriptor < 0)
        return std::nullopt;
    return descriptor;
}

void PowerManagement::release(int descriptor) {
    // Descriptor 0 is valid, so only negative values are skipped. Release a descriptor once: its
    // number may be reused by another open file.
    if (descriptor >= 0)
        ::close(descriptor);
}

bool PowerManagement::suspend(bool interactive) {
    QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, Interface, u"Suspend"_s);
    call << interactive;
    const QDBusMessage reply = m_bus.call(call, QDBus::Block, CallTimeoutMs);
    // A call that gets no answer within the timeout also comes back as an error message. True
    // means that logind accepted the request.
    if (reply.type() == QDBusMessage::ErrorMessage) {
        qWarning().noquote() << u"Power management: suspend failed:"_s << reply.errorMessage();
        return false;
    }
    return true;
}

} // namespace platform
