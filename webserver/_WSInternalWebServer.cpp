/*
 * Runs the listening side of an HTTP server: it opens an IPv4 and, where possible, an IPv6 socket
 * on one port, accepts peers and hands each to a connection object on a worker. A start reads the
 * options into settings, builds the accept sources and resumes them last; a stop cancels the
 * sources, waits until their sockets are closed and then tells the remaining connections.
 * Handlers, settings and the connection count each have their own mutex, while the connected state
 * is changed on the main queue, where the delegate is called too. The server must be owned by a
 * shared_ptr, since its callbacks keep it alive through shared_from_this().
 */
#include "webserver/_WSInternalWebServer.h"

#include "webserver/_WSInternalWebServerBonjour.h"
#include "webserver/_WSInternalWebServerConnection.h"
#include "webserver/_WSInternalWebServerFunctions.h"
#include "webserver/_WSInternalWebServerLog.h"

#include "platform/dispatch/DispatchQueue.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <shared_mutex>

using namespace Qt::StringLiterals;

namespace {

const QString kClassName = u"_WSInternalWebServer"_s;
// Bounds one event's work on the source's queue; peers beyond it stay in the kernel's accept
// queue.
constexpr int kAcceptsPerEvent = 64;
// Peers a worker serves in one turn, taking each next waiting one itself, before it lets the
// pool have it back.
constexpr int kConnectionsPerWorkerTurn = 16;

const platform::DispatchQueuePtr& ioQueue() {
    static const platform::DispatchQueuePtr queue =
        platform::DispatchQueue::global(platform::DispatchPriority::Default);
    return queue;
}

const char* familyName(bool isIPv6) {
    return isIPv6 ? "IPv6" : "IPv4";
}

// Creates, binds and starts one listening socket; -1 on failure, with the error set.
int createListeningSocket(bool isIPv6, const sockaddr* address, socklen_t length, int backlog,
                          std::optional<platform::Error>* error) {
    // Saves errno first, because closing and logging may overwrite it, and puts it back at the
    // end, so the caller finds the cause both in the error and in errno.
    const auto fail = [&](const char* what, int fd) {
        const int number = errno;
        if (fd != -1)
            ::close(fd);
        WS_LOG_ERROR(u"Failed %1 %2 listening socket: %3 (%4)"_s.arg(
            QLatin1StringView(what), QLatin1StringView(familyName(isIPv6)),
            _WSInternalWebServerErrnoText(number), QString::number(number)));
        _WSInternalWebServerSetError(error, _WSInternalWebServerMakePOSIXError(number));
        errno = number;
        return -1;
    };
    // Non-blocking, because several threads accept from one socket: a thread whose peer was taken
    // by another must get EAGAIN instead of hanging. Close-on-exec keeps the port from being held
    // by a child process.
    const int fd =
        ::socket(isIPv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd == -1)
        return fail("creating", -1);
    // Lets a restarted server bind its port again while old connections still linger in TIME_WAIT.
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    if (isIPv6) // one port for both families needs two sockets of their own
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof(yes));
    if (::bind(fd, address, length) != 0)
        return fail("binding", fd);
    if (::listen(fd, backlog) != 0)
        return fail("starting", fd);
    return fd;
}

int createIPv4Socket(quint16 port, bool localhost, int backlog, std::optional<platform::Error>* error) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(localhost ? INADDR_LOOPBACK : INADDR_ANY);
    return createListeningSocket(false, reinterpret_cast<sockaddr*>(&address), sizeof(address), backlog,
                                 error);
}

int createIPv6Socket(quint16 port, bool localhost, int backlog, std::optional<platform::Error>* error) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    address.sin6_addr = localhost ? in6addr_loopback : in6addr_any;
    return createListeningSocket(true, reinterpret_cast<sockaddr*>(&address), sizeof(address), backlog,
                                 error);
}

// Without a name the key is left out and startSequence() registers no Bonjour service; an empty
// name keeps the key and stands for the server's own name.
QVariantMap portOptions(quint64 port, const std::optional<QString>& bonjourName) {
    QVariantMap options{{_WSInternalWebServerOption::Port, port}};
    if (bonjourName)
        options.insert(_WSInternalWebServerOption::BonjourName, *bonjourName);
    return options;
}

QUrl urlForHost(const QString& host, quint64 port) {
    // A colon marks an IPv6 literal, which needs brackets so that its colons are not read as the
    // start of the port. Port 80 is the default of http and is left out.
    const QString bracketed = host.contains(u':') ? u'[' + host + u']' : host;
    return QUrl(port == 80 ? u"http://%1/"_s.arg(bracketed) : u"http://%1:%2/"_s.arg(bracketed).arg(port));
}

} // namespace

// Starts with an empty handler list and default settings, so neither pointer is null before the
// first start. m_settings is initialised from m_settingsKept, which must therefore be declared
// before it.
_WSInternalWebServer::_WSInternalWebServer()
    : m_handlers(std::make_shared<const std::vector<_WSInternalWebServerHandlerPtr>>())
    , m_settingsKept{std::make_shared<const Settings>()}
    , m_settings(m_settingsKept.front().get()) {}

_WSInternalWebServer::~_WSInternalWebServer() = default;

// Hands out a snapshot: the lock covers just the copy of the pointer. The caller can walk the list
// without a lock, because writers put a new list in place and leave the old one untouched.
std::shared_ptr<const std::vector<_WSInternalWebServerHandlerPtr>> _WSInternalWebServer::handlers() const {
    std::lock_guard lock(m_handlersMutex);
    return m_handlers;
}

void _WSInternalWebServer::addHandlerWithMatchBlock(_WSInternalWebServerMatchBlock matchBlock,
                                                    _WSInternalWebServerAsyncProcessBlock asyncProcessBlock) {
    auto handler = std::make_shared<const _WSInternalWebServerHandler>(std::move(matchBlock),
                                                                       std::move(asyncProcessBlock));
    std::lock_guard lock(m_handlersMutex);
    // The new list is built beside the old one, with the new handler in front: adding A and then B
    // gives B, A. Changing the current list in place would break the snapshots given out by
    // handlers().
    auto list = std::make_shared<std::vector<_WSInternalWebServerHandlerPtr>>();
    list->push_back(std::move(handler));
    list->insert(list->end(), m_handlers->begin(), m_handlers->end());
    m_handlers = std::move(list);
}

void _WSInternalWebServer::removeAllHandlers() {
    std::lock_guard lock(m_handlersMutex);
    m_handlers = std::make_shared<const std::vector<_WSInternalWebServerHandlerPtr>>();
}

std::optional<QString> _WSInternalWebServer::bonjourName() const {
    return m_bonjour ? m_bonjour->resolvedName() : std::nullopt;
}

std::optional<QString> _WSInternalWebServer::bonjourType() const {
    return m_bonjour ? m_bonjour->resolvedType() : std::nullopt;
}

// --- Start and stop

bool _WSInternalWebServer::startWithOptions(const QVariantMap& options,
                                            std::optional<platform::Error>* error) {
    // A second start is refused without setting the error; set options are the mark of a started
    // server.
    if (m_options)
        return false;
    // Stored before the sequence, which reads them from here, and cleared again on failure so that
    // another start can be tried.
    m_options = options;
    if (!startSequence(error)) {
        m_options.reset();
        return false;
    }
    return true;
}

std::shared_ptr<const _WSInternalWebServer::Settings>
_WSInternalWebServer::readSettings(const QVariantMap& options) const {
    auto settings = std::make_shared<Settings>();
    settings->serverName = options.value(_WSInternalWebServerOption::ServerName, kClassName).toString();
    const QString method = options.value(_WSInternalWebServerOption::AuthenticationMethod).toString();
    const QVariantMap accounts = options.value(_WSInternalWebServerOption::AuthenticationAccounts).toMap();
    if (method == _WSInternalWebServerAuthenticationMethod_Basic ||
        method == _WSInternalWebServerAuthenticationMethod_DigestAccess) {
        // The realm falls back to the server name. It is part of each digest hash below, so
        // changing the realm or the name it falls back to changes all of them.
        const QString realm =
            options.value(_WSInternalWebServerOption::AuthenticationRealm, settings->serverName).toString();
        settings->authenticationRealm = realm;
        QMap<QString, QString> table;
        for (auto it = accounts.cbegin(); it != accounts.cend(); ++it) {
            const QString password = it.value().toString();
            // Basic keeps the base64 of "name:password", the form a client sends; digest keeps the
            // MD5 of "name:realm:password". The multi-argument arg() fills all places in one pass,
            // so a "%1" inside a name or password stays as it is.
            table.insert(
                it.key(),
                method == _WSInternalWebServerAuthenticationMethod_Basic
                    ? QString::fromLatin1(u"%1:%2"_s.arg(it.key(), password).toUtf8().toBase64())
                    : _WSInternalWebServerMD5HexDigest(u"%1:%2:%3"_s.arg(it.key(), realm, password)));
        }
        (method == _WSInternalWebServerAuthenticationMethod_Basic ? settings->basicAccounts
                                                                  : settings->digestAccounts) = table;
    }
    // Without the option this is an empty value, and startConnection() then creates the standard
    // connection.
    settings->connectionClass = options.value(_WSInternalWebServerOption::ConnectionClass)
                                    .value<_WSInternalWebServerConnectionClass>();
    settings->mapHEADToGET =
        options.value(_WSInternalWebServerOption::AutomaticallyMapHEADToGET, true).toBool();
    settings->disconnectDelay =
        options.value(_WSInternalWebServerOption::ConnectedStateCoalescingInterval, 1.0).toDouble();
    settings->maxRequestBodySize =
        options.value(_WSInternalWebServerOption::MaxRequestBodySize, settings->maxRequestBodySize)
            .toULongLong();
    const auto milliseconds = [&](const QString& key, std::chrono::milliseconds fallback) {
        if (!options.contains(key))
            return fallback;
        // Options are given in seconds and may be fractions: 2.5 becomes 2500 ms, and anything
        // below a millisecond is cut off.
        return std::chrono::milliseconds(static_cast<qint64>(options.value(key).toDouble() * 1000.0));
    };
    settings->requestHeadTimeout =
        milliseconds(_WSInternalWebServerOption::RequestHeadTimeout, settings->requestHeadTimeout);
    settings->requestIdleTimeout =
        milliseconds(_WSInternalWebServerOption::RequestIdleTimeout, settings->requestIdleTimeout);
    settings->responseIdleTimeout =
        milliseconds(_WSInternalWebServerOption::ResponseIdleTimeout, settings->responseIdleTimeout);
    return settings;
}

bool _WSInternalWebServer::startSequence(std::optional<platform::Error>* error) {
    const QVariantMap& options = *m_options;
    const quint64 requestedPort = options.value(_WSInternalWebServerOption::Port, 0).toULongLong();
    const bool localhost = options.value(_WSInternalWebServerOption::BindToLocalhost, false).toBool();
    const int backlog = options.value(_WSInternalWebServerOption::MaxPendingConnections, 16).toInt();
    // Checked before the cast to 16 bits, which would turn 65536 into 0 and so ask for an
    // arbitrary free port.
    if (requestedPort > 65535) {
        errno = EINVAL;
        _WSInternalWebServerSetError(error, _WSInternalWebServerMakePOSIXError(EINVAL));
        WS_LOG_ERROR(
            u"Failed binding IPv4 listening socket: %1 (%2)"_s.arg(_WSInternalWebServerErrnoText(EINVAL))
                .arg(EINVAL));
        return false;
    }
    const int socket4 = createIPv4Socket(static_cast<quint16>(requestedPort), localhost, backlog, error);
    if (socket4 == -1)
        return false;
    quint64 port = requestedPort;
    // Port 0 lets the kernel choose. The number is read back from the IPv4 socket, because the
    // IPv6 socket, Bonjour and the URLs must all use the same one.
    if (port == 0) {
        sockaddr_in address{};
        socklen_t length = sizeof(address);
        if (::getsockname(socket4, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port = ntohs(address.sin_port);
        } else {
            const int number = errno;
            WS_LOG_ERROR(
                u"Failed retrieving socket address: %1 (%2)"_s.arg(_WSInternalWebServerErrnoText(number))
                    .arg(number));
        }
    }
    // Kept apart from the caller's error, so that a tolerated IPv6 failure does not make a
    // successful start look failed.
    std::optional<platform::Error> error6;
    const int socket6 = createIPv6Socket(static_cast<quint16>(port), localhost, backlog, &error6);
    if (socket6 == -1) {
        // A machine without IPv6 still serves over IPv4; any other failure fails the start.
        const int number = error6 ? error6->code() : 0;
        // For other failures the IPv4 socket is closed by hand, since no accept source owns it
        // yet.
        if (number != EAFNOSUPPORT && number != EADDRNOTAVAIL) {
            ::close(socket4);
            if (error6)
                _WSInternalWebServerSetError(error, *error6);
            return false;
        }
    }
    {
        std::lock_guard lock(m_settingsMutex);
        // Settings of earlier starts stay in the list, because their connections may still use
        // them through a plain pointer. The release store publishes the new ones after they are
        // completely filled in.
        m_settingsKept.push_back(readSettings(options));
        m_settings.store(m_settingsKept.back().get(), std::memory_order_release);
    }
    // From here on the socket belongs to its source, whose cancel handler closes it.
    m_source4 = makeAcceptSource(socket4, false);
    if (socket6 != -1)
        m_source6 = makeAcceptSource(socket6, true);
    m_port = port;
    {
        // Cleared before the sources run; otherwise willStartConnection() would tell the first new
        // connections that the server has stopped.
        std::lock_guard lock(m_countMutex);
        m_stoppedAccepting = false;
    }
    // Must be set before the log line below, because serverURL() is empty while the server is not
    // listening.
    m_listening = true;

    if (options.contains(_WSInternalWebServerOption::BonjourName)) {
        QString name = options.value(_WSInternalWebServerOption::BonjourName).toString();
        if (name.isEmpty())
            name = serverName();
        const QString type =
            options.value(_WSInternalWebServerOption::BonjourType, u"_http._tcp"_s).toString();
        // Takes a weak reference, so the registration does not keep the server alive. When it
        // cannot be created the failure is logged and the start still succeeds.
        m_bonjour =
            _WSInternalWebServerBonjour::create(weak_from_this(), name, type, static_cast<quint16>(port));
        if (!m_bonjour)
            WS_LOG_ERROR(u"Failed creating CFNetService"_s);
    }
    // Resumed last: a peer may be accepted at once on another thread, and it must find the
    // settings, the port and the flags in place.
    m_source4->resume();
    if (m_source6)
        m_source6->resume();
    WS_LOG_INFO(u"%1 started on port %2 and reachable at %3"_s.arg(kClassName, QString::number(m_port),
                                                                   serverURL().toString()));
    callDelegate([this](_WSInternalWebServerDelegate& delegate) { delegate.webServerDidStart(this); });
    return true;
}

// A listening socket shared by its source's handlers and the workers. Workers may hold it after
// the source has ended, so they must check closed under the mutex before using the descriptor.
struct _WSInternalWebServer::Listener {
    Listener(int socket, bool isIPv6)
        : socket(socket)
        , isIPv6(isIPv6) {}
    std::shared_mutex mutex; // shared by an accept, exclusive for the close
    const int socket;
    const bool isIPv6;
    bool closed = false;
};

platform::DispatchSourcePtr _WSInternalWebServer::makeAcceptSource(int listeningSocket, bool isIPv6) {
    auto source = platform::DispatchSource::read(
        listeningSocket, platform::DispatchQueue::global(platform::DispatchPriority::Default));
    // Balanced by the leave() in the cancel handler; stopSequence() waits on this group until each
    // socket is closed.
    m_sourceGroup.enter();
    auto listener = std::make_shared<Listener>(listeningSocket, isIPv6);
    // While the source runs it holds the server, as the server holds it.
    auto self = shared_from_this();
    source->setEventHandler([self, listener] { self->acceptConnections(listener); });
    // Captures the group by plain pointer. That holds because stopSequence(), running on the
    // server, does not return before this handler has left the group.
    source->setCancelHandler([listener, group = &m_sourceGroup] {
        {
            // A worker may be accepting on it right now; once closed, none does again (its
            // number may by then belong to another file).
            std::unique_lock lock(listener->mutex);
            listener->closed = true;
            if (::close(listener->socket) != 0) {
                const int number = errno;
                WS_LOG_ERROR(u"Failed closing %1 listening socket: %2 (%3)"_s.arg(
                    QLatin1StringView(familyName(listener->isIPv6)), _WSInternalWebServerErrnoText(number),
                    QString::number(number)));
            }
        }
        // Left after the close, so that once the wait ends the port is free for a new start.
        group->leave();
    });
    return source;
}

// Takes one waiting peer, or gives nothing when the listener is closed, nobody waits or the accept
// fails. The shared lock lets several workers accept at the same time while it holds off the
// close.
std::optional<_WSInternalWebServer::Accepted> _WSInternalWebServer::acceptOne(Listener& listener,
                                                                              bool logFailure) {
    std::shared_lock lock(listener.mutex);
    if (listener.closed)
        return std::nullopt;
    sockaddr_storage remote{};
    socklen_t remoteLength = sizeof(remote);
    const int socket = ::accept4(listener.socket, reinterpret_cast<sockaddr*>(&remote), &remoteLength,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (socket == -1) {
        const int number = errno;
        // These codes are expected: another worker took the peer first, or a signal interrupted
        // the call.
        if (logFailure && number != EAGAIN && number != EWOULDBLOCK && number != EINTR)
            WS_LOG_ERROR(u"Failed accepting %1 socket: %2 (%3)"_s.arg(
                QLatin1StringView(familyName(listener.isIPv6)), _WSInternalWebServerErrnoText(number),
                QString::number(number)));
        return std::nullopt;
    }
    return Accepted{socket,
                    QByteArray(reinterpret_cast<const char*>(&remote), static_cast<qsizetype>(remoteLength))};
}

void _WSInternalWebServer::acceptConnections(const ListenerPtr& listener) {
    // Only the accept itself happens here: each connection is set up and served on a worker,
    // which then takes further waiting peers itself. None is served here: a handler that stops
    // the server would otherwise wait for this very source to end.
    for (int i = 0; i < kAcceptsPerEvent; ++i) {
        std::optional<Accepted> accepted = acceptOne(*listener, true);
        if (!accepted)
            return;
        // The block keeps the server alive until the worker is done. It is mutable so that the
        // accepted peer can be moved on instead of copied.
        ioQueue()->async([self = shared_from_this(), listener, accepted = std::move(*accepted)]() mutable {
            self->serveAccepted(listener, std::move(accepted));
        });
    }
}

// Serves the handed-over peer and then up to 15 more, 16 in all, so one worker cannot keep its
// thread for as long as peers arrive.
void _WSInternalWebServer::serveAccepted(const ListenerPtr& listener, Accepted accepted) {
    startConnection(accepted.socket, accepted.remoteAddress);
    // A worker that is done with its peer takes the next waiting one itself. Left to the
    // accept source, a waiting peer is handed over only after a round through the descriptor
    // thread and another worker's wake-up; under load the accept queue then stays full and
    // the peers wait in it. Failures are left for the source to report.
    for (int i = 1; i < kConnectionsPerWorkerTurn; ++i) {
        std::optional<Accepted> next = acceptOne(*listener, false);
        if (!next)
            return;
        startConnection(next->socket, next->remoteAddress);
    }
}

// Wraps an accepted socket in a connection object and starts it; the descriptor's ownership passes
// on with it.
void _WSInternalWebServer::startConnection(int socket, const QByteArray& remoteAddress) {
    sockaddr_storage local{};
    socklen_t localLength = sizeof(local);
    QByteArray localAddress;
    // On failure the local address stays empty and the peer is served all the same.
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &localLength) == 0)
        localAddress = QByteArray(reinterpret_cast<const char*>(&local), static_cast<qsizetype>(localLength));
    const int yes = 1; // the head and a small body must not wait for each other's acknowledgement
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
    const auto& connectionClass = settings()->connectionClass; // settings outlive every connection
    // Not make_shared: a time-out still pending after the connection ended holds a weak
    // reference, which would keep the whole object's memory (not just the count) until it fires.
    auto connection =
        connectionClass
            ? connectionClass()
            : std::shared_ptr<_WSInternalWebServerConnection>(new _WSInternalWebServerConnection());
    // The connection receives the socket here. It is closed in this method just when a custom
    // connection class returned no object, as nobody else would do it.
    if (connection)
        (void)connection->initWithServer(shared_from_this(), localAddress, remoteAddress, socket);
    else
        ::close(socket);
}

void _WSInternalWebServer::stop() {
    // Stopping a server that is not running does nothing. The options are cleared after the
    // sequence, so a start is refused while they are still set.
    if (!m_options)
        return;
    if (m_source4)
        stopSequence();
    m_options.reset();
}

// The order matters: the Bonjour service goes first, so the server is not announced while it
// closes, then both sources are cancelled, and they are released after their cancel handlers have
// run. The wait blocks the calling thread.
void _WSInternalWebServer::stopSequence() {
    m_bonjour.reset();
    m_listening = false;
    if (m_source6)
        m_source6->cancel();
    m_source4->cancel();
    (void)m_sourceGroup.wait();
    // Dropping the sources ends the server's half of the cycle in which source and server hold
    // each other.
    m_source6.reset();
    m_source4.reset();
    m_port = 0;
    // A connection whose peer has sent nothing yet would otherwise wait out its head time-out
    // and could then be answered by a server that has stopped.
    // Under the lock, so that none of them can end meanwhile; serverDidStop() only takes the
    // connection's socket lock, never this one.
    {
        std::lock_guard lock(m_countMutex);
        m_stoppedAccepting = true;
        for (_WSInternalWebServerConnection* connection : m_connections)
            connection->serverDidStop();
    }
    auto self = shared_from_this();
    platform::DispatchQueue::main()->async([self] {
        // A disconnection still being held back is reported now. Setting the number to 0 makes the
        // pending timer find a mismatch and return, so it is not reported twice.
        if (self->m_disconnectTimer != 0) {
            self->m_disconnectTimer = 0;
            self->reportDisconnection();
        }
    });
    WS_LOG_INFO(u"%1 stopped"_s.arg(kClassName));
    callDelegate([this](_WSInternalWebServerDelegate& delegate) { delegate.webServerDidStop(this); });
}

// --- Connections and the coalesced connected state

void _WSInternalWebServer::willStartConnection(_WSInternalWebServerConnection* connection) {
    std::lock_guard lock(m_countMutex);
    // The set holds plain pointers, so a connection must leave it through didEndConnection() or
    // forgetConnection() before it is destroyed; a stop calls into those that remain.
    m_connections.insert(connection);
    // Accepted before the stop, set up on its worker after it: told as the others were.
    if (m_stoppedAccepting)
        connection->serverDidStop();
    // Only the step from 0 to 1 concerns the connected state; further connections just raise the
    // count.
    if (m_activeConnections == 0) {
        auto self = shared_from_this();
        platform::DispatchQueue::main()->async([self] {
            // Cancels a disconnection still waiting out its delay. With a delay of 1 second, a
            // peer that comes 0.4 seconds after the last one left causes neither a disconnect nor
            // a second connect message, because m_connected is still true.
            self->m_disconnectTimer = 0;
            if (!self->m_connected) {
                self->m_connected = true;
                self->callDelegate([server = self.get()](_WSInternalWebServerDelegate& delegate) {
                    delegate.webServerDidConnect(server);
                });
            }
        });
    }
    ++m_activeConnections;
}

void _WSInternalWebServer::didEndConnection(_WSInternalWebServerConnection* connection) {
    std::lock_guard lock(m_countMutex);
    // Erasing a connection that was already forgotten has no effect, but the count must still go
    // down, once for each willStartConnection().
    m_connections.erase(connection);
    if (--m_activeConnections == 0) {
        auto self = shared_from_this();
        platform::DispatchQueue::main()->async([self] { self->connectionCountDidReachZero(); });
    }
}

// Takes the connection out of a later stop's reach but leaves it counted, so the server still
// counts as connected until didEndConnection().
void _WSInternalWebServer::forgetConnection(_WSInternalWebServerConnection* connection) {
    std::lock_guard lock(m_countMutex);
    m_connections.erase(connection);
}

void _WSInternalWebServer::connectionCountDidReachZero() {
    const double delay = settings()->disconnectDelay;
    // With no delay, or after a stop, there is nothing to wait for and the disconnection is
    // reported at once.
    if (delay > 0 && m_listening) {
        // Each wait gets its own number, and 0 means none is pending. If wait 1 was cancelled and
        // wait 2 is running, timer 1 finds 2 instead of 1 and returns, so it cannot end the newer
        // wait early.
        const quint64 generation = ++m_timerGeneration;
        m_disconnectTimer = generation;
        auto self = shared_from_this();
        platform::DispatchQueue::main()->after(delay, [self, generation] {
            if (self->m_disconnectTimer != generation)
                return;
            self->m_disconnectTimer = 0;
            self->reportDisconnection();
        });
    } else {
        reportDisconnection();
    }
}

void _WSInternalWebServer::reportDisconnection() {
    m_connected = false;
    callDelegate([this](_WSInternalWebServerDelegate& delegate) { delegate.webServerDidDisconnect(this); });
}

// Posts the call to the main queue even when already there, so the delegate does not run inside
// the caller's locks. The delegate is held weakly and skipped when gone; holding the server keeps
// the plain this pointer inside the call valid.
template <typename Call> void _WSInternalWebServer::callDelegate(Call call) {
    std::weak_ptr<_WSInternalWebServerDelegate> weak = m_delegate;
    auto self = shared_from_this();
    platform::DispatchQueue::main()->async([weak, self, call] {
        if (auto delegate = weak.lock())
            call(*delegate);
    });
}

// --- Bonjour

void _WSInternalWebServer::bonjourDidRegister() {
    WS_LOG_VERBOSE(u"Bonjour registration complete for %1"_s.arg(kClassName));
}

void _WSInternalWebServer::bonjourDidResolve() {
    WS_LOG_INFO(u"%1 now reachable at %2"_s.arg(kClassName, bonjourServerURL().toString()));
    callDelegate([this](_WSInternalWebServerDelegate& delegate) {
        delegate.webServerDidCompleteBonjourRegistration(this);
    });
}

// --- Conveniences

QUrl _WSInternalWebServer::serverURL() const {
    if (!m_listening)
        return {};
    const std::optional<QString> address = _WSInternalWebServerPrimaryAddress(false);
    // A machine without a usable address gives an empty URL, though the server is listening.
    if (!address)
        return {};
    return urlForHost(*address, m_port);
}

QUrl _WSInternalWebServer::bonjourServerURL() const {
    if (!m_listening || !m_bonjour)
        return {};
    // The host is empty until the service has resolved, and so is the URL. A resolved name may end
    // with the root dot, which is cut: "name.local." becomes "name.local".
    QString host = m_bonjour->resolvedHostName().value_or(QString());
    if (host.endsWith(u'.'))
        host.chop(1);
    if (host.isEmpty())
        return {};
    return urlForHost(host, m_port);
}

bool _WSInternalWebServer::start() {
    // The empty name is not the same as none: it registers a Bonjour service under the server's
    // name.
    return startWithPort(8080, u""_s);
}

bool _WSInternalWebServer::startWithPort(quint64 port, const std::optional<QString>& bonjourName) {
    // No error is passed out, so the caller learns of a failure just by the false result.
    return startWithOptions(portOptions(port, bonjourName), nullptr);
}

bool _WSInternalWebServer::runWithPort(quint64 port, const std::optional<QString>& bonjourName) {
    return runWithOptions(portOptions(port, bonjourName), nullptr);
}

// --- Logging

void _WSInternalWebServer::setLogLevel(int level) {
    _WSInternalWebServerLogThreshold = level;
}

// This and the methods below send a caller's message through the same macros as the server's own,
// so both end up in one log.
void _WSInternalWebServer::logVerbose(const QString& message) {
    WS_LOG_VERBOSE(message);
}

void _WSInternalWebServer::logInfo(const QString& message) {
    WS_LOG_INFO(message);
}

void _WSInternalWebServer::logWarning(const QString& message) {
    WS_LOG_WARNING(message);
}

void _WSInternalWebServer::logError(const QString& message) {
    WS_LOG_ERROR(message);
}

void _WSInternalWebServer::logException(const QString& description) {
    WS_LOG_EXCEPTION(description);
}
