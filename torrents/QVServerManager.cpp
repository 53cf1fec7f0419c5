/*
 * Finds a server for the application and opens connections to it, preferring the local child
 * process to copies announced on the network. A resolve first starts the local process if needed,
 * then answers from it or from m_servers, or parks the completion in m_completions until a network
 * service resolves or the search time ends. Browser callbacks carry services from
 * m_pendingServices to m_servers, and callCompletions serves the parked waiters. m_mutex guards
 * these lists and is released before a completion runs. Completions can arrive on the caller's
 * thread, a worker or the main thread.
 */
#include "torrents/QVServerManager.h"

#include "torrents/QVLocalServerProcess.h"

#include "core/ErrorQV.h"
#include "core/QVCache.h"
#include "core/QVLog.h"
#include "core/QVSettingsManager.h"
#include "platform/dispatch/DispatchQueue.h"

#include <QCoreApplication>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace {

const QString ServerManagerLogTag = u"torrent"_s;

// Guards sharedInstance, both its creation on first use and its replacement.
std::mutex sharedMutex;
std::shared_ptr<QVServerManager> sharedInstance;

// Called anew for each start of the child, so a changed cache size takes effect at the next
// restart. The cache folder is also the working directory, and port 0 is passed on as
// "-tcp-port=0".
QVLocalServerProcess::Launch launchWithPort(qint64 port) {
    const QString cacheFolder = QVCache::rootCacheDir();
    const qint64 cacheSize = QVSettingsManager::sharedManager().integerForSetting(QVSettingsKey::MaxTorrentCacheSize);
    return {{u"-exit-with-parent"_s, u"-cache-size=%1"_s.arg(cacheSize), u"-cache-path=%1"_s.arg(cacheFolder),
             u"-tcp-port=%1"_s.arg(port), u"-tcp-no-mdns"_s, u"-stdio"_s},
            cacheFolder};
}

} // namespace

QVServerManager::QVServerManager(QString executableFolder, double searchTimeout, double resolveTimeout)
    : m_executableFolder(std::move(executableFolder))
    , m_searchTimeout(searchTimeout)
    , m_resolveTimeout(resolveTimeout) {
    // Without an executable m_local stays null for the manager's whole life. The methods below
    // check for that and answer false or 0, which leaves the network copies.
    const QString path = localServerPath();
    if (!path.isEmpty())
        m_local = std::make_shared<QVLocalServerProcess>(path, launchWithPort);
}

QVServerManager::~QVServerManager() {
    if (m_browser)
        m_browser->stop();
    // The delegate is cleared before the stop, so that a service does not report to a manager that
    // is being destroyed.
    for (const auto& service : std::as_const(m_pendingServices)) {
        service->setDelegate({});
        service->stop();
    }
    // Called explicitly because a restart in progress may hold another reference to the process,
    // and releasing m_local alone would then not end the child.
    if (m_local)
        m_local->shutdown();
}

std::shared_ptr<QVServerManager> QVServerManager::create(const QString& executableFolder, double searchTimeout,
                                                         double resolveTimeout) {
    auto manager = std::make_shared<QVServerManager>(executableFolder, searchTimeout, resolveTimeout);
    // Browsing cannot begin in the constructor: startBrowsing calls shared_from_this(), which
    // works once a shared_ptr owns the manager.
    manager->startBrowsing();
    return manager;
}

std::shared_ptr<QVServerManager> QVServerManager::sharedManager() {
    std::lock_guard lock(sharedMutex);
    // The lock is held during creation, so two first callers get the same manager.
    if (!sharedInstance)
        sharedInstance = create(QCoreApplication::applicationDirPath());
    return sharedInstance;
}

void QVServerManager::setSharedManager(std::shared_ptr<QVServerManager> manager) {
    std::lock_guard lock(sharedMutex);
    sharedInstance = std::move(manager);
}

void QVServerManager::startBrowsing() {
    if (m_browser)
        return;
    m_browser = std::make_unique<platform::NetServiceBrowser>();
    m_browser->setDelegate(std::static_pointer_cast<platform::NetServiceBrowserDelegate>(shared_from_this()));
    m_browser->searchForServicesOfType(u"_qvserver._tcp."_s, u"local."_s);
}

QString QVServerManager::localServerPath() const {
    if (m_executableFolder.isEmpty())
        return {};
    // A directory or a file without execute permission counts as no local program.
    const QFileInfo info(m_executableFolder + u"/qvserver"_s);
    return info.isFile() && info.isExecutable() ? info.absoluteFilePath() : QString();
}

bool QVServerManager::startLocalServer() {
    if (!m_local)
        return false;
    // Blocks until the start has ended. The true below says that there is a local program, not
    // that it came up, so callers look at the running state and port afterwards.
    m_local->start();
    return true;
}

qint64 QVServerManager::localServerPort() const {
    return m_local ? m_local->port() : 0;
}

bool QVServerManager::isLocalServerRunning() const {
    return m_local && m_local->isRunning();
}

qint64 QVServerManager::localServerPid() const {
    return m_local ? m_local->pid() : 0;
}

int QVServerManager::resolvedServerCount() const {
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_servers.size());
}

void QVServerManager::startLocalServerIfNeededWithCompletion(std::function<void()> completion) {
    // Both conditions matter: a child that is running with port 0 is still starting or has given
    // no port. When they hold, the completion runs at once on the calling thread.
    if (isLocalServerRunning() && localServerPort() > 0) {
        if (completion)
            completion();
        return;
    }
    // start() may wait for the port line for as long as the port timeout allows, so it is kept off
    // the calling thread.
    platform::DispatchQueue::global(platform::DispatchPriority::Background)
        ->async([self = shared_from_this(), completion = std::move(completion)] {
            self->startLocalServer();
            if (completion)
                completion();
        });
}

void QVServerManager::resolveQVServerWithCompletion(ResolveCompletion completion) {
    startLocalServerIfNeededWithCompletion(
        [self = shared_from_this(), completion = std::move(completion)] { self->resolveAfterLocalStart(completion); });
}

void QVServerManager::resolveAfterLocalStart(const ResolveCompletion& completion) {
    // Checked again because the start may have failed; the search then goes on among the network
    // copies.
    if (isLocalServerRunning() && localServerPort() > 0) {
        if (completion)
            completion(u"localhost"_s, localServerPort(), std::nullopt);
        return;
    }
    // The look at m_servers and the parking of the waiter share one lock. A service resolved
    // between the two would otherwise miss this waiter, which would sit until its timeout.
    std::unique_lock lock(m_mutex);
    if (!m_servers.isEmpty()) {
        // The copy of the most recently resolved server allows the lock to be released before the
        // completion runs.
        const QVResolvedServer server = m_servers.last();
        lock.unlock();
        callCompletion(completion, server);
        return;
    }
    // The id lets the timer find its own waiter, whose position in the list may have changed by
    // then.
    const quint64 id = m_nextWaiter++;
    m_completions.append({id, completion});
    lock.unlock();
    platform::DispatchQueue::main()->after(m_searchTimeout, [weak = weak_from_this(), id] {
        if (auto self = weak.lock())
            self->timeOutWaiter(id);
    });
}

// If callCompletions has already taken the waiter, the id is not found and nothing happens.
// Removal under the lock ensures that a waiter is answered by one side and not by both.
void QVServerManager::timeOutWaiter(quint64 id) {
    ResolveCompletion completion;
    {
        std::lock_guard lock(m_mutex);
        for (qsizetype i = 0; i < m_completions.size(); ++i) {
            if (m_completions[i].id == id) {
                completion = m_completions.takeAt(i).completion;
                break;
            }
        }
    }
    if (completion)
        completion(QString(), 0, ErrorQV::qvErrorWithCode(QVErrorCodeNoServerFound));
}

void QVServerManager::callCompletion(const ResolveCompletion& completion, const QVResolvedServer& server) const {
    if (completion)
        completion(server.netService()->hostName(), server.netService()->port(), std::nullopt);
}

void QVServerManager::callCompletions() {
    QList<Waiter> waiting;
    std::optional<QVResolvedServer> server;
    {
        std::lock_guard lock(m_mutex);
        if (m_servers.isEmpty())
            return;
        server = m_servers.last();
        // Swapping takes all the waiters at once. Resolves that arrive later find m_servers filled
        // and do not need to park.
        waiting.swap(m_completions);
    }
    for (const Waiter& waiter : std::as_const(waiting))
        callCompletion(waiter.completion, *server);
}

void QVServerManager::openConnection(ConnectionCompletion completion) {
    // With nobody to receive the connection, no server is started or searched for.
    if (!completion)
        return;
    resolveQVServerWithCompletion([completion](const QString& hostname, qint64 port,
                                               const std::optional<platform::Error>& error) {
        if (error) {
            completion(nullptr, error);
            return;
        }
        auto connection = std::make_shared<QVServerConnection>(hostname, port);
        // open() blocks during lookup and connecting, so it runs on a worker, and the completion
        // is called on that worker too.
        platform::DispatchQueue::global(platform::DispatchPriority::High)->async([connection, completion] {
            if (const auto failure = connection->open())
                completion(nullptr, failure);
            else
                completion(connection, std::nullopt);
        });
    });
}

void QVServerManager::sendAsyncCommand(const QString& command, const QStringList& arguments,
                                       QVServerConnection::ValueCompletion completion) {
    // Each command gets a connection of its own, which is closed after its single reply.
    openConnection([command, arguments, completion](const std::shared_ptr<QVServerConnection>& connection,
                                                    const std::optional<platform::Error>& error) {
        if (!connection) {
            if (completion)
                completion(QVariant(), error);
            return;
        }
        connection->sendAsyncCommand(command, arguments,
                                     [connection, completion](const QVariant& value,
                                                              const std::optional<platform::Error>& failure) {
                                         if (completion)
                                             completion(value, failure);
                                         connection->close();
                                     });
    });
}

// Network copies, on the main thread.

void QVServerManager::netServiceBrowserDidFindService(platform::NetServiceBrowser&,
                                                      const std::shared_ptr<platform::NetService>& service, bool) {
    // The delegate and the pending entry are in place before resolving begins, so even a quick
    // answer finds both. The entry also holds a reference to the service meanwhile.
    service->setDelegate(std::static_pointer_cast<platform::NetServiceDelegate>(shared_from_this()));
    {
        std::lock_guard lock(m_mutex);
        m_pendingServices.append(service);
    }
    service->resolveWithTimeout(m_resolveTimeout);
}

void QVServerManager::netServiceDidResolveAddress(const std::shared_ptr<platform::NetService>& service) {
    {
        std::lock_guard lock(m_mutex);
        // Appended at the end, where last() picks the newest server. The move out of the pending
        // list happens under the same lock, so no other thread sees it half done.
        m_servers.append(QVResolvedServer(service));
        m_pendingServices.removeIf([&](const auto& pending) { return pending->isEqual(*service); });
    }
    QVDebugLog(ServerManagerLogTag, u"found %1 at %2:%3"_s, service->name(), service->hostName(), service->port());
    // Called after the block because callCompletions takes m_mutex itself.
    callCompletions();
}

// Waiters are left parked: another service may still resolve, and otherwise timeOutWaiter answers
// them.
void QVServerManager::netServiceDidNotResolve(const std::shared_ptr<platform::NetService>& service,
                                              const QVariantMap& errorDict) {
    QVInfoLog(ServerManagerLogTag, u"service %1 did not resolve %2"_s, service->name(), QVariant(errorDict));
}

void QVServerManager::netServiceBrowserDidRemoveService(platform::NetServiceBrowser&,
                                                        const std::shared_ptr<platform::NetService>& service, bool) {
    service->setDelegate({});
    service->stop();
    // The announced object need not be the one being resolved, so pending services equal to it are
    // gathered too. They are detached and stopped after the lock is released.
    QList<std::shared_ptr<platform::NetService>> stopped;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& pending : std::as_const(m_pendingServices)) {
            if (pending->isEqual(*service))
                stopped.append(pending);
        }
        m_pendingServices.removeIf([&](const auto& pending) { return pending->isEqual(*service); });
        // Later resolves no longer choose this server; connections already opened to it are not
        // touched.
        m_servers.removeIf([&](const QVResolvedServer& server) { return server.netService()->isEqual(*service); });
    }
    for (const auto& pending : std::as_const(stopped)) {
        pending->setDelegate({});
        pending->stop();
    }
}

// Only logged: the local program can still serve requests, and parked waiters end by their
// timeout.
void QVServerManager::netServiceBrowserDidNotSearch(platform::NetServiceBrowser&, const QVariantMap& errorDict) {
    QVInfoLog(ServerManagerLogTag, u"service browser not searching: %1"_s, QVariant(errorDict));
}

void QVServerManager::netServiceBrowserDidStopSearch(platform::NetServiceBrowser&) {
    QVDebugLog(ServerManagerLogTag, u"netServiceBrowserDidStopSearch:"_s);
}
