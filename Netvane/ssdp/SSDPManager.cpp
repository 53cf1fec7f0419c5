/*
 * Keeps a table of UPnP entries in step with SSDP traffic. Sources on the global queue read one
 * datagram at a time, SSDPMessage parses it there, and the result goes to the main queue, where
 * alive messages and search responses add or refresh entries and byebye removes them. The table is
 * held twice, as a list in discovery order and as a hash by USN, changed together under
 * m_tableMutex; the sockets have a lock of their own. The object must be owned by a shared_ptr
 * before listening starts, since queued work reaches it through weak_from_this().
 */
#include "Netvane/ssdp/SSDPManager.h"

#include "Netvane/UPNPLog.h"
#include "Netvane/ssdp/SSDPUSN.h"

#include "platform/dispatch/DispatchQueue.h"

#include <QCoreApplication>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

constexpr const char* groupAddress = "239.255.255.250";
constexpr quint16 ssdpPort = 1900;

platform::Error posixError(int code) { return platform::Error(u"NSPOSIXErrorDomain"_s, code); }

// Opens one socket of the recipe; the descriptor or an error.
int createSocket(quint16 port, std::optional<platform::Error>* error) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (error)
            *error = posixError(errno);
        return -1;
    }
    const int one = 1;
    // With loop off, multicasts sent from this socket are not delivered back to this host, so the
    // process does not receive its own searches.
    const unsigned char loop = 0;
    const unsigned char ttl = 3;
    const int sendBuffer = 8192;
    ip_mreq group{};
    group.imr_multiaddr.s_addr = ::inet_addr(groupAddress);
    group.imr_interface.s_addr = htonl(INADDR_ANY);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    const int flags = ::fcntl(fd, F_GETFL);
    // The chain stops at the first failing call, which leaves that call's errno for the report
    // below. The reuse options must come before bind, or port 1900 could not be shared with
    // another SSDP program on the host.
    const bool ok = flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0 &&
                    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0 &&
                    ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) == 0 &&
                    ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop) == 0 &&
                    ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl) == 0 &&
                    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer) == 0 &&
                    ::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group) == 0 &&
                    ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (!ok) {
        // Saved first because close() may overwrite errno.
        const int code = errno;
        ::close(fd);
        if (error)
            *error = posixError(code);
        return -1;
    }
    return fd;
}

bool isMainThread() { return platform::DispatchQueue::main()->isCurrent(); }

// A max-age of 0 counts as missing, so both a header without it and an explicit "max-age = 0" give
// 1800 seconds.
std::chrono::seconds maxAgeOf(const SSDPMessage& message) {
    const quint32 seconds = message.maxAge();
    return seconds > 0 ? std::chrono::seconds(seconds) : SSDPManager::defaultMaxAge;
}

} // namespace

SSDPManager::SSDPManager()
    : productName(u"Netvane"_s)
    , productVersion(u"1.0"_s) {
    // If uname fails, both system names stay empty and the user agent is sent without them.
    utsname name{};
    if (::uname(&name) == 0) {
        operatingSystemName = QString::fromUtf8(name.sysname);
        operatingSystemVersion = QString::fromUtf8(name.release);
    }
}

SSDPManager::~SSDPManager() { stopListeningForDevices(); }

// Read from the environment on each call. An unset variable gives a null string, which differs
// from "off", so discovery is on by default; "OFF" turns it off too.
bool SSDPManager::discoveryDisabled() {
    return qEnvironmentVariable("QV_UPNP_DISCOVERY").compare(u"off"_s, Qt::CaseInsensitive) == 0;
}

bool SSDPManager::isListening() const {
    std::lock_guard lock(m_socketMutex);
    return m_multicastSocket >= 0;
}

// The handler holds the manager weakly, because the manager owns the source and a strong pointer
// would keep both alive for ever. The descriptor is captured by value, since stopping sets the
// members to -1 before the cancel handler needs it.
platform::DispatchSourcePtr SSDPManager::makeSource(int fd) {
    auto source = platform::DispatchSource::read(fd, platform::DispatchQueue::global());
    std::weak_ptr<SSDPManager> weak = weak_from_this();
    source->setEventHandler([weak, fd] {
        if (auto self = weak.lock())
            self->readFromSocket(fd);
    });
    source->setCancelHandler([fd] { ::close(fd); });
    return source;
}

// True does not prove that sockets are open: it is also returned when discovery is disabled, where
// isListening() stays false. A second call while listening changes nothing.
bool SSDPManager::startListeningForDevices(std::optional<platform::Error>* error) {
    if (discoveryDisabled())
        return true;
    std::unique_lock lock(m_socketMutex);
    if (m_multicastSocket >= 0)
        return true;
    // Port 0 lets the system choose a port. Despite its name, m_multicastSocket is the one that
    // sends searches and receives their replies, while m_unicastSocket is bound to 1900 and hears
    // announcements.
    m_multicastSocket = createSocket(0, error);
    if (m_multicastSocket >= 0)
        m_unicastSocket = createSocket(ssdpPort, error);
    // Either both sockets open or neither stays open. No source exists yet at this point, so the
    // first descriptor has to be closed by hand.
    if (m_multicastSocket < 0 || m_unicastSocket < 0) {
        if (m_multicastSocket >= 0)
            ::close(m_multicastSocket);
        m_multicastSocket = -1;
        return false;
    }
    m_multicastSource = makeSource(m_multicastSocket);
    m_unicastSource = makeSource(m_unicastSocket);
    m_multicastSource->resume();
    m_unicastSource->resume();
    return true;
}

// Ends reading but leaves the table as it is, and tells observers nothing. Calling it twice, or
// without a start, does no harm, because the sources are then null; the destructor relies on this.
bool SSDPManager::stopListeningForDevices(std::optional<platform::Error>*) {
    std::lock_guard lock(m_socketMutex);
    // Each source closes its descriptor in its cancel handler.
    if (m_multicastSource)
        m_multicastSource->cancel();
    if (m_unicastSource)
        m_unicastSource->cancel();
    m_multicastSource.reset();
    m_unicastSource.reset();
    m_multicastSocket = -1;
    m_unicastSocket = -1;
    return true;
}

void SSDPManager::readFromSocket(int fd) {
    // One datagram per event, always: an empty datagram reports nothing pending yet stays
    // queued until received, and would otherwise keep the source firing for ever.
    char buffer[65536];
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    // The buffer is larger than the biggest UDP payload over IPv4 (65,507 bytes), so no datagram
    // is cut short.
    const ssize_t n = ::recvfrom(fd, buffer, sizeof buffer, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from),
                                 &fromLength);
    if (n < 0) {
        // These codes only mean that nothing was read this time; the source fires again when data
        // is there.
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            UPNPLogError(u"error reading from udp socket: %1"_s.arg(QString::fromUtf8(::strerror(errno))));
        return;
    }
    if (n == 0)
        return;
    parseUDPMessageWithData(QByteArray(buffer, static_cast<qsizetype>(n)));
}

void SSDPManager::parseUDPMessageWithData(const QByteArray& data) {
    auto message = SSDPMessage::messageWithData(data);
    // A datagram read while the process ends has no main queue left to go to.
    if (!message || !QCoreApplication::instance())
        return;
    std::weak_ptr<SSDPManager> weak = weak_from_this();
    // The message is copied into the block, so it outlives the datagram's buffer. Searches from
    // other hosts and NOTIFY messages with another subtype match no branch and are dropped.
    platform::DispatchQueue::main()->async([weak, message = *message] {
        auto self = weak.lock();
        if (!self)
            return;
        if (message.messageType() == SSDPMessage::SearchResponse) {
            self->updateDeviceWithSSDPMessage(message);
        } else if (message.messageType() == SSDPMessage::Notify) {
            const QString nts = message.notificationSubtype();
            if (nts == u"ssdp:alive"_s)
                self->updateDeviceWithSSDPMessage(message);
            else if (nts == u"ssdp:byebye"_s)
                self->removeDeviceWithMessage(message);
        }
    });
}

void SSDPManager::updateDeviceWithSSDPMessage(const SSDPMessage& message) {
    const QString usnText = message.USN();
    if (usnText.isEmpty())
        return;
    const SSDPUSN usn(usnText);
    if (usn.suffix.isNull())
        return;
    // A root announcement makes no entry of its own; it only marks its UUID. The two orders of
    // arrival both work: a device entry already present is promoted here, and one that comes later
    // finds the UUID in m_rootUUIDs when it is created.
    if (usn.suffix == u"upnp:rootdevice"_s) {
        if (m_rootUUIDs.contains(usn.uuid))
            return;
        m_rootUUIDs.insert(usn.uuid);
        std::lock_guard lock(m_tableMutex);
        for (const auto& device : std::as_const(m_devices)) {
            if (device->deviceType() == SSDPDevice::Device && SSDPUSN(device->USN()).uuid == usn.uuid) {
                device->setDeviceType(SSDPDevice::RootDevice);
                break;
            }
        }
        return;
    }
    const auto now = m_clock();
    SSDPDevicePtr device;
    SSDPDevicePtr evicted;
    {
        std::lock_guard lock(m_tableMutex);
        // A repeated announcement refreshes the entry in place and calls no observer. An empty
        // location does not wipe out a known one.
        if (const auto existing = m_devicesByUSN.value(usnText)) {
            const QString location = message.location();
            if (!location.isEmpty())
                existing->setLocation(location);
            existing->setAnnounced(now, maxAgeOf(message));
            return;
        }
        // Room is made before the insertion, so the table never exceeds maximumEntries. With 1,024
        // entries, one leaves and the new one brings the count back to 1,024.
        if (m_devices.size() >= maximumEntries) {
            const SSDPDevicePtr victim = evictableEntryLocked(now);
            if (!victim) {
                UPNPLogDebug(u"SSDP table full of live entries, ignoring %1"_s.arg(usnText));
                return;
            }
            evicted = takeEntryLocked(victim->USN());
        }
        device = std::make_shared<SSDPDevice>(usnText);
        if (!usn.deviceType.isNull()) {
            const bool root = !usn.uuid.isEmpty() && m_rootUUIDs.contains(usn.uuid);
            device->setDeviceType(root ? SSDPDevice::RootDevice : SSDPDevice::Device);
            device->setType(usn.deviceType);
            device->setURN(usn.suffix);
        } else if (!usn.serviceType.isNull()) {
            device->setDeviceType(SSDPDevice::Service);
            device->setType(usn.serviceType);
            device->setURN(usn.suffix);
        }
        device->setVersion(usn.version);
        device->setLocation(message.location());
        device->setServer(message.server());
        device->setAnnounced(now, maxAgeOf(message));
        m_devicesByUSN.insert(usnText, device);
        m_devices.append(device);
    }
    // The table lock is released by now, so an observer may call devices() without deadlock. The
    // removal is only queued while the find is reported at once, so observers hear of the new
    // entry before the loss of the old one.
    if (evicted) {
        UPNPLogDebug(u"SSDP table full, %1 gives way to %2"_s.arg(evicted->USN(), usnText));
        announceRemoval(evicted);
    }
    didFindDevice(device);
}

SSDPDevicePtr SSDPManager::evictableEntryLocked(std::chrono::steady_clock::time_point now) const {
    // Entries that can give no device go first, then those silent past their max-age;
    // within each, the one announced longest ago.
    SSDPDevicePtr useless;
    SSDPDevicePtr expired;
    // The strict comparison keeps the earlier entry in the list when two times are equal.
    const auto older = [](const SSDPDevicePtr& candidate, const SSDPDevicePtr& best) {
        return !best || candidate->lastAnnounced() < best->lastAnnounced();
    };
    for (const auto& entry : m_devices) {
        if (entry->descriptionFailed() || entry->location().isEmpty()) {
            // An entry of this kind is never considered as expired, even when it is. For the
            // others, a max-age of 1800 makes them replaceable after more than 1800 seconds of
            // silence, not at exactly 1800.
            if (older(entry, useless))
                useless = entry;
        } else if (now - entry->lastAnnounced() > entry->maxAge() && older(entry, expired)) {
            expired = entry;
        }
    }
    return useless ? useless : expired;
}

// Removes from hash and list together; leaving one behind would let devices() and the lookup by
// USN disagree. The list is searched linearly, which its size limit keeps short.
SSDPDevicePtr SSDPManager::takeEntryLocked(const QString& usn) {
    SSDPDevicePtr device = m_devicesByUSN.take(usn);
    if (!device)
        return nullptr;
    for (qsizetype i = 0; i < m_devices.size(); ++i) {
        if (m_devices.at(i)->USN() == usn) {
            m_devices.removeAt(i);
            break;
        }
    }
    return device;
}

// The block holds the entry strongly, so observers get a valid object after it has left the table.
// If the manager is gone by then, nothing is reported.
void SSDPManager::announceRemoval(const SSDPDevicePtr& device) {
    std::weak_ptr<SSDPManager> weak = weak_from_this();
    platform::DispatchQueue::main()->async([weak, device] {
        if (auto self = weak.lock())
            self->didRemoveDevice(device);
    });
}

void SSDPManager::removeDeviceWithMessage(const SSDPMessage& message) {
    const QString usn = message.USN();
    if (usn.isEmpty())
        return;
    SSDPDevicePtr device;
    {
        std::lock_guard lock(m_tableMutex);
        device = takeEntryLocked(usn);
    }
    if (device)
        announceRemoval(device);
}

// The list is a copy, but its pointers lead to the live entries, whose fields may still change.
QList<SSDPDevicePtr> SSDPManager::devices() const {
    std::lock_guard lock(m_tableMutex);
    return m_devices;
}

// MX is the longest time in seconds a device may wait before it answers, which spreads the replies
// out.
bool SSDPManager::sendSearchRequestWithTarget(const QString& target, std::optional<platform::Error>* error) {
    SSDPMessage message;
    message.setMessageType(SSDPMessage::Search);
    message.setMx(5);
    message.setSearchTarget(target);
    return sendMulticastMessage(message, error);
}

// Multi-argument arg() fills all places in one pass, so a percent sign in one of the words is not
// taken for a placeholder.
void SSDPManager::prepareOutgoingMessage(SSDPMessage& message) const {
    message.setValueForHTTPHeaderField(
        u"%1/%2 UPnP/1.1 %3/%4"_s.arg(operatingSystemName, operatingSystemVersion, productName, productVersion),
        u"USER-AGENT"_s);
}

// Changes the caller's message by setting its USER-AGENT. Listening must have been started:
// otherwise the descriptor is -1 and the call fails with EBADF. With discovery disabled it returns
// true and sends nothing.
bool SSDPManager::sendMulticastMessage(SSDPMessage& message, std::optional<platform::Error>* error) {
    if (discoveryDisabled())
        return true;
    prepareOutgoingMessage(message);
    const QByteArray bytes = message.data();
    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    destination.sin_addr.s_addr = ::inet_addr(groupAddress);
    destination.sin_port = htons(ssdpPort);
    // Held across the send so that stopListeningForDevices() cannot cancel the source, and with it
    // close the descriptor, in between. The socket does not block, so the wait is short.
    std::lock_guard lock(m_socketMutex);
    const ssize_t sent = ::sendto(m_multicastSocket, bytes.constData(), static_cast<size_t>(bytes.size()),
                                  MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&destination), sizeof destination);
    if (sent < 0) {
        if (error)
            *error = posixError(m_multicastSocket < 0 ? EBADF : errno);
        return false;
    }
    return true;
}

void SSDPManager::addObserver(const std::shared_ptr<SSDPObserver>& observer) {
    m_observers.add(observer);
}

void SSDPManager::removeObserver(const std::shared_ptr<SSDPObserver>& observer) {
    m_observers.remove(observer);
}

qsizetype SSDPManager::indexOfObserver(const std::shared_ptr<SSDPObserver>& observer) const {
    return m_observers.indexOf(observer);
}

std::vector<std::shared_ptr<SSDPObserver>> SSDPManager::currentObservers() {
    return m_observers.live();
}

// Ends the process when called off the main thread. The loop runs over a separate vector of strong
// pointers, so an observer may add or remove observers during its call.
void SSDPManager::didFindDevice(const SSDPDevicePtr& device) {
    if (!isMainThread())
        qFatal("SSDPManager::didFindDevice called from non-main thread");
    for (const auto& observer : currentObservers())
        observer->SSDPManagerDidFindDevice(*this, device);
}

void SSDPManager::didRemoveDevice(const SSDPDevicePtr& device) {
    if (!isMainThread())
        qFatal("SSDPManager::didRemoveDevice called from non-main thread");
    for (const auto& observer : currentObservers())
        observer->SSDPManagerDidRemoveDevice(*this, device);
}
