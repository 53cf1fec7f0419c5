#pragma once
// The user-notification centre over org.freedesktop.Notifications. It keeps what the
// server cannot: a list of scheduled notifications, delivered by its own timers at
// their dates, and a list of delivered ones, which a notification leaves when the user
// dismisses it or the application removes it (a server that expires a notice after a
// few seconds does not remove it: reason 1 keeps it delivered). Signals count only
// from the service's owner and for this centre's notifications and action keys.
// Without a server every notification is still delivered here, with a log line.
// The server's capabilities are asked once, before the first notification goes out:
// texts are plain, so the body is escaped for a server that reads markup in it.
//
// Main thread only. The bus comes by injection (the session bus by default).

#include "platform/notifications/UserNotification.h"

#include <QDBusConnection>
#include <QObject>

#include <map>
#include <memory>
#include <optional>

class QDBusArgument;
class QDBusMessage;
class QTimer;

namespace platform {

// The "image-data" hint: (iiibiiay) of 8-bit RGBA rows.
struct NotificationImage {
    int width = 0;
    int height = 0;
    int rowStride = 0;
    bool hasAlpha = true;
    int bitsPerSample = 8;
    int channels = 4;
    QByteArray data;
    static NotificationImage fromImage(const QImage& image);
};
QDBusArgument& operator<<(QDBusArgument& argument, const NotificationImage& image);
const QDBusArgument& operator>>(const QDBusArgument& argument, NotificationImage& image);

class UserNotificationCenterDelegate {
public:
    virtual ~UserNotificationCenterDelegate() = default;
    virtual void didDeliverNotification(const std::shared_ptr<UserNotification>& notification) = 0;
    virtual void didActivateNotification(const std::shared_ptr<UserNotification>& notification) = 0;
};

class UserNotificationCenter : public QObject {
    Q_OBJECT
public:
    // The action keys sent to the server.
    static const QString DefaultActionKey; // "default": the body was clicked
    static const QString ActionButtonKey;  // "defer": the action button
    static const QString OtherButtonKey;   // "cancel": closes the notification

    explicit UserNotificationCenter(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);
    ~UserNotificationCenter() override;

    void setDelegate(UserNotificationCenterDelegate* delegate) { m_delegate = delegate; }

    void scheduleNotification(const std::shared_ptr<UserNotification>& notification);
    void deliverNotification(const std::shared_ptr<UserNotification>& notification);
    void removeScheduledNotification(const std::shared_ptr<UserNotification>& notification);
    void removeDeliveredNotification(const std::shared_ptr<UserNotification>& notification);
    QList<std::shared_ptr<UserNotification>> scheduledNotifications() const;
    QList<std::shared_ptr<UserNotification>> deliveredNotifications() const;
    // Whether a notification is still on its way to the server, scheduled or sent without
    // a reply yet (a program that is about to end waits for this).
    [[nodiscard]] bool isSending() const { return m_sending > 0 || !m_scheduled.empty(); }

private slots:
    void onActionInvoked(const QDBusMessage& message);
    void onNotificationClosed(const QDBusMessage& message);

private:
    struct Delivered {
        std::shared_ptr<UserNotification> notification;
        quint32 serverId = 0;
        QString owner;
    };
    void send(const std::shared_ptr<UserNotification>& notification);
    void sendNow(const std::shared_ptr<UserNotification>& notification);
    Delivered* findDelivered(quint32 serverId, const QString& sender);

    QDBusConnection m_bus;
    UserNotificationCenterDelegate* m_delegate = nullptr;
    std::map<std::shared_ptr<UserNotification>, QTimer*> m_scheduled;
    QList<Delivered> m_delivered;
    int m_sending = 0; // notifications sent whose server reply has not come
    std::optional<QStringList> m_capabilities; // known once the server answered (or failed)
    QList<std::shared_ptr<UserNotification>> m_waitingForCapabilities;
};

} // namespace platform

Q_DECLARE_METATYPE(platform::NotificationImage)
