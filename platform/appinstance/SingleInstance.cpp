#include "platform/appinstance/SingleInstance.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QMetaObject>
#include <QVariantMap>

namespace platform {

const QString SingleInstance::ServiceName = QStringLiteral("com.quenvo.Quenvo");
const QString SingleInstance::ObjectPath = QStringLiteral("/com/quenvo/Quenvo");
const QString SingleInstance::Interface = QStringLiteral("org.freedesktop.Application");

namespace {

// org.freedesktop.Application as the desktop calls it. Each method returns at once; the
// work runs on the next turn of the event loop.
class ApplicationAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")
public:
    explicit ApplicationAdaptor(QObject* owner, SingleInstance& instance)
        : QDBusAbstractAdaptor(owner), m_instance(instance) {}

public Q_SLOTS:
    void Activate(const QVariantMap& platformData) {
        Q_UNUSED(platformData);
        QMetaObject::invokeMethod(parent(), [this] { m_instance.deliverActivate(); }, Qt::QueuedConnection);
    }
    void Open(const QStringList& uris, const QVariantMap& platformData) {
        Q_UNUSED(platformData);
        QMetaObject::invokeMethod(parent(), [this, uris] { m_instance.deliverOpen(uris); }, Qt::QueuedConnection);
    }
    void ActivateAction(const QString& name, const QVariantList& parameters, const QVariantMap& platformData) {
        Q_UNUSED(name);
        Q_UNUSED(parameters);
        Q_UNUSED(platformData);
        // No actions are declared: an action call only brings the application forward.
        Activate({});
    }

private:
    SingleInstance& m_instance;
};

} // namespace

SingleInstance::SingleInstance(QDBusConnection bus, Handlers handlers, QObject* parent)
    : QObject(parent), m_bus(std::move(bus)), m_handlers(std::move(handlers)) {}

SingleInstance::~SingleInstance() {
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
    const auto reply = m_bus.interface()->registerService(ServiceName, QDBusConnectionInterface::DontQueueService,
                                                          QDBusConnectionInterface::DontAllowReplacement);
    if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered)
        return Claim::Owner;
    m_bus.unregisterObject(ObjectPath);
    m_exported = false;
    return reply.isValid() ? Claim::Taken : Claim::NoBus;
}

std::optional<QString> SingleInstance::forward(QDBusConnection bus, const QStringList& uris,
                                                std::chrono::milliseconds timeout) {
    QDBusMessage call = QDBusMessage::createMethodCall(ServiceName, ObjectPath, Interface,
                                                      uris.isEmpty() ? QStringLiteral("Activate")
                                                                     : QStringLiteral("Open"));
    if (uris.isEmpty())
        call << QVariantMap{};
    else
        call << uris << QVariantMap{};
    const QDBusMessage reply = bus.call(call, QDBus::Block, static_cast<int>(timeout.count()));
    if (reply.type() == QDBusMessage::ReplyMessage)
        return std::nullopt;
    const QString text = reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
    return text.isEmpty() ? QStringLiteral("no answer from the running instance") : text;
}

void SingleInstance::deliverOpen(const QStringList& uris) {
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
