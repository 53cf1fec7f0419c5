/*
 * Resolves a DNS-SD service to an IPv4 address and port and tells a delegate of the outcome on the
 * main thread. resolveWithTimeout() starts an Avahi resolver and a timer; resolverCallback() or
 * the timer then hands the outcome to State::report(), which posts it to the main queue. A
 * generation number, raised by a resolve, a stop() and an accepted outcome, decides which post
 * still counts. Where the session's lock and the state's mutex are held together, the session's
 * lock comes first: Avahi's callbacks already run under it, so the reverse order could deadlock.
 */
#include "platform/bonjour/NetService.h"

#include "platform/bonjour/AvahiSession.h"
#include "platform/dispatch/DispatchQueue.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/address.h>
#include <avahi-common/error.h>

#include <mutex>

using namespace Qt::StringLiterals;

namespace platform {

// Shared with Avahi's thread. The strings and the delegate are guarded by `mutex`, the
// resolver by the session's lock.
struct NetService::State {
    std::shared_ptr<AvahiSession> session;
    QString name;
    QString type;
    QString domain;
    // Weak because the service owns this state; a strong pointer would keep both alive for good.
    std::weak_ptr<NetService> owner;

    std::mutex mutex;
    QString hostName;
    int port = 0;
    std::weak_ptr<NetServiceDelegate> delegate;
    quint64 generation = 0; // a stop() or a new resolve makes older outcomes stale

    AvahiServiceResolver* resolver = nullptr;
    // The generation that the current resolver was started for, under the session's lock like the
    // resolver itself.
    quint64 resolverGeneration = 0;

    // The caller holds the session's lock. Clearing the pointer makes a second call do nothing, so
    // the callback, stop(), the timer and the destructor can each call it without asking who came
    // first.
    void freeResolver() {
        if (resolver)
            avahi_service_resolver_free(resolver);
        resolver = nullptr;
    }
    // Reports an outcome of resolution `generation` on the main thread, once.
    void report(quint64 generation, bool resolved, int code);
};

void NetService::State::report(quint64 resolution, bool resolved, int code) {
    DispatchQueue::main()->async([weak = owner, resolution, resolved, code] {
        auto service = weak.lock();
        if (!service)
            return;
        std::shared_ptr<NetServiceDelegate> delegate;
        {
            std::lock_guard lock(service->m_state->mutex);
            // Suppose a resolve started generation 1: the first outcome to run here matches and
            // raises it to 2, so a time-out reported later for 1 is dropped. A stop() in between
            // has the same effect.
            if (service->m_state->generation != resolution)
                return;
            ++service->m_state->generation; // no second outcome
            delegate = service->m_state->delegate.lock();
        }
        // The mutex is free again by now. The delegate may call hostName(), port() or stop(),
        // which lock it, and a std::mutex cannot be locked twice by one thread.
        if (!delegate)
            return;
        if (resolved)
            delegate->netServiceDidResolveAddress(service);
        else
            delegate->netServiceDidNotResolve(service, {{u"NSNetServicesErrorCode"_s, code},
                                                        {u"NSNetServicesErrorDomain"_s, 0}});
    });
}

namespace {

void resolverCallback(AvahiServiceResolver* resolver, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event,
                      const char*, const char*, const char*, const char*, const AvahiAddress* address,
                      uint16_t port, AvahiStringList*, AvahiLookupResultFlags, void* userdata) {
    // The resolver is freed under the session's lock before its state goes.
    auto* state = static_cast<NetService::State*>(userdata);
    // The comparison is reliable because resolveWithTimeout() stores the new pointer while it
    // holds the session's lock, under which this callback runs too.
    if (state->resolver != resolver)
        return;
    const quint64 generation = state->resolverGeneration;
    if (event == AVAHI_RESOLVER_FAILURE) {
        const int code = avahi_client_errno(avahi_service_resolver_get_client(resolver));
        // Avahi gives up on a silent peer after a few seconds; the caller's time-out decides.
        if (code == AVAHI_ERR_TIMEOUT)
            return;
        state->report(generation, false, code);
    } else {
        char text[AVAHI_ADDRESS_STR_MAX] = {};
        avahi_address_snprint(text, sizeof text, address);
        // The address and port are stored before the success is posted below, so the delegate
        // finds them when it is called.
        std::lock_guard lock(state->mutex);
        state->hostName = QString::fromLatin1(text);
        state->port = port;
    }
    if (event != AVAHI_RESOLVER_FAILURE)
        state->report(generation, true, 0);
    // One answer is enough; a resolver left in place could report again for another interface or a
    // later change. After the early return for a time-out it does stay, until the timer, a stop(),
    // a new resolve or the destructor frees it.
    state->freeResolver();
}

} // namespace

NetService::NetService(std::shared_ptr<State> state)
    : m_state(std::move(state)) {}

std::shared_ptr<NetService> NetService::make(std::shared_ptr<AvahiSession> session, const QString& name,
                                             const QString& type, const QString& domain) {
    auto state = std::make_shared<State>();
    state->session = std::move(session);
    state->name = name;
    state->type = type;
    state->domain = domain;
    auto service = std::make_shared<NetService>(state);
    state->owner = service;
    return service;
}

// Avahi has a raw pointer to the state. Taking the lock waits for a callback in progress to end,
// and once the resolver is freed none can follow.
NetService::~NetService() {
    if (m_state->session) {
        AvahiSession::Locker lock(*m_state->session);
        m_state->freeResolver();
    }
}

QString NetService::name() const {
    return m_state->name;
}
QString NetService::type() const {
    return m_state->type;
}
QString NetService::domain() const {
    return m_state->domain;
}

QString NetService::hostName() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->hostName;
}

int NetService::port() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->port;
}

void NetService::setDelegate(std::weak_ptr<NetServiceDelegate> delegate) {
    std::lock_guard lock(m_state->mutex);
    m_state->delegate = std::move(delegate);
}

bool NetService::isEqual(const NetService& other) const {
    return name() == other.name() && type() == other.type() && domain() == other.domain();
}

void NetService::stop() {
    {
        std::lock_guard lock(m_state->mutex);
        // Raised before the resolver is freed, so an outcome that already waits in the main queue
        // is dropped as well.
        ++m_state->generation;
    }
    if (m_state->session) {
        AvahiSession::Locker lock(*m_state->session);
        m_state->freeResolver();
    }
}

void NetService::resolveWithTimeout(double timeout) {
    // make() sets this too. A service built directly with the constructor gets its owner here;
    // without one, report() could not reach the service and the outcome would be lost.
    m_state->owner = weak_from_this();
    quint64 generation = 0;
    {
        std::lock_guard lock(m_state->mutex);
        generation = ++m_state->generation;
    }
    if (!m_state->session) {
        // This failure is posted as well, so the delegate is not called from inside
        // resolveWithTimeout().
        m_state->report(generation, false, AVAHI_ERR_NO_DAEMON);
        return;
    }
    {
        AvahiSession::Locker lock(*m_state->session);
        m_state->freeResolver();
        // Set together with the resolver under one hold of the lock, so Avahi's thread cannot
        // enter resolverCallback() and find one of them out of date.
        m_state->resolverGeneration = generation;
        const QByteArray name = m_state->name.toUtf8();
        const QByteArray type = m_state->type.toUtf8();
        const QByteArray domain = m_state->domain.toUtf8();
        // The address of IPv4: it stands in a URL as it is.
        m_state->resolver = avahi_service_resolver_new(
            m_state->session->client(), AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, name.constData(), type.constData(),
            domain.constData(), AVAHI_PROTO_INET, AvahiLookupFlags(0), resolverCallback, m_state.get());
        if (!m_state->resolver) {
            m_state->report(generation, false, avahi_client_errno(m_state->session->client()));
            return;
        }
    }
    // The timer holds the state weakly and lapses when the service is gone. It needs no check for
    // a session, since the method has returned above if there is none.
    DispatchQueue::main()->after(timeout, [weak = std::weak_ptr<State>(m_state), generation] {
        auto state = weak.lock();
        if (!state)
            return;
        {
            AvahiSession::Locker lock(*state->session);
            std::lock_guard guard(state->mutex);
            // They differ when an outcome was delivered, stop() was called or a newer resolve
            // began. In the last case the resolver belongs to the newer resolve and has to stay.
            if (state->generation != generation)
                return;
            state->freeResolver();
        }
        state->report(generation, false, AVAHI_ERR_TIMEOUT);
    });
}

} // namespace platform
