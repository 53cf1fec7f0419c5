// QVNetworkManager: canned route messages turned into the dynamic-store keys, one
// notification per batch, one socket however often monitoring starts, messages
// that do not come from the kernel, and changes of the resolver configuration.

#include "core/QVNetworkManager.h"

#include "tests/support/NotificationRecorder.h"
#include "tests/support/TestHelpers.h"

#include <QDir>
#include <QSaveFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

const QString Notification = QVNetworkManagerConfigurationKeysChangedNotification;

template <typename T> QByteArray bytesOf(const T& value) {
    return QByteArray(reinterpret_cast<const char*>(&value), sizeof value);
}

QByteArray padded(QByteArray bytes) {
    bytes.append(QByteArray(int(NLMSG_ALIGN(bytes.size()) - bytes.size()), '\0'));
    return bytes;
}

// One route message: header, fixed part and attributes, each aligned.
QByteArray message(quint16 type, const QByteArray& fixedPart,
                   const QList<std::pair<quint16, QByteArray>>& attributes = {}) {
    QByteArray payload = padded(fixedPart);
    for (const auto& [attributeType, value] : attributes) {
        const rtattr attribute{quint16(RTA_LENGTH(value.size())), attributeType};
        payload += padded(bytesOf(attribute) + value);
    }
    const nlmsghdr header{quint32(NLMSG_HDRLEN + payload.size()), type, 0, 0, 0};
    return padded(bytesOf(header)) + payload;
}

QByteArray addressMessage(quint16 type, int family, int index, const QByteArray& label = {}) {
    ifaddrmsg fixed{};
    fixed.ifa_family = quint8(family);
    fixed.ifa_index = quint32(index);
    QList<std::pair<quint16, QByteArray>> attributes{
        {IFA_ADDRESS, QByteArray(family == AF_INET ? 4 : 16, '\1')}};
    if (!label.isEmpty())
        attributes.append({IFA_LABEL, label + '\0'});
    return message(type, bytesOf(fixed), attributes);
}

QByteArray routeMessage(quint16 type, int family, int destinationLength, int table = RT_TABLE_MAIN) {
    rtmsg fixed{};
    fixed.rtm_family = quint8(family);
    fixed.rtm_dst_len = quint8(destinationLength);
    fixed.rtm_table = quint8(table);
    fixed.rtm_type = RTN_UNICAST;
    return message(type, bytesOf(fixed));
}

QString lookup(int index) {
    return index == 3 ? u"wlan0"_s : QString();
}

TEST(QVNetworkManagerTest, RouteMessagesBecomeTheKeysTheyChange) {
    const QString eth0v4 = u"State:/Network/Interface/eth0/IPv4"_s;
    const QString globalV4 = u"State:/Network/Global/IPv4"_s;
    const QByteArray eth0Address = addressMessage(RTM_NEWADDR, AF_INET, 2, "eth0");
    const QByteArray defaultRoute = routeMessage(RTM_NEWROUTE, AF_INET, 0);
    const QList<std::pair<QByteArray, QStringList>> cases{
        {eth0Address, {eth0v4}},
        {addressMessage(RTM_DELADDR, AF_INET6, 3), {u"State:/Network/Interface/wlan0/IPv6"_s}},
        {addressMessage(RTM_NEWADDR, AF_INET, 9), {u"State:/Network/Interface/9/IPv4"_s}},
        {defaultRoute, {globalV4}},
        {routeMessage(RTM_DELROUTE, AF_INET6, 0), {u"State:/Network/Global/IPv6"_s}},
        {routeMessage(RTM_NEWROUTE, AF_INET, 24), {}},
        {routeMessage(RTM_NEWROUTE, AF_INET, 0, RT_TABLE_LOCAL), {}},
        {addressMessage(RTM_NEWADDR, AF_PACKET, 2, "eth0"), {}},
        {message(RTM_NEWLINK, QByteArray(sizeof(ifinfomsg), '\0')), {}},
        {eth0Address + defaultRoute + eth0Address, {eth0v4, globalV4}},
        {eth0Address + defaultRoute.left(defaultRoute.size() - 4), {eth0v4}},
        {message(RTM_NEWADDR, QByteArray(3, '\0')), {}},
        {QByteArray(7, '\xff'), {}},
        {QByteArray(), {}},
    };
    for (int i = 0; i < cases.size(); ++i)
        EXPECT_EQ(QVNetworkManager::changedKeysWithNetlinkMessages(cases[i].first, lookup), cases[i].second)
            << i;
}

TEST(QVNetworkManagerTest, ChangedKeysArePostedAsOneNotificationFromTheMainQueue) {
    QVNetworkManager manager;
    qvtest::NotificationRecorder recorder({Notification});
    const QByteArray batch =
        addressMessage(RTM_NEWADDR, AF_INET, 2, "eth0") + routeMessage(RTM_NEWROUTE, AF_INET, 0);
    manager.postChangedKeys(QVNetworkManager::changedKeysWithNetlinkMessages(batch, lookup));
    manager.postChangedKeys({});
    EXPECT_EQ(recorder.count(Notification), 0);

    ASSERT_TRUE(qvtest::waitUntil([&] { return recorder.count(Notification) == 1; }));
    qvtest::spinEventLoop(50ms);
    EXPECT_EQ(recorder.count(Notification), 1);
    const platform::Notification posted = *recorder.last(Notification);
    EXPECT_EQ(posted.sender, &manager);
    EXPECT_EQ(posted.userInfo.keys(), QStringList{QVNetworkManagerKeysChangedKey});
    EXPECT_EQ(posted.userInfo.value(QVNetworkManagerKeysChangedKey).toStringList(),
              (QStringList{u"State:/Network/Interface/eth0/IPv4"_s, u"State:/Network/Global/IPv4"_s}));
}

int openDescriptorCount() {
    return int(QDir(u"/proc/self/fd"_s).entryList(QDir::Files | QDir::System).size());
}

TEST(QVNetworkManagerTest, StartingTwiceKeepsOneSocketAndARestartOpensANewOne) {
    QVNetworkManager manager;
    manager.startMonitoringNetwork();
    ASSERT_TRUE(manager.isMonitoring());
    const int socket = manager.netlinkSocket();
    const int descriptors = openDescriptorCount();
    manager.startMonitoringNetwork();
    EXPECT_EQ(manager.netlinkSocket(), socket);
    EXPECT_EQ(openDescriptorCount(), descriptors);

    manager.stopMonitoringNetwork();
    EXPECT_FALSE(manager.isMonitoring());
    EXPECT_EQ(manager.netlinkSocket(), -1);
    manager.startMonitoringNetwork();
    ASSERT_TRUE(manager.isMonitoring());
    EXPECT_NE(::fcntl(manager.netlinkSocket(), F_GETFD), -1);
}

TEST(QVNetworkManagerTest, RouteMessagesFromAnotherProcessAreIgnored) {
    QVNetworkManager manager;
    manager.startMonitoringNetwork();
    ASSERT_TRUE(manager.isMonitoring());
    sockaddr_nl target{};
    socklen_t length = sizeof target;
    ASSERT_EQ(::getsockname(manager.netlinkSocket(), reinterpret_cast<sockaddr*>(&target), &length), 0);

    qvtest::NotificationRecorder recorder({Notification});
    const int sender = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    ASSERT_GE(sender, 0);
    const QByteArray forged = addressMessage(RTM_NEWADDR, AF_INET, 2, "eth0");
    sockaddr_nl destination{};
    destination.nl_family = AF_NETLINK;
    destination.nl_pid = target.nl_pid;
    EXPECT_EQ(::sendto(sender, forged.constData(), size_t(forged.size()), 0,
                       reinterpret_cast<const sockaddr*>(&destination), sizeof destination),
              forged.size());
    ::close(sender);
    qvtest::spinEventLoop(200ms);
    EXPECT_EQ(recorder.count(Notification), 0);
}

void writeFile(const QString& path, const QByteArray& contents) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(contents);
}

TEST(QVNetworkManagerTest, ResolverConfigurationChangesPostTheDNSKey) {
    QTemporaryDir etc;
    QTemporaryDir run;
    const QString target = run.filePath(u"stub-resolv.conf"_s);
    const QString link = etc.filePath(u"resolv.conf"_s);
    writeFile(target, "nameserver 127.0.0.53\n");
    ASSERT_TRUE(QFile::link(target, link));
    QVNetworkManager manager(link);
    manager.startMonitoringNetwork();
    qvtest::NotificationRecorder recorder({Notification});

    const QList<std::pair<const char*, std::function<void()>>> changes{
        {"unrelated file", [&] { writeFile(etc.filePath(u"hosts"_s), "127.0.0.1 here\n"); }},
        {"target rewritten", [&] { writeFile(target, "nameserver 10.0.0.1\n"); }},
        {"target replaced by rename",
         [&] {
             QSaveFile file(target);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write("nameserver 10.0.0.2\n");
             ASSERT_TRUE(file.commit());
         }},
        {"link replaced",
         [&] {
             ASSERT_TRUE(QFile::remove(link));
             writeFile(link, "nameserver 10.0.0.3\n");
         }},
    };
    int expected = 0;
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        change();
        if (std::strcmp(name, "unrelated file") == 0) {
            qvtest::spinEventLoop(150ms);
        } else {
            ++expected;
            ASSERT_TRUE(qvtest::waitUntil([&] { return recorder.count(Notification) >= expected; }));
            qvtest::spinEventLoop(50ms);
            expected = recorder.count(Notification);
            EXPECT_EQ(
                recorder.last(Notification)->userInfo.value(QVNetworkManagerKeysChangedKey).toStringList(),
                QStringList{u"State:/Network/Global/DNS"_s});
        }
        EXPECT_EQ(recorder.count(Notification), expected);
    }
}

} // namespace
