#pragma once
// A small HTTP/1.1 server on the dispatch layer. It listens on one port over IPv4 and IPv6,
// hands each accepted socket to a connection, keeps an ordered list of handlers, optionally
// publishes itself over Bonjour (Avahi) and tells a delegate when it starts, stops, gains
// its first connection and loses its last one.
//
// Threads: start, stop, the handler builders and the delegate calls belong to the main
// thread. Accepting, reading and writing run on the global queue of default priority.
// Connections read the handler list and the settings without locks: change them only
// while the server is stopped.

#include "webserver/_WSInternalWebServerHandler.h"

#include "platform/dispatch/DispatchGroup.h"
#include "platform/dispatch/DispatchSource.h"

#include <QRegularExpression>
#include <QVariantMap>

#include <atomic>
#include <chrono>
#include <memory>
#include <unordered_set>
#include <mutex>
#include <vector>

class _WSInternalWebServer;
class _WSInternalWebServerBonjour;
class _WSInternalWebServerConnection;

// Makes the connection object for each accepted socket (the "ConnectionClass" option).
using _WSInternalWebServerConnectionClass = std::function<std::shared_ptr<_WSInternalWebServerConnection>()>;
Q_DECLARE_METATYPE(_WSInternalWebServerConnectionClass)

// Each operation is called on the main queue; the defaults do nothing.
class _WSInternalWebServerDelegate {
public:
    virtual ~_WSInternalWebServerDelegate() = default;
    virtual void webServerDidStart(_WSInternalWebServer* server) { (void)server; }
    virtual void webServerDidConnect(_WSInternalWebServer* server) { (void)server; }
    virtual void webServerDidDisconnect(_WSInternalWebServer* server) { (void)server; }
    virtual void webServerDidStop(_WSInternalWebServer* server) { (void)server; }
    virtual void webServerDidCompleteBonjourRegistration(_WSInternalWebServer* server) { (void)server; }
};

// Keys of the start options, used as they stand.
namespace _WSInternalWebServerOption {
inline const QString Port = QStringLiteral("Port");
inline const QString BonjourName = QStringLiteral("BonjourName");
inline const QString BonjourType = QStringLiteral("BonjourType");
inline const QString BindToLocalhost = QStringLiteral("BindToLocalhost");
inline const QString MaxPendingConnections = QStringLiteral("MaxPendingConnections");
inline const QString ServerName = QStringLiteral("ServerName");
inline const QString AuthenticationMethod = QStringLiteral("AuthenticationMethod");
inline const QString AuthenticationRealm = QStringLiteral("AuthenticationRealm");
inline const QString AuthenticationAccounts = QStringLiteral("AuthenticationAccounts");
inline const QString ConnectionClass = QStringLiteral("ConnectionClass");
inline const QString AutomaticallyMapHEADToGET = QStringLiteral("AutomaticallyMapHEADToGET");
inline const QString ConnectedStateCoalescingInterval = QStringLiteral("ConnectedStateCoalescingInterval");
// Limits on what a client may send (seconds; bytes).
inline const QString RequestHeadTimeout = QStringLiteral("RequestHeadTimeout"); // default 30 s from accept
inline const QString RequestIdleTimeout =
    QStringLiteral("RequestIdleTimeout"); // default 30 s without progress
// Writing the answer: default 300 s without the peer taking a byte.
inline const QString ResponseIdleTimeout = QStringLiteral("ResponseIdleTimeout");
inline const QString MaxRequestBodySize = QStringLiteral("MaxRequestBodySize"); // default 16 MiB in memory
} // namespace _WSInternalWebServerOption

inline const QString _WSInternalWebServerAuthenticationMethod_Basic = QStringLiteral("Basic");
inline const QString _WSInternalWebServerAuthenticationMethod_DigestAccess = QStringLiteral("DigestAccess");
inline const QString _WSInternalWebServerRequestAttribute_RegexCaptures =
    QStringLiteral("_WSInternalWebServerRequestAttribute_RegexCaptures");

class _WSInternalWebServer : public std::enable_shared_from_this<_WSInternalWebServer> {
public:
    _WSInternalWebServer();
    ~_WSInternalWebServer();
    _WSInternalWebServer(const _WSInternalWebServer&) = delete;
    _WSInternalWebServer& operator=(const _WSInternalWebServer&) = delete;

    std::weak_ptr<_WSInternalWebServerDelegate> delegate() const { return m_delegate; }
    void setDelegate(std::weak_ptr<_WSInternalWebServerDelegate> delegate) {
        m_delegate = std::move(delegate);
    }

    // A snapshot: adding or removing handlers later makes a new list and leaves it alone.
    std::shared_ptr<const std::vector<_WSInternalWebServerHandlerPtr>> handlers() const;
    bool isRunning() const { return m_options.has_value(); }
    quint64 port() const { return m_port; }
    // The settings below are read by connections on any thread; each getter is thread-safe.
    QString serverName() const { return settings()->serverName; }
    std::optional<QString> authenticationRealm() const { return settings()->authenticationRealm; }
    std::optional<QMap<QString, QString>> authenticationBasicAccounts() const {
        return settings()->basicAccounts;
    }
    std::optional<QMap<QString, QString>> authenticationDigestAccounts() const {
        return settings()->digestAccounts;
    }
    bool shouldAutomaticallyMapHEADToGET() const { return settings()->mapHEADToGET; }
    // The name and type that Bonjour resolution reported; nothing without it.
    std::optional<QString> bonjourName() const;
    std::optional<QString> bonjourType() const;

    // The newest handler is tried first.
    void addHandlerWithMatchBlock(_WSInternalWebServerMatchBlock matchBlock,
                                  _WSInternalWebServerProcessBlock processBlock);
    void addHandlerWithMatchBlock(_WSInternalWebServerMatchBlock matchBlock,
                                  _WSInternalWebServerAsyncProcessBlock asyncProcessBlock);
    void removeAllHandlers();

    // Fails, changing nothing, when already running.
    [[nodiscard]] bool startWithOptions(const QVariantMap& options,
                                        std::optional<platform::Error>* error = nullptr);
    // Closes both listening sockets before it returns; open connections go on to their end.
    void stop();

    // Called by each connection when it starts and when it ends; thread-safe.
    void willStartConnection(_WSInternalWebServerConnection* connection);
    void didEndConnection(_WSInternalWebServerConnection* connection);
    // From a connection's destructor: it is no longer reachable from the server (a no-op once
    // didEndConnection() has run).
    void forgetConnection(_WSInternalWebServerConnection* connection);

    QUrl serverURL() const;
    QUrl bonjourServerURL() const;
    bool start();
    bool startWithPort(quint64 port, const std::optional<QString>& bonjourName);
    // Serve on the calling (main) thread's event loop until SIGINT or SIGTERM.
    bool runWithPort(quint64 port, const std::optional<QString>& bonjourName);
    bool runWithOptions(const QVariantMap& options, std::optional<platform::Error>* error = nullptr);

    // Handler builders. Each adds one handler at the front; bad arguments add nothing.
    void addDefaultHandlerForMethod(const QString& method, _WSInternalWebServerRequestClass requestClass,
                                    _WSInternalWebServerProcessBlock processBlock);
    void addDefaultHandlerForMethod(const QString& method, _WSInternalWebServerRequestClass requestClass,
                                    _WSInternalWebServerAsyncProcessBlock asyncProcessBlock);
    void addHandlerForMethodPath(const QString& method, const QString& path,
                                 _WSInternalWebServerRequestClass requestClass,
                                 _WSInternalWebServerProcessBlock processBlock);
    void addHandlerForMethodPath(const QString& method, const QString& path,
                                 _WSInternalWebServerRequestClass requestClass,
                                 _WSInternalWebServerAsyncProcessBlock asyncProcessBlock);
    void addHandlerForMethodPathRegex(const QString& method, const QString& regex,
                                      _WSInternalWebServerRequestClass requestClass,
                                      _WSInternalWebServerProcessBlock processBlock);
    void addHandlerForMethodPathRegex(const QString& method, const QString& regex,
                                      _WSInternalWebServerRequestClass requestClass,
                                      _WSInternalWebServerAsyncProcessBlock asyncProcessBlock);
    void addGETHandlerForPathStaticData(const QString& path, const QByteArray& staticData,
                                        const QString& contentType, quint64 cacheAge);
    void addGETHandlerForPathFilePath(const QString& path, const QString& filePath, bool isAttachment,
                                      quint64 cacheAge, bool allowRangeRequests);
    // Serves the tree under `directoryPath`; nothing outside it is ever served.
    void addGETHandlerForBasePath(const QString& basePath, const QString& directoryPath,
                                  const std::optional<QString>& indexFilename, quint64 cacheAge,
                                  bool allowRangeRequests);

    // The process-wide log threshold and the logging class operations.
    static void setLogLevel(int level);
    static void logVerbose(const QString& message);
    static void logInfo(const QString& message);
    static void logWarning(const QString& message);
    static void logError(const QString& message);
    static void logException(const QString& description);

    // Limits that connections apply (from the options; defaults while stopped).
    quint64 maximumRequestBodySize() const { return settings()->maxRequestBodySize; }
    std::chrono::milliseconds requestHeadTimeout() const { return settings()->requestHeadTimeout; }
    std::chrono::milliseconds requestIdleTimeout() const { return settings()->requestIdleTimeout; }
    std::chrono::milliseconds responseIdleTimeout() const { return settings()->responseIdleTimeout; }

private:
    friend class _WSInternalWebServerBonjour;

    // What a start configures; replaced whole, so that connections of an earlier run that
    // are still going read a consistent set.
    struct Settings {
        QString serverName;
        std::optional<QString> authenticationRealm;
        std::optional<QMap<QString, QString>> basicAccounts;
        std::optional<QMap<QString, QString>> digestAccounts;
        _WSInternalWebServerConnectionClass connectionClass;
        bool mapHEADToGET = true;
        double disconnectDelay = 1.0;
        quint64 maxRequestBodySize = 16 * 1024 * 1024;
        std::chrono::milliseconds requestHeadTimeout{30000};
        std::chrono::milliseconds requestIdleTimeout{30000};
        std::chrono::milliseconds responseIdleTimeout{300000};
    };
    // Lock-free: every connection reads it several times.
    const Settings* settings() const { return m_settings.load(std::memory_order_acquire); }

    bool startSequence(std::optional<platform::Error>* error);
    std::shared_ptr<const Settings> readSettings(const QVariantMap& options) const;
    // A listening socket, shared by its accept source and by the workers that take the next
    // waiting peer themselves; the source's cancel handler closes it while no accept runs on it.
    struct Listener;
    using ListenerPtr = std::shared_ptr<Listener>;
    struct Accepted {
        int socket = -1;
        QByteArray remoteAddress;
    };
    platform::DispatchSourcePtr makeAcceptSource(int listeningSocket, bool isIPv6);
    void acceptConnections(const ListenerPtr& listener);
    // One waiting peer, or none (none waits, the socket is closed, or the accept failed: logged
    // when `logFailure`).
    std::optional<Accepted> acceptOne(Listener& listener, bool logFailure);
    // Serves `accepted` on the calling worker, then the peers that wait meanwhile, a few at most.
    void serveAccepted(const ListenerPtr& listener, Accepted accepted);
    // Makes the accepted socket's connection and starts it on the calling worker.
    void startConnection(int socket, const QByteArray& remoteAddress);
    void stopSequence();
    void connectionCountDidReachZero();
    void reportDisconnection();
    void bonjourDidRegister();
    void bonjourDidResolve();
    template <typename Call> void callDelegate(Call call);

    std::weak_ptr<_WSInternalWebServerDelegate> m_delegate;
    platform::DispatchGroup m_sourceGroup;
    mutable std::mutex m_handlersMutex;
    std::shared_ptr<const std::vector<_WSInternalWebServerHandlerPtr>> m_handlers;

    std::optional<QVariantMap> m_options;
    // Every set a start made is kept until the server goes, so that a reader (a connection of
    // this run or of an earlier one) needs neither a lock nor a reference count; starts are few.
    std::mutex m_settingsMutex; // guards m_settingsKept
    std::vector<std::shared_ptr<const Settings>> m_settingsKept;
    std::atomic<const Settings*> m_settings{nullptr};
    std::atomic<quint64> m_port{0};

    platform::DispatchSourcePtr m_source4;
    platform::DispatchSourcePtr m_source6;
    std::unique_ptr<_WSInternalWebServerBonjour> m_bonjour;

    std::mutex m_countMutex; // guards the connection count and list
    qint64 m_activeConnections = 0;
    bool m_stoppedAccepting = false; // set as the server stops: later connections are told at once
    // Live connections, so that a stop can close those still waiting for their request. A
    // connection is in the set from willStartConnection() to didEndConnection(), both
    // called while it is alive.
    std::unordered_set<_WSInternalWebServerConnection*> m_connections;
    std::atomic<bool> m_listening{false};
    bool m_connected = false;      // main thread only
    quint64 m_disconnectTimer = 0; // generation of the pending disconnect timer; 0: none (main thread)
    quint64 m_timerGeneration = 0; // main thread only
};
