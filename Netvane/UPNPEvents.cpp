/*
 * Receives UPnP event notifications on an HTTP server and passes them to the observers that
 * subscribed. Subscribe() sends the request and stores the observer under the SID from the reply;
 * responseForServer() parses a NOTIFY and deliver() posts its events to the main queue. A timer
 * calls ManageSubscriptionTimeouts(), which prompts observers to renew and drops subscriptions
 * that ran out. The server has to be started before Subscribe(), whose request carries its port.
 * m_lock guards the subscriber table, the pending notifications and the renewal set; the table
 * holds observers weakly.
 */
#include "Netvane/UPNPEvents.h"

#include "Netvane/UPNPHTTPClient.h"
#include "Netvane/UPNPLog.h"
#include "Netvane/UPNPParsedObject.h"

#include "platform/dispatch/DispatchQueue.h"
#include "webserver/_WSInternalWebServerDataRequest.h"

#include <QDateTime>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

UPNPEvents::UPNPEvents()
    : m_server(std::make_shared<UPNPHTTPServer>()) {}

UPNPEvents::~UPNPEvents() {
    // Detached before the rest is torn down, so that new requests no longer come here.
    m_server->setDelegate({});
    if (m_timer)
        m_timer->cancel();
    stopServer();
}

void UPNPEvents::setClock(Clock clock) {
    std::lock_guard lock(m_lock);
    m_clock = std::move(clock);
}

double UPNPEvents::now() const {
    std::lock_guard lock(m_lock);
    if (m_clock)
        return m_clock();
    return QDateTime::currentMSecsSinceEpoch() / 1000.0;
}

bool UPNPEvents::startServer() {
    // Set even if the server already runs; shared_from_this() needs the object to be owned by a
    // shared_ptr.
    m_server->setDelegate(std::static_pointer_cast<UPNPHTTPServerDelegate>(shared_from_this()));
    if (m_server->isStarted())
        return true;
    std::optional<platform::Error> error;
    if (!m_server->start(&error)) {
        UPNPLogError(u"could not start HTTP server, events won't be received: %1"_s.arg(
            error ? error->localizedDescription() : QString()));
        return false;
    }
    UPNPLogDebug(u"events HTTP server started at %1"_s.arg(m_server->URL().toString()));
    return true;
}

void UPNPEvents::stopServer() {
    if (!m_server->isStarted())
        return;
    m_server->stop();
    UPNPLogDebug(u"events HTTP server stopped"_s);
}

void UPNPEvents::start(std::chrono::milliseconds interval) {
    startServer();
    // A second start() replaces the timer rather than adding one. The handler refers to the object
    // weakly, so the timer doesn't keep it alive.
    if (m_timer)
        m_timer->cancel();
    m_timer = platform::DispatchSource::timer(platform::DispatchQueue::main());
    m_timer->setTimer(interval, interval);
    std::weak_ptr<UPNPEvents> weak = weak_from_this();
    m_timer->setEventHandler([weak] {
        if (auto self = weak.lock())
            self->ManageSubscriptionTimeouts();
    });
    m_timer->resume();
}

void UPNPEvents::stop() {
    stopServer();
    if (m_timer)
        m_timer->cancel();
    m_timer.reset();
}

QByteArray UPNPEvents::callbackHeader(const QString& host, quint16 port) {
    // A link-local IPv6 address carries its zone after "%", which a URL writes as "%25".
    QString named = host;
    if (named.contains(u':'))
        named = u"["_s + named.replace(u"%"_s, u"%25"_s) + u"]"_s;
    // The "%25" of a zone survives the second arg(), which fills only the lowest-numbered marker,
    // here %2 before %25.
    return u"<http://%1:%2/Event>"_s.arg(named).arg(port).toUtf8();
}

// "Second-1800" gives 1800. A missing or differently formed header counts as 0 and is raised to
// minimumTimeout, which is also the floor for short values.
qint32 UPNPEvents::timeoutFromHeader(const QString& value) {
    static const QRegularExpression pattern(u"second-(\\S*)"_s, QRegularExpression::CaseInsensitiveOption);
    const auto match = pattern.match(value);
    qint32 seconds = match.hasMatch() ? UPNPReadInt32(match.captured(1)) : 0;
    return std::max(seconds, minimumTimeout);
}

// Blocks until the device answers, so m_lock is not held during the request. An empty result means
// a null observer, a status other than 200, an error or a reply without a SID.
QString UPNPEvents::Subscribe(const std::shared_ptr<UPNPEventsObserver>& observer) {
    if (!observer)
        return {};
    const QUrl url = observer->GetUPnPEventURL();
    UPNPHTTPClient::Request request;
    request.method = "SUBSCRIBE";
    request.url = url;
    request.headers.append(UPNPHTTPClient::Header("USER-AGENT", "iOS UPnP/1.1 NETVANE/1.3.0"));
    // The device sends its NOTIFYs to the address it was reached on: the machine's primary
    // address may be a VPN's, or the loopback on a network without a default route.
    const QString fallbackHost = m_server->address();
    const quint16 port = m_server->port();
    request.connectedHeaders = [fallbackHost, port](const QString& localHost) {
        return QList<UPNPHTTPClient::Header>{
            {"CALLBACK", callbackHeader(localHost.isEmpty() ? fallbackHost : localHost, port)},
            {"NT", "upnp:event"},
            {"TIMEOUT", "Second-1800"},
        };
    };
    {
        std::lock_guard lock(m_lock);
        // Counted before the request goes out: responseForServer() keeps a NOTIFY with an unknown
        // SID only while this is above zero.
        ++m_subscribesInFlight;
    }
    const UPNPHTTPClient::Reply reply = UPNPHTTPClient::send(request);
    QString sid;
    QString timeoutText;
    if (reply.status == 200 && !reply.error) {
        sid = QString::fromUtf8(reply.header("SID").value_or(QByteArray())).trimmed();
        timeoutText = QString::fromUtf8(reply.header("TIMEOUT").value_or(QByteArray()));
    }
    std::vector<UPNPEventMap> early;
    {
        std::lock_guard lock(m_lock);
        --m_subscribesInFlight;
        dropStalePending();
        if (!sid.isEmpty()) {
            m_eventSubscribers.insert(sid, ObserverEntry{observer, timeoutFromHeader(timeoutText), now()});
            // Notifications that came before the reply are moved out here in arrival order and
            // delivered below once the lock is free, since deliver() takes it itself.
            for (auto it = m_pending.begin(); it != m_pending.end();) {
                if (it->sid == sid) {
                    early.push_back(it->events);
                    it = m_pending.erase(it);
                } else {
                    ++it;
                }
            }
        }
        // With no other subscribe waiting, what is left can't match a SID still to come.
        if (m_subscribesInFlight == 0)
            m_pending.clear();
    }
    if (sid.isEmpty()) {
        UPNPLogError(u"Cannot subscribe for events, server returned HTTP code %1 from %2"_s.arg(reply.status).arg(
            url.toString()));
        return {};
    }
    for (const auto& events : early)
        deliver(sid, events);
    return sid;
}

// Only forgets the SID locally; no request goes to the device.
void UPNPEvents::UnSubscribe(const QString& sid) {
    std::lock_guard lock(m_lock);
    m_eventSubscribers.remove(sid);
}

std::optional<UPNPEvents::ObserverEntry> UPNPEvents::entryForSID(const QString& sid) const {
    std::lock_guard lock(m_lock);
    const auto it = m_eventSubscribers.constFind(sid);
    if (it == m_eventSubscribers.cend())
        return std::nullopt;
    return it.value();
}

qsizetype UPNPEvents::subscriptionCount() const {
    std::lock_guard lock(m_lock);
    return m_eventSubscribers.size();
}

void UPNPEvents::ManageSubscriptionTimeouts() {
    const double time = now();
    QStringList drop;
    QStringList renew;
    {
        std::lock_guard lock(m_lock);
        // With a timeout of 1800 s, a renewal is due after more than 900 s, and the subscription
        // is dropped at 1800 s or once its observer is gone. The SIDs are only collected here,
        // because removing entries would disturb the iteration.
        for (auto it = m_eventSubscribers.cbegin(); it != m_eventSubscribers.cend(); ++it) {
            const double elapsed = time - it->subscriptiontime;
            if (it->observer.expired() || elapsed >= it->timeout)
                drop.append(it.key());
            else if (elapsed > it->timeout / 2)
                renew.append(it.key());
        }
    }
    for (const QString& sid : renew) {
        std::shared_ptr<UPNPEventsObserver> observer;
        ObserverEntry entry;
        {
            std::lock_guard lock(m_lock);
            const auto it = m_eventSubscribers.constFind(sid);
            // The lock was released in between, so the entry may be gone. m_renewing keeps a later
            // timer tick from starting a second renewal while one still runs.
            if (it == m_eventSubscribers.cend() || m_renewing.contains(sid))
                continue;
            entry = it.value();
            observer = entry.observer.lock();
            if (!observer)
                continue;
            m_renewing.insert(sid);
        }
        const int elapsed = static_cast<int>(time - entry.subscriptiontime);
        std::weak_ptr<UPNPEvents> weak = weak_from_this();
        // The timer fires on the main queue, so the observer is called on a global one, where it
        // may block; the capture keeps it alive until it returns.
        platform::DispatchQueue::global()->async([weak, observer, sid, elapsed, entry] {
            observer->SubscriptionTimerExpiresIn(elapsed, entry.timeout, entry.subscriptiontime);
            if (auto self = weak.lock()) {
                std::lock_guard lock(self->m_lock);
                self->m_renewing.remove(sid);
            }
        });
    }
    for (const QString& sid : drop)
        UnSubscribe(sid);
}

// Entries are appended in time order, so the loop can stop at the first fresh one. The steady
// clock keeps wall clock changes and setClock() out of this. Callers hold m_lock.
void UPNPEvents::dropStalePending() {
    const auto now = std::chrono::steady_clock::now();
    const auto lifetime = std::chrono::duration<double>(pendingNotifyLifetime);
    while (!m_pending.empty() && now - m_pending.front().received > lifetime)
        m_pending.pop_front();
}

void UPNPEvents::deliver(const QString& sid, const UPNPEventMap& events) {
    std::shared_ptr<UPNPEventsObserver> observer;
    {
        std::lock_guard lock(m_lock);
        const auto it = m_eventSubscribers.constFind(sid);
        if (it == m_eventSubscribers.cend())
            return;
        observer = it->observer.lock();
        if (!observer) {
            // An observer that is gone ends its subscription here, without waiting for the timer.
            m_eventSubscribers.remove(sid);
            return;
        }
    }
    // The strong reference keeps the observer alive until the main queue runs the call.
    platform::DispatchQueue::main()->async([observer, events] { observer->UPnPEvent(events); });
}

std::optional<UPNPHTTPResponse> UPNPEvents::responseForServer(UPNPHTTPServer&,
                                                              const _WSInternalWebServerRequestPtr& request) {
    const auto sid = request->headers().value(u"SID"_s);
    if (!sid)
        return std::nullopt;
    QByteArray body;
    if (auto data = std::dynamic_pointer_cast<_WSInternalWebServerDataRequest>(request))
        body = data->data();
    // XML text can't contain NUL, so any at the end are cut before the parse.
    while (!body.isEmpty() && body.back() == '\0')
        body.chop(1);
    std::optional<platform::Error> error;
    const auto events = UPNPEventsParser::parseEventsWithData(body, &error);
    if (events && !events->isEmpty()) {
        bool known = false;
        {
            std::lock_guard lock(m_lock);
            known = m_eventSubscribers.contains(*sid);
            if (!known && m_subscribesInFlight > 0) {
                // The first NOTIFY may overtake the SUBSCRIBE reply: keep it until the SID is known.
                dropStalePending();
                // At the limit the oldest notification makes room for the new one.
                if (static_cast<int>(m_pending.size()) >= maximumPendingNotifies)
                    m_pending.pop_front();
                m_pending.push_back({*sid, *events, std::chrono::steady_clock::now()});
            }
        }
        if (known)
            deliver(*sid, *events);
    } else if (error) {
        UPNPLogError(u"Error parsing events with body '%1': %2"_s.arg(QString::fromUtf8(body),
                                                                        error->localizedDescription()));
    }
    // Reached for an unknown SID or a body that fails to parse as well, so the device gets 200 for
    // any request with a SID.
    return UPNPHTTPResponse{200, {}};
}
