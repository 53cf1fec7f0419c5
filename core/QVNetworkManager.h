#pragma once
// Watches the system's network configuration and tells the application of every
// change of IP or DNS state with one notification. Address and default-route
// changes come from a netlink route socket, resolver changes from an inotify watch
// on the resolver configuration file. Changed keys are named as the system's
// dynamic store names them: "State:/Network/Interface/<name>/IPv4" (or "IPv6"),
// "State:/Network/Global/IPv4" (or "IPv6") for the default route, and
// "State:/Network/Global/DNS".
//
// Thread rules: start, stop and destroy a manager on the main thread; its sockets
// are read on the main queue, and the notification is posted from the main queue.

#include "platform/dispatch/DispatchSource.h"

#include <QByteArray>
#include <QHash>
#include <QLatin1StringView>
#include <QString>
#include <QStringList>

#include <functional>

// Posted with the manager as sender and one entry: the changed keys (a QStringList).
inline constexpr QLatin1StringView QVNetworkManagerConfigurationKeysChangedNotification{
    "QVNetworkManagerConfigurationKeysChangedNotification"};
inline constexpr QLatin1StringView QVNetworkManagerKeysChangedKey{"keys-changed"};

class QVNetworkManager {
public:
    // The name of a network interface by its index (if_indextoname by default).
    using InterfaceNameLookup = std::function<QString(int interfaceIndex)>;

    // The process's manager, made (and monitoring) on first use; it lives as long as the process.
    static QVNetworkManager& sharedManager();
    static QString defaultResolverConfigurationPath() { return QStringLiteral("/etc/resolv.conf"); }

    explicit QVNetworkManager(QString resolverConfigurationPath = defaultResolverConfigurationPath());
    ~QVNetworkManager();
    QVNetworkManager(const QVNetworkManager&) = delete;
    QVNetworkManager& operator=(const QVNetworkManager&) = delete;

    // Opens the route socket and the resolver watch; does nothing while monitoring.
    // When the socket cannot be opened, a line goes to standard error and
    // monitoring stays off.
    void startMonitoringNetwork();
    void stopMonitoringNetwork();
    [[nodiscard]] bool isMonitoring() const { return m_netlinkSocket >= 0; }
    // The route socket, or -1 while monitoring is off.
    [[nodiscard]] int netlinkSocket() const { return m_netlinkSocket; }

    // The keys that the route messages of one datagram change, each once, in the
    // order of the messages. Messages of other kinds, and malformed ones, add nothing.
    [[nodiscard]] static QStringList changedKeysWithNetlinkMessages(const QByteArray& datagram,
                                                                    const InterfaceNameLookup& interfaceName);
    [[nodiscard]] static QString interfaceNameWithIndex(int interfaceIndex);

    // Posts the notification from the main queue when `keys` is not empty.
    void postChangedKeys(const QStringList& keys);

private:
    bool openNetlinkSocket();
    void openResolverWatch();
    void watchResolverFiles();
    void readNetlinkSocket();
    void readResolverWatch();

    const QString m_resolverConfigurationPath;
    int m_netlinkSocket = -1;
    platform::DispatchSourcePtr m_netlinkSource;
    int m_inotifyFd = -1;
    platform::DispatchSourcePtr m_inotifySource;
    QHash<int, QList<QByteArray>> m_watchedNames; // inotify watch -> file names in its folder
};
