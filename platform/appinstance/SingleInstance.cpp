/*
 * Lets one process own a D-Bus name and receive the launches of later ones. A process calls claim;
 * if the name is taken, it can hand its URIs over with forward, or wait for the owner to go with
 * waitUntilNameIsFree and then claim again. In the owner, a call reaches the adaptor, which first
 * asks refuses and otherwise queues deliverOpen or deliverActivate, and these run the handlers.
 * The owner needs a running event loop for this.
 */
#include "platform/appinstance/SingleInstance.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QEventLoop>
#include <QMetaObject>
#include <QTimer>
#include <QVariantMap>

namespace platform {

const QString SingleInstance::ServiceName = QStringLiteral("com.quenvo.Quenvo");
const QString SingleInstance::ObjectPath = QStringLiteral("/com/quenvo/Quenvo");
const QString SingleInstance::Interface = QStringLiteral("org.freedesktop.Application");
const QString SingleInstance::EndingError = QStringLiteral("com.quenvo.Quenvo.Error.Ending");

namespace {

// org.freedesktop.Application as the desktop calls it. Each method returns at once; the
// work runs on the next turn of the event loop.
class ApplicationAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")
public:
    // Being a child of `owner`, the adaptor is deleted with it; claim passes the same object as
    // owner and instance, so the reference stays valid.
    explicit ApplicationAdaptor(QObject* owner, SingleInstance& instance)
        : QDBusAbstractAdaptor(owner), m_instance(instance) {}

public Q_SLOTS:
    // The trailing message is filled in by Qt and is not part of the D-Bus signature; refuses
    // needs it to address its error reply.
    void Activate(const QVariantMap& platformData, const QDBusMessage& call) {
        Q_UNUSED(platformData);
        if (m_instance.refuses(call))
            return;
        // Queued, so the caller gets its reply without waiting for the handler. With the parent as
        // context, the work is dropped if that object is destroyed first.
        QMetaObject::invokeMethod(parent(), [this] { m_instance.deliverActivate(); }, Qt::QueuedConnection);
    }
    void Open(const QStringList& uris, const QVariantMap& platformData, const QDBusMessage& call) {
        Q_UNUSED(platformData);
        if (m_instance.refuses(call))
            return;
        // The list is captured by value because the slot's argument is gone when the queued work
        // runs.
        QMetaObject::invokeMethod(parent(), [this, uris] { m_instance.deliverOpen(uris); }, Qt::QueuedConnection);
    }
    void ActivateAction(const QString& name, const QVariantList& parameters, const QVariantMap& platformData,
                        const QDBusMessage& call) {
        Q_UNUSED(name);
        Q_UNUSED(parameters);
        Q_UNUSED(platformData);
        if (m_instance.refuses(call))
            return;
        // No actions are declared: an action call only brings the application forward.
        QMetaObject::invokeMethod(
            parent(), [this] { m_instance.deliverActivate(); }, Qt::QueuedConnection);
    }

private:
    SingleInstance& m_instance;
};

} // namespace

SingleInstance::SingleInstance(QDBusConnection bus, Handlers handlers, QObject* parent)
    : QObject(parent), m_bus(std::move(bus)), m_handlers(std::move(handlers)) {}

SingleInstance::~SingleInstance() {
    // An instance that does not hold the name has nothing to withdraw.
    if (!m_exported)
        return;
    m_bus.unregisterObject(ObjectPath);
    m_bus.unregisterService(ServiceName);
}

SingleInstance::Claim SingleInstance::claim() {
    if (!m_bus.isConnected() || !m_bus.interface())
        return Claim::NoBus;
    // The interface is in place before the name is owned, so that a call that comes the
    // moment the name is ours finds it.
    new ApplicationAdaptor(this, *this);
    if (!m_bus.registerObject(ObjectPath, this, QDBusConnection::ExportAdaptors))
        return Claim::NoBus;
    m_exported = true;
    // Without queueing, a taken name is reported at once instead of being granted later unasked;
    // without replacement, a later process cannot take the name from its owner.
    const auto reply = m_bus.interface()->registerService(ServiceName, QDBusConnectionInterface::DontQueueService,
                                                          QDBusConnectionInterface::DontAllowReplacement);
    if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered)
        return Claim::Owner;
    // The name went to another process or the request failed, so the object is withdrawn, and the
    // cleared flag keeps the destructor from releasing anything.
    m_bus.unregisterObject(ObjectPath);
    m_exported = false;
    return reply.isValid() ? Claim::Taken : Claim::NoBus;
}

// Nothing returned means the call was answered, not that the handler has run: the owner replies
// before its queued work starts.
std::optional<QString> SingleInstance::forward(QDBusConnection bus, const QStringList& uris,
                                                std::chrono::milliseconds timeout) {
    QDBusMessage call = QDBusMessage::createMethodCall(ServiceName, ObjectPath, Interface,
                                                      uris.isEmpty() ? QStringLiteral("Activate")
                                                                     : QStringLiteral("Open"));
    // The arguments must match the adaptor's slots: a map for Activate, a string list and a map
    // for Open. The map is sent empty.
    if (uris.isEmpty())
        call << QVariantMap{};
    else
        call << uris << QVariantMap{};
    const QDBusMessage reply = bus.call(call, QDBus::Block, static_cast<int>(timeout.count()));
    if (reply.type() == QDBusMessage::ReplyMessage)
        return std::nullopt;
    // A refusal by an ending owner arrives here as its message; the error's name stands in when
    // there is no message.
    const QString text = reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
    return text.isEmpty() ? QStringLiteral("no answer from the running instance") : text;
}

bool SingleInstance::waitUntilNameIsFree(QDBusConnection bus, std::chrono::milliseconds limit) {
    if (!bus.isConnected() || !bus.interface())
        return false;
    QEventLoop loop;
    QDBusServiceWatcher watcher(ServiceName, bus, QDBusServiceWatcher::WatchForUnregistration);
    // Either signal ends the wait: the name's release or the time limit.
    QObject::connect(&watcher, &QDBusServiceWatcher::serviceUnregistered, &loop, &QEventLoop::quit);
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, &loop, &QEventLoop::quit);
    // Asked after the watch is in place, so that a name freed in between is not missed.
    const auto owned = [&] { return bus.interface()->isServiceRegistered(ServiceName).value(); };
    if (!owned())
        return true;
    bound.start(limit);
    loop.exec();
    // Asked again because the loop's end does not tell which signal came, and another process may
    // have taken the name meanwhile.
    return !owned();
}

bool SingleInstance::refuses(const QDBusMessage& call) {
    if (!m_handlers.ending || !m_handlers.ending())
        return false;
    // Keeps Qt from sending its own empty reply when the slot returns, so the error is the one
    // answer the caller gets.
    call.setDelayedReply(true);
    m_bus.send(call.createErrorReply(EndingError, QStringLiteral("the running instance is ending")));
    return true;
}

void SingleInstance::deliverOpen(const QStringList& uris) {
    // An Open without URIs acts like Activate, so the open handler is not given an empty list.
    if (uris.isEmpty()) {
        deliverActivate();
        return;
    }
    QList<QUrl> urls;
    urls.reserve(uris.size());
    for (const QString& uri : uris)
        urls.append(QUrl(uri));
    if (m_handlers.open)
        m_handlers.open(urls);
}

void SingleInstance::deliverActivate() {
    if (m_handlers.activate)
        m_handlers.activate();
}

} // namespace platform

#include "SingleInstance.moc"
