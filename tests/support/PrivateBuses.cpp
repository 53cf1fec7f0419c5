/*
 * Sets up one private bus that plays both the system and the session bus, and runs the mock
 * services on it as Python processes. The constructor brings up the bus, then logind, then the
 * notification daemon, and the object is ready only if all three came up. The queries then talk to
 * the mocks through one named test connection, with blocking calls.
 */
#include "tests/support/PrivateBuses.h"

#include "tests/support/TestHelpers.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QJsonDocument>
#include <QJsonObject>

using namespace std::chrono_literals;

namespace {

const QString MockInterface = QStringLiteral("org.freedesktop.DBus.Mock");

// Qt hands back the open connection when the name is already in use, whatever the address. The
// calls below thus share one connection, and two PrivateBuses must not live at the same time.
QDBusConnection testConnection(const QString& address) {
    return QDBusConnection::connectToBus(address, QStringLiteral("private-buses-test"));
}

} // namespace

PrivateBuses::PrivateBuses(const QString& notificationCapabilities) : m_address(m_bus.address()) {
    // Capabilities "body actions" become {"capabilities":"body actions"}, the JSON form in which
    // dbusmock takes a template's parameters.
    const QString parameters =
        notificationCapabilities.isEmpty()
            ? QString()
            : QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("capabilities"), notificationCapabilities}})
                                    .toJson(QJsonDocument::Compact));
    m_ready = m_bus.isReady() && startMock(QStringLiteral("logind"), QStringLiteral("org.freedesktop.login1")) &&
              startMock(QStringLiteral("notification_daemon"), QStringLiteral("org.freedesktop.Notifications"),
                        parameters);
}

PrivateBuses::~PrivateBuses() {
    // Clients go first, then the mocks; the bus itself ends last, as a member destroyed after this
    // body.
    for (const QString& name : m_connectionNames)
        QDBusConnection::disconnectFromBus(name);
    // Without this the next PrivateBuses would get the old connection back by its name, to a bus
    // that has ended.
    QDBusConnection::disconnectFromBus(QStringLiteral("private-buses-test"));
    for (auto& mock : m_mocks) {
        mock->kill();
        mock->waitForFinished(5000);
    }
}

bool PrivateBuses::startMock(const QString& templateName, const QString& service, const QString& parameters) {
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The logind template looks for the system bus and the notification template for the session
    // bus; both variables lead to the private one.
    env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), m_address);
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
    process->setProcessEnvironment(env);
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList arguments{QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--template"), templateName};
    if (!parameters.isEmpty())
        arguments << QStringLiteral("--parameters") << parameters;
    process->start(QStringLiteral("/usr/bin/python3"), arguments);
    if (!process->waitForStarted(5000))
        return false;
    // Kept before the wait below, so that the destructor also ends a mock that never took its
    // name.
    m_mocks.push_back(std::move(process));
    QDBusConnection bus = testConnection(m_address);
    // A started process is not yet a service: Python still has to load the template and claim the
    // name, and a call made earlier would find no owner.
    return qvtest::waitUntil([&] { return bus.interface()->isServiceRegistered(service).value(); }, 10s);
}

QDBusConnection PrivateBuses::connection(const QString& name) {
    m_connectionNames << name;
    return QDBusConnection::connectToBus(m_address, name);
}

QList<PrivateBuses::Call> PrivateBuses::calls(const QString& service, const QString& path) {
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, MockInterface, QStringLiteral("GetCalls"));
    const QDBusMessage reply = testConnection(m_address).call(call);
    QList<Call> result;
    // A failed call gives an empty list, the same as a mock that was never called.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return result;
    const QDBusArgument list = reply.arguments().first().value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
        quint64 time = 0;
        Call entry;
        list.beginStructure();
        // The fields have to be read in the order they were sent, so the time is taken out first
        // although nothing uses it.
        list >> time >> entry.method;
        list.beginArray();
        while (!list.atEnd()) {
            QDBusVariant value;
            list >> value;
            // Each argument arrives wrapped in a D-Bus variant; unwrapped, it can be compared with
            // a plain value.
            entry.args.append(value.variant());
        }
        list.endArray();
        list.endStructure();
        result.append(entry);
    }
    list.endArray();
    return result;
}

void PrivateBuses::emitFromMock(const QString& service, const QString& path, const QString& interface,
                                const QString& name, const QString& signature, const QVariantList& args) {
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, MockInterface, QStringLiteral("EmitSignal"));
    // The arguments travel as one array of variants, and the signature tells the mock which D-Bus
    // types to give them in the signal.
    call.setArguments({interface, name, signature, QVariant::fromValue(args)});
    testConnection(m_address).call(call);
}

int PrivateBuses::inhibitorCount() {
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.login1"),
                                                       QStringLiteral("/org/freedesktop/login1"),
                                                       QStringLiteral("org.freedesktop.login1.Manager"),
                                                       QStringLiteral("ListInhibitors"));
    // -1 stands for a call that failed, apart from 0 for an empty list.
    const QDBusMessage reply = testConnection(m_address).call(call);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return -1;
    const QDBusArgument list = reply.arguments().first().value<QDBusArgument>();
    // One expected inhibitor beside one of another shape gives 1001, so a test that expects
    // exactly 1 fails and the number shows why.
    int count = 0;
    list.beginArray();
    while (!list.atEnd()) {
        QString what, who, why, mode;
        quint32 uid = 0, pid = 0;
        list.beginStructure();
        list >> what >> who >> why >> mode >> uid >> pid;
        list.endStructure();
        if (what == QStringLiteral("idle") && who == QStringLiteral("Quenvo") && why == QStringLiteral("Playing") &&
            mode == QStringLiteral("block"))
            ++count;
        else
            count += 1000; // an inhibitor of another shape is a failure of its own
    }
    list.endArray();
    return count;
}
