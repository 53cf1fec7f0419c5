/*
 * Carries notifications to the desktop's server and brings the user's answers back.
 * scheduleNotification() parks one in m_scheduled until its timer fires; deliverNotification()
 * then records it in m_delivered, sends it and tells the delegate. send() holds notifications back
 * until the capabilities are known, and sendNow() makes the Notify call. Its reply puts the
 * server's id and bus name in the record, and the two signal slots find the record by that pair.
 * Server calls are asynchronous, so replies and signals need a running event loop.
 */
#include "platform/notifications/UserNotificationCenter.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDebug>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <limits>

using namespace Qt::StringLiterals;

namespace platform {

namespace {

const QString Service = u"org.freedesktop.Notifications"_s;
const QString Path = u"/org/freedesktop/Notifications"_s;
const QString Interface = u"org.freedesktop.Notifications"_s;

constexpr int MaximumImageSide = 256;

QString bodyOf(const UserNotification& notification, bool markup) {
    QStringList lines;
    if (!notification.subtitle.isEmpty())
        lines << notification.subtitle;
    if (!notification.informativeText.isEmpty())
        lines << notification.informativeText;
    const QString body = lines.join(u'\n');
    // Escaped after joining, so both texts are covered and the line break stays as it is: "a<b"
    // goes out as "a&lt;b" to a server that reads markup, and unchanged to one that does not.
    return markup ? body.toHtmlEscaped() : body;
}

QVariantMap hintsOf(const UserNotification& notification) {
    QVariantMap hints;
    if (!notification.contentImage.isNull()) {
        QImage image = notification.contentImage;
        // Only larger images are scaled, and they keep their proportions: 1024 by 512 becomes 256
        // by 128, while 100 by 50 is sent as it is.
        if (image.width() > MaximumImageSide || image.height() > MaximumImageSide)
            image = image.scaled(MaximumImageSide, MaximumImageSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        hints.insert(u"image-data"_s, QVariant::fromValue(NotificationImage::fromImage(image)));
    }
    if (!notification.soundName.isEmpty())
        hints.insert(u"sound-name"_s, notification.soundName);
    return hints;
}

QStringList actionsOf(const UserNotification& notification) {
    // The list is flat, a key followed by its label, so entries must be added in pairs. The keys
    // come back in onActionInvoked(), which tests the fixed ones first: an additional action with
    // the identifier "cancel" would act as the other button.
    QStringList actions{UserNotificationCenter::DefaultActionKey, QString()};
    if (notification.hasActionButton && !notification.actionButtonTitle.isEmpty())
        actions << UserNotificationCenter::ActionButtonKey << notification.actionButtonTitle;
    if (!notification.otherButtonTitle.isEmpty())
        actions << UserNotificationCenter::OtherButtonKey << notification.otherButtonTitle;
    for (const auto& action : notification.additionalActions)
        actions << action.identifier << action.title;
    return actions;
}

} // namespace

NotificationImage NotificationImage::fromImage(const QImage& source) {
    // This format has four 8-bit channels with alpha, which is what the defaults of hasAlpha,
    // bitsPerSample and channels declare; another format here would need other values there.
    const QImage image = source.convertToFormat(QImage::Format_RGBA8888);
    NotificationImage result;
    result.width = image.width();
    result.height = image.height();
    // The stride is taken from the image because rows may be padded. Without padding, a 10 by 5
    // image has a stride of 40 and 200 bytes of data. The QByteArray makes its own copy, so it
    // outlives the local image.
    result.rowStride = int(image.bytesPerLine());
    result.data = QByteArray(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes());
    return result;
}

QDBusArgument& operator<<(QDBusArgument& argument, const NotificationImage& image) {
    argument.beginStructure();
    // The order and types of these fields make up the D-Bus signature, so a change here must be
    // matched in the reading operator below.
    argument << image.width << image.height << image.rowStride << image.hasAlpha << image.bitsPerSample
             << image.channels << image.data;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, NotificationImage& image) {
    argument.beginStructure();
    argument >> image.width >> image.height >> image.rowStride >> image.hasAlpha >> image.bitsPerSample >>
        image.channels >> image.data;
    argument.endStructure();
    return argument;
}

const QString UserNotificationCenter::DefaultActionKey = u"default"_s;
const QString UserNotificationCenter::ActionButtonKey = u"defer"_s;
const QString UserNotificationCenter::OtherButtonKey = u"cancel"_s;

UserNotificationCenter::UserNotificationCenter(QDBusConnection bus, QObject* parent)
    : QObject(parent), m_bus(std::move(bus)) {
    // Must come before the first Notify call with an image, as Qt can marshal a custom type inside
    // a variant only once it is registered.
    qDBusRegisterMetaType<NotificationImage>();
    // Naming the service makes the bus library deliver only its owner's signals.
    m_bus.connect(Service, Path, Interface, u"ActionInvoked"_s, this, SLOT(onActionInvoked(QDBusMessage)));
    // The slots take the whole message rather than its arguments, because they need the sender's
    // bus name and check the argument types themselves.
    m_bus.connect(Service, Path, Interface, u"NotificationClosed"_s, this, SLOT(onNotificationClosed(QDBusMessage)));
}

UserNotificationCenter::~UserNotificationCenter() {
    // The timers are children of this object too. Deleting one detaches it from its parent, so the
    // QObject destructor does not delete it again.
    for (auto& [notification, timer] : m_scheduled)
        delete timer;
}

void UserNotificationCenter::scheduleNotification(const std::shared_ptr<UserNotification>& notification) {
    // Keyed by pointer: the same object is not scheduled twice while it waits, but two objects
    // with equal texts are.
    if (!notification || m_scheduled.count(notification))
        return;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // A date in the past gives a negative wait, which becomes 0: five seconds ago is -5000, so 0.
    // Even then delivery happens from the event loop, after this call has returned.
    const qint64 wait = notification->deliveryDate.isValid() ? std::max<qint64>(now.msecsTo(notification->deliveryDate), 0) : 0;
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this, notification] {
        const auto found = m_scheduled.find(notification);
        if (found == m_scheduled.end())
            return;
        // The timer is still emitting its signal and owns this lambda, so it can't be deleted on
        // the spot. The entry goes before delivery, which lets the delegate schedule the same
        // notification again or call removeScheduledNotification() without touching the running
        // timer.
        found->second->deleteLater();
        m_scheduled.erase(found);
        deliverNotification(notification);
    });
    m_scheduled.emplace(notification, timer);
    timer->start(static_cast<int>(std::min<qint64>(wait, std::numeric_limits<int>::max())));
}

void UserNotificationCenter::deliverNotification(const std::shared_ptr<UserNotification>& notification) {
    if (!notification)
        return;
    // Recorded before sending, with id 0 for "no reply yet", so that the reply finds an entry to
    // fill in. The delegate is told right after sending, without waiting for the server.
    m_delivered.append({notification, 0, QString()});
    send(notification);
    if (m_delegate)
        m_delegate->didDeliverNotification(notification);
}

void UserNotificationCenter::send(const std::shared_ptr<UserNotification>& notification) {
    // Counted here rather than in sendNow(), so that isSending() also covers the time spent
    // waiting for the capabilities. The Notify reply takes it off again.
    ++m_sending;
    if (m_capabilities)
        return sendNow(notification);
    m_waitingForCapabilities.append(notification);
    // The first one in the queue asks; the others only join it. Three notifications sent before
    // the answer make one GetCapabilities call, and the reply then sends the three in order.
    if (m_waitingForCapabilities.size() > 1)
        return;
    const QDBusMessage ask = QDBusMessage::createMethodCall(Service, Path, Interface, u"GetCapabilities"_s);
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(ask), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        const QDBusPendingReply<QStringList> reply = *w;
        // A failed call leaves an empty list, not an unset optional, so the question isn't asked
        // again and later bodies go out unescaped.
        m_capabilities = reply.isError() ? QStringList() : reply.value();
        const auto waiting = std::exchange(m_waitingForCapabilities, {});
        for (const auto& notification : waiting)
            sendNow(notification);
    });
}

void UserNotificationCenter::sendNow(const std::shared_ptr<UserNotification>& notification) {
    // Needs m_capabilities to be set; send() sees to that on both of its paths.
    const bool markup = m_capabilities->contains(u"body-markup"_s);
    QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, Interface, u"Notify"_s);
    // The first argument names the program that notifies (servers group and label by it);
    // the summary is the title; the body carries the subtitle and text on two lines.
    call.setArguments({QCoreApplication::applicationName(), quint32(0), QString(), notification->title, bodyOf(*notification, markup),
                       actionsOf(*notification), hintsOf(*notification), qint32(notification->expireTimeout)});
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, notification](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        // Comes before the error check, so a failed call is counted off as well and isSending()
        // can become false without a server.
        --m_sending;
        const QDBusPendingReply<quint32> reply = *w;
        if (reply.isError()) {
            qWarning().noquote() << u"Notifications: not shown:"_s << reply.error().message();
            return;
        }
        for (auto& delivered : m_delivered) {
            if (delivered.notification == notification && delivered.serverId == 0) {
                delivered.serverId = reply.value();
                // The reply carries the server's unique bus name. Ids may start over when a server
                // restarts, and the name tells the old server's ids from the new one's.
                delivered.owner = reply.reply().service();
            }
        }
    });
}

void UserNotificationCenter::removeScheduledNotification(const std::shared_ptr<UserNotification>& notification) {
    const auto found = m_scheduled.find(notification);
    if (found == m_scheduled.end())
        return;
    delete found->second;
    m_scheduled.erase(found);
}

void UserNotificationCenter::removeDeliveredNotification(const std::shared_ptr<UserNotification>& notification) {
    // Runs backwards so that removeAt() doesn't shift entries still to be visited; a notification
    // delivered twice loses both entries. The server's closing signal for a notice closed here
    // then finds no entry and is ignored.
    for (qsizetype i = m_delivered.size() - 1; i >= 0; --i) {
        if (m_delivered.at(i).notification != notification)
            continue;
        if (const quint32 id = m_delivered.at(i).serverId) {
            QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, Interface, u"CloseNotification"_s);
            call << id;
            m_bus.asyncCall(call);
        }
        m_delivered.removeAt(i);
    }
}

QList<std::shared_ptr<UserNotification>> UserNotificationCenter::scheduledNotifications() const {
    // Follows the map's order, which is by pointer and not by delivery date.
    QList<std::shared_ptr<UserNotification>> result;
    for (const auto& [notification, timer] : m_scheduled)
        result.append(notification);
    return result;
}

QList<std::shared_ptr<UserNotification>> UserNotificationCenter::deliveredNotifications() const {
    QList<std::shared_ptr<UserNotification>> result;
    for (const auto& delivered : m_delivered)
        result.append(delivered.notification);
    return result;
}

UserNotificationCenter::Delivered* UserNotificationCenter::findDelivered(quint32 serverId, const QString& sender) {
    for (auto& delivered : m_delivered) {
        // Id 0 marks entries without a reply and must not match a signal. The pointer returned
        // goes into m_delivered and holds only until that list changes.
        if (serverId != 0 && delivered.serverId == serverId && delivered.owner == sender)
            return &delivered;
    }
    return nullptr;
}

void UserNotificationCenter::onActionInvoked(const QDBusMessage& message) {
    const QVariantList args = message.arguments();
    if (args.size() != 2 || args.at(0).metaType().id() != QMetaType::UInt || args.at(1).metaType().id() != QMetaType::QString)
        return;
    Delivered* delivered = findDelivered(args.at(0).toUInt(), message.service());
    if (!delivered)
        return;
    // A copy of the shared pointer, since removeDeliveredNotification() destroys the entry that
    // `delivered` points to.
    const std::shared_ptr<UserNotification> notification = delivered->notification;
    const QString key = args.at(1).toString();
    if (key == OtherButtonKey) {
        removeDeliveredNotification(notification);
        return;
    }
    if (key == DefaultActionKey) {
        notification->activationType = UserNotification::ContentsClicked;
    } else if (key == ActionButtonKey && notification->hasActionButton) {
        // With hasActionButton off, "defer" was not offered as the button, so that key goes on to
        // the additional actions. The answer is written into the notification before the delegate
        // is called, which reads it there; the entry itself stays in m_delivered.
        notification->activationType = UserNotification::ActionButtonClicked;
    } else {
        const auto& actions = notification->additionalActions;
        const auto chosen = std::find_if(actions.cbegin(), actions.cend(),
                                         [&](const UserNotificationAction& a) { return a.identifier == key; });
        if (chosen == actions.cend())
            return; // not one of ours
        notification->activationType = UserNotification::AdditionalActionClicked;
        notification->additionalActivationAction = *chosen;
    }
    if (m_delegate)
        m_delegate->didActivateNotification(notification);
}

void UserNotificationCenter::onNotificationClosed(const QDBusMessage& message) {
    const QVariantList args = message.arguments();
    if (args.size() != 2 || args.at(0).metaType().id() != QMetaType::UInt || args.at(1).metaType().id() != QMetaType::UInt)
        return;
    Delivered* delivered = findDelivered(args.at(0).toUInt(), message.service());
    // Reason 1: the server let it expire, which it does after a few seconds; the
    // notification stays delivered. 2 (dismissed), 3 (closed by a call) and any
    // other reason take it away.
    if (!delivered || args.at(1).toUInt() == 1)
        return;
    // Copied first, because remove_if moves entries about and `delivered` points into the same
    // list.
    const quint32 id = delivered->serverId;
    m_delivered.erase(std::remove_if(m_delivered.begin(), m_delivered.end(),
                                     [id](const Delivered& d) { return d.serverId == id; }),
                      m_delivered.end());
}

} // namespace platform
