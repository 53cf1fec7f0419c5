/*
 * Turns kernel notices about addresses, default routes and the resolver file into lists of changed
 * keys. Starting opens a route socket and then an inotify descriptor, both read by dispatch
 * sources on the main queue. When one becomes readable, its handler drains it, reduces what it
 * read to keys and hands them to postChangedKeys, which posts later from the main queue. The route
 * socket's number doubles as the monitoring flag. Parsing of route messages uses no member, so it
 * also works on a datagram built by hand.
 */
#include "core/QVNetworkManager.h"

#include "platform/foundation/NotificationCenter.h"

#include <QFileInfo>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

const QString GlobalDNSKey = u"State:/Network/Global/DNS"_s;

QString familyName(int family) {
    return family == AF_INET ? u"IPv4"_s : family == AF_INET6 ? u"IPv6"_s : QString();
}

// The attributes that follow a message's fixed part, as (type, payload) pairs.
QList<std::pair<int, QByteArray>> attributes(const char* data, size_t length) {
    QList<std::pair<int, QByteArray>> found;
    size_t offset = 0;
    while (offset + sizeof(rtattr) <= length) {
        rtattr attribute;
        std::memcpy(&attribute, data + offset, sizeof attribute);
        // rta_len counts the four-byte attribute header too, so a smaller value is malformed, and
        // a 0 would leave the offset in place and loop forever. Attributes found before a
        // malformed one are kept.
        if (attribute.rta_len < sizeof(rtattr) || attribute.rta_len > length - offset)
            break;
        found.append({attribute.rta_type,
                      QByteArray(data + offset + RTA_LENGTH(0), attribute.rta_len - RTA_LENGTH(0))});
        // Attributes start on four-byte boundaries: the label eth0 with its terminator has rta_len
        // 9, a payload of 5 bytes and a step of 12.
        offset += RTA_ALIGN(attribute.rta_len);
    }
    return found;
}

// Takes the name from the message's label, then from the lookup, then uses the bare index, so a
// removed interface still gives a key. Index 3 without a name gives
// State:/Network/Interface/3/IPv4 for an IPv4 message.
QString addressKey(const char* payload, size_t length, const QVNetworkManager::InterfaceNameLookup& lookup) {
    if (length < sizeof(ifaddrmsg))
        return {};
    ifaddrmsg message;
    std::memcpy(&message, payload, sizeof message);
    const QString family = familyName(message.ifa_family);
    if (family.isEmpty())
        return {};
    QString name;
    const size_t fixed = NLMSG_ALIGN(sizeof(ifaddrmsg));
    for (const auto& [type, value] : attributes(payload + fixed, length > fixed ? length - fixed : 0)) {
        if (type == IFA_LABEL)
            name = QString::fromLatin1(value.constData(), qstrnlen(value.constData(), value.size()));
    }
    if (name.isEmpty() && lookup)
        name = lookup(int(message.ifa_index));
    if (name.isEmpty())
        name = QString::number(message.ifa_index);
    return u"State:/Network/Interface/%1/%2"_s.arg(name, family);
}

// Only the default route of the main table says which interface is primary.
QString routeKey(const char* payload, size_t length) {
    if (length < sizeof(rtmsg))
        return {};
    rtmsg message;
    std::memcpy(&message, payload, sizeof message);
    const QString family = familyName(message.rtm_family);
    // A destination length of 0 bits marks a default route, so a route to a /24 network gives no
    // key.
    if (family.isEmpty() || message.rtm_dst_len != 0 || message.rtm_type != RTN_UNICAST ||
        message.rtm_table != RT_TABLE_MAIN)
        return {};
    return u"State:/Network/Global/"_s + family;
}

// Reads errno, so call it straight after the failure, before close() or another call can overwrite
// it.
void logFailure(const char* what) {
    std::fprintf(stderr, "%s failed: %s\n", what, std::strerror(errno));
}

} // namespace

QVNetworkManager& QVNetworkManager::sharedManager() {
    // The lambda runs once, on the first call. It starts monitoring, so that first call belongs on
    // the main thread. The pointer is not deleted, so no destructor runs at exit.
    static QVNetworkManager* manager = [] {
        auto* made = new QVNetworkManager();
        made->startMonitoringNetwork();
        return made;
    }();
    return *manager;
}

QVNetworkManager::QVNetworkManager(QString resolverConfigurationPath)
    : m_resolverConfigurationPath(std::move(resolverConfigurationPath)) {}

QVNetworkManager::~QVNetworkManager() {
    stopMonitoringNetwork();
}

QString QVNetworkManager::interfaceNameWithIndex(int interfaceIndex) {
    std::array<char, IF_NAMESIZE> name{};
    return if_indextoname(unsigned(interfaceIndex), name.data()) ? QString::fromLatin1(name.data())
                                                                 : QString();
}

QStringList QVNetworkManager::changedKeysWithNetlinkMessages(const QByteArray& datagram,
                                                             const InterfaceNameLookup& interfaceName) {
    QStringList keys;
    const size_t size = size_t(datagram.size());
    size_t offset = 0;
    while (offset + sizeof(nlmsghdr) <= size) {
        nlmsghdr header;
        std::memcpy(&header, datagram.constData() + offset, sizeof header);
        // nlmsg_len covers header and payload. When it is below the header's size or runs past the
        // datagram, the start of the next message is unknown, so parsing ends and the keys found
        // so far are returned.
        if (header.nlmsg_len < NLMSG_HDRLEN || header.nlmsg_len > size - offset)
            break;
        const char* payload = datagram.constData() + offset + NLMSG_HDRLEN;
        const size_t length = header.nlmsg_len - NLMSG_HDRLEN;
        QString key;
        if (header.nlmsg_type == RTM_NEWADDR || header.nlmsg_type == RTM_DELADDR)
            key = addressKey(payload, length, interfaceName);
        else if (header.nlmsg_type == RTM_NEWROUTE || header.nlmsg_type == RTM_DELROUTE)
            key = routeKey(payload, length);
        if (!key.isEmpty() && !keys.contains(key))
            keys.append(key);
        // Messages start on four-byte boundaries: one of 29 bytes puts the next at 32.
        offset += NLMSG_ALIGN(header.nlmsg_len);
    }
    return keys;
}

void QVNetworkManager::startMonitoringNetwork() {
    // The socket comes first because it decides whether monitoring is on. If the resolver watch
    // then fails, route monitoring carries on without it.
    if (isMonitoring() || !openNetlinkSocket())
        return;
    openResolverWatch();
}

void QVNetworkManager::stopMonitoringNetwork() {
    // Each source's cancel handler closes its descriptor.
    if (m_netlinkSource)
        m_netlinkSource->cancel();
    if (m_inotifySource)
        m_inotifySource->cancel();
    m_netlinkSource.reset();
    m_inotifySource.reset();
    // The numbers are dropped without a close() here, since a second close could hit an unrelated
    // descriptor that reused the number.
    m_netlinkSocket = -1;
    m_inotifyFd = -1;
    m_watchedNames.clear();
}

bool QVNetworkManager::openNetlinkSocket() {
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0) {
        logFailure("socket(NETLINK_ROUTE)");
        return false;
    }
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        logFailure("bind() of the netlink route socket");
        ::close(fd);
        return false;
    }
    m_netlinkSocket = fd;
    m_netlinkSource = platform::DispatchSource::read(fd, platform::DispatchQueue::main());
    m_netlinkSource->setEventHandler([this] { readNetlinkSocket(); });
    // Holds the number by value, because stopMonitoringNetwork sets the member to -1. The error
    // paths above close the socket by hand, as no source owns it yet.
    m_netlinkSource->setCancelHandler([fd] { ::close(fd); });
    m_netlinkSource->resume();
    return true;
}

void QVNetworkManager::readNetlinkSocket() {
    alignas(nlmsghdr) std::array<char, 32768> buffer;
    QStringList keys;
    const auto add = [&keys](const QStringList& more) {
        for (const QString& key : more) {
            if (!keys.contains(key))
                keys.append(key);
        }
    };
    for (;;) {
        sockaddr_nl sender{};
        socklen_t senderLength = sizeof sender;
        // The socket is non-blocking, so the loop ends with an error once the queue is empty.
        // MSG_TRUNC returns the datagram's full length even when it did not fit, which the size
        // test below relies on.
        const ssize_t received = ::recvfrom(m_netlinkSocket, buffer.data(), buffer.size(), MSG_TRUNC,
                                            reinterpret_cast<sockaddr*>(&sender), &senderLength);
        if (received < 0 && errno == ENOBUFS) {
            // The kernel dropped messages: something changed, though not known what.
            add({u"State:/Network/Global/IPv4"_s, u"State:/Network/Global/IPv6"_s});
            continue;
        }
        if (received <= 0)
            break;
        if (sender.nl_pid != 0) // only the kernel speaks for the network configuration
            continue;
        // A datagram of 40000 bytes would be cut at 32768, so both global keys are reported
        // instead of parsing part of it.
        if (size_t(received) > buffer.size()) {
            add({u"State:/Network/Global/IPv4"_s, u"State:/Network/Global/IPv6"_s});
            continue;
        }
        // fromRawData shares the buffer without copying; the keys are separate strings, built
        // before the next receive overwrites it.
        add(changedKeysWithNetlinkMessages(QByteArray::fromRawData(buffer.data(), received),
                                           interfaceNameWithIndex));
    }
    postChangedKeys(keys);
}

void QVNetworkManager::postChangedKeys(const QStringList& keys) {
    if (keys.isEmpty())
        return;
    // The block owns a copy of the keys and uses the manager as a plain address, so it reads no
    // member when it runs.
    platform::dispatchAsyncMain([sender = static_cast<const void*>(this), keys] {
        platform::NotificationCenter::defaultCenter().post(
            QVNetworkManagerConfigurationKeysChangedNotification, sender,
            {{QVNetworkManagerKeysChangedKey, keys}});
    });
}

void QVNetworkManager::openResolverWatch() {
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) {
        logFailure("inotify_init1() for the resolver configuration");
        return;
    }
    m_inotifyFd = fd;
    m_inotifySource = platform::DispatchSource::read(fd, platform::DispatchQueue::main());
    m_inotifySource->setEventHandler([this] { readResolverWatch(); });
    m_inotifySource->setCancelHandler([fd] { ::close(fd); });
    m_inotifySource->resume();
    watchResolverFiles();
}

// Watches the folder of the configuration file and, when the file is a link, the
// folder of the file it leads to: resolvers replace the file by renaming a new one
// over it, which a watch on the file itself would not survive.
void QVNetworkManager::watchResolverFiles() {
    const QFileInfo file(m_resolverConfigurationPath);
    QStringList paths{file.absoluteFilePath()};
    // The canonical path is empty when the file is missing or its link leads nowhere; then just
    // the configured path's folder is watched.
    if (const QString target = file.canonicalFilePath(); !target.isEmpty() && target != paths.front())
        paths.append(target);
    constexpr uint32_t mask = IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_MOVED_FROM;
    for (const QString& path : paths) {
        const QFileInfo info(path);
        const int watch =
            ::inotify_add_watch(m_inotifyFd, QFile::encodeName(info.absolutePath()).constData(), mask);
        // Files in the same folder share one watch number, so their names gather in one list. A
        // repeated call gets the same number back, and the contains test prevents duplicates. A
        // failed watch lands under -1, which is removed after the loop.
        QList<QByteArray>& names = m_watchedNames[watch];
        if (watch >= 0 && !names.contains(QFile::encodeName(info.fileName())))
            names.append(QFile::encodeName(info.fileName()));
    }
    m_watchedNames.remove(-1);
}

void QVNetworkManager::readResolverWatch() {
    alignas(inotify_event) std::array<char, 4096> buffer;
    bool changed = false;
    ssize_t received = 0;
    while ((received = ::read(m_inotifyFd, buffer.data(), buffer.size())) > 0) {
        for (ssize_t offset = 0; offset + ssize_t(sizeof(inotify_event)) <= received;) {
            inotify_event event;
            std::memcpy(&event, buffer.data() + offset, sizeof event);
            const char* name = buffer.data() + offset + sizeof(inotify_event);
            // The kernel pads the name with zero bytes and counts them in len: resolv.conf arrives
            // with len 16, so the name ends at the first zero and the next event starts 16 + 16 =
            // 32 bytes on.
            const QByteArray fileName(name, qstrnlen(name, event.len));
            changed |= event.len > 0 && m_watchedNames.value(event.wd).contains(fileName);
            offset += ssize_t(sizeof(inotify_event) + event.len);
        }
    }
    if (!changed)
        return;
    watchResolverFiles(); // the link may lead elsewhere now
    postChangedKeys({GlobalDNSKey});
}
