#pragma once
// Knows where the companion streaming program runs: the local copy beside the
// application (started on demand, always preferred) or copies announced on the network
// over DNS-SD ("_qvserver._tcp."). Turns a request for a server into a host and a port,
// then into an open QVServerConnection, and runs one-shot commands.
//
// Threads: thread-safe. The browse and its delegate calls, and the time-out of a
// resolve, run on the main thread; one mutex guards the resolved servers, the pending
// services and the waiting completions. Resolve and connection completions run on the
// thread that produced the answer (a worker, or the main thread for network copies and
// the time-out); one-shot command replies always arrive on the main queue.

#include "torrents/QVResolvedServer.h"
#include "torrents/QVServerConnection.h"

#include "platform/bonjour/NetService.h"
#include "platform/foundation/Error.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>

class QVLocalServerProcess;

class QVServerManager : public std::enable_shared_from_this<QVServerManager>,
                        public platform::NetServiceBrowserDelegate,
                        public platform::NetServiceDelegate {
public:
    using ResolveCompletion =
        std::function<void(const QString& hostname, qint64 port, const std::optional<platform::Error>& error)>;
    using ConnectionCompletion = std::function<void(const std::shared_ptr<QVServerConnection>& connection,
                                                    const std::optional<platform::Error>& error)>;

    // The program "qvserver" is looked for in `executableFolder`. A resolve without any
    // server fails after `searchTimeout` seconds; a found service is given
    // `resolveTimeout` seconds to resolve. Call startBrowsing() (on the main thread) to
    // look for network copies; create() does.
    QVServerManager(QString executableFolder, double searchTimeout = 5, double resolveTimeout = 30);
    ~QVServerManager() override;

    static std::shared_ptr<QVServerManager> create(const QString& executableFolder, double searchTimeout = 5,
                                                   double resolveTimeout = 30);
    // The one manager of the process, made on first use with the folder of the running
    // executable (the program makes it right after the QApplication, so that the browse
    // runs from the start). Tests and tools may put another one in its place.
    static std::shared_ptr<QVServerManager> sharedManager();
    static void setSharedManager(std::shared_ptr<QVServerManager> manager);

    void startBrowsing();

    void resolveQVServerWithCompletion(ResolveCompletion completion);
    // An empty completion does nothing at all.
    void openConnection(ConnectionCompletion completion);
    // Opens a connection, sends one command, delivers the reply on the main queue and
    // closes the connection. A failure to connect completes on the thread that reported it.
    void sendAsyncCommand(const QString& command, const QStringList& arguments,
                          QVServerConnection::ValueCompletion completion);

    // The completion (which may be empty) runs at once when the local program runs with
    // a port, else on a background worker once a start has ended.
    void startLocalServerIfNeededWithCompletion(std::function<void()> completion);
    // False when there is no program to start.
    bool startLocalServer();
    // "qvserver" in the executable folder when it is an executable file, else empty.
    QString localServerPath() const;

    // The local program's state, for tests and tools.
    qint64 localServerPort() const;
    bool isLocalServerRunning() const;
    qint64 localServerPid() const;
    int resolvedServerCount() const;

    // Browser and service delegate calls (main thread).
    void netServiceBrowserDidFindService(platform::NetServiceBrowser& browser,
                                         const std::shared_ptr<platform::NetService>& service,
                                         bool moreComing) override;
    void netServiceBrowserDidRemoveService(platform::NetServiceBrowser& browser,
                                           const std::shared_ptr<platform::NetService>& service,
                                           bool moreComing) override;
    void netServiceBrowserDidNotSearch(platform::NetServiceBrowser& browser, const QVariantMap& errorDict) override;
    void netServiceBrowserDidStopSearch(platform::NetServiceBrowser& browser) override;
    void netServiceDidResolveAddress(const std::shared_ptr<platform::NetService>& service) override;
    void netServiceDidNotResolve(const std::shared_ptr<platform::NetService>& service,
                                 const QVariantMap& errorDict) override;

private:
    struct Waiter {
        quint64 id;
        ResolveCompletion completion;
    };
    void resolveAfterLocalStart(const ResolveCompletion& completion);
    void callCompletion(const ResolveCompletion& completion, const QVResolvedServer& server) const;
    void callCompletions();
    void timeOutWaiter(quint64 id);

    const QString m_executableFolder;
    const double m_searchTimeout;
    const double m_resolveTimeout;
    std::shared_ptr<QVLocalServerProcess> m_local; // empty without a program

    std::unique_ptr<platform::NetServiceBrowser> m_browser; // main thread only

    mutable std::mutex m_mutex; // guards the three lists and the waiter counter
    QList<QVResolvedServer> m_servers;
    QList<std::shared_ptr<platform::NetService>> m_pendingServices;
    QList<Waiter> m_completions;
    quint64 m_nextWaiter = 1;
};
