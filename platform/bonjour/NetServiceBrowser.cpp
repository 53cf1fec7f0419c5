/*
 * Browses for DNS-SD services through Avahi and tells a delegate which ones come and go.
 * browserCallback() runs on Avahi's thread, copies the strings and posts to the main queue, where
 * State::found() and State::removed() count the sightings of a service and call the delegate at
 * the first and the last. The Avahi session is made when a search first needs it, kept for later
 * searches and shared with the services found, so a service can outlive its browser and still be
 * resolved.
 */
#include "platform/bonjour/NetService.h"

#include "platform/bonjour/AvahiSession.h"
#include "platform/dispatch/DispatchQueue.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/error.h>

#include <QHash>


using namespace Qt::StringLiterals;

namespace platform {

// The owner pointer and the service table are main-thread only; Avahi's thread only
// posts what it saw.
struct NetServiceBrowser::State {
    // Null once the browser's destructor has run stop(); post() then drops its call.
    NetServiceBrowser* owner = nullptr;
    std::weak_ptr<NetServiceBrowserDelegate> delegate;
    std::shared_ptr<AvahiSession> session;
    AvahiServiceBrowser* browser = nullptr; // under the session's lock
    // One service per name, type and domain, however many interfaces report it.
    struct Entry {
        std::shared_ptr<NetService> service;
        int sightings = 0;
    };
    QHash<QString, Entry> services;
    // Points to this state itself, set by the browser's constructor. post() captures it weakly, so
    // a queued call does not keep the state alive.
    std::weak_ptr<State> self;

    void post(std::function<void(State&)> call) {
        DispatchQueue::main()->async([weak = self, call = std::move(call)] {
            // Checked when the call runs, not when it is posted, because the browser can be
            // destroyed in between.
            if (auto state = weak.lock(); state && state->owner)
                call(*state);
        });
    }
    void found(const QString& name, const QString& type, const QString& domain);
    void removed(const QString& name, const QString& type, const QString& domain);
    void notSearching(int code);
};

namespace {

// The newline keeps the parts apart: without it, "ab" with "c" and "a" with "bc" would share the
// key "abc".
QString keyOf(const QString& name, const QString& type, const QString& domain) {
    return name + u'\n' + type + u'\n' + domain;
}

void browserCallback(AvahiServiceBrowser* browser, AvahiIfIndex, AvahiProtocol, AvahiBrowserEvent event,
                     const char* name, const char* type, const char* domain, AvahiLookupResultFlags,
                     void* userdata) {
    auto* state = static_cast<NetServiceBrowser::State*>(userdata);
    // Copied at once because Avahi's strings last no longer than the callback, while the posted
    // call runs later. Some events, such as a failure, come with null strings.
    const QString serviceName = QString::fromUtf8(name ? name : "");
    const QString serviceType = QString::fromUtf8(type ? type : "");
    const QString serviceDomain = QString::fromUtf8(domain ? domain : "");
    switch (event) {
    case AVAHI_BROWSER_NEW:
        state->post([=](NetServiceBrowser::State& s) { s.found(serviceName, serviceType, serviceDomain); });
        break;
    case AVAHI_BROWSER_REMOVE:
        state->post([=](NetServiceBrowser::State& s) { s.removed(serviceName, serviceType, serviceDomain); });
        break;
    case AVAHI_BROWSER_FAILURE: {
        // Read here, under the session's lock that Avahi holds for the callback, because a later
        // call into Avahi could change the client's last error.
        const int code = avahi_client_errno(avahi_service_browser_get_client(browser));
        state->post([code](NetServiceBrowser::State& s) { s.notSearching(code); });
        break;
    }
    // The other events tell that the cache is used up or that the first batch is complete; neither
    // changes the table.
    default:
        break;
    }
}

} // namespace

void NetServiceBrowser::State::found(const QString& name, const QString& type, const QString& domain) {
    Entry& entry = services[keyOf(name, type, domain)];
    // A new entry starts at 0. For a service seen on two interfaces the first report takes the
    // count to 1 and tells the delegate; the second takes it to 2 and returns here.
    if (entry.sightings++ > 0)
        return;
    entry.service = NetService::make(session, name, type, domain);
    if (auto strong = delegate.lock())
        strong->netServiceBrowserDidFindService(*owner, entry.service, false);
}

void NetServiceBrowser::State::removed(const QString& name, const QString& type, const QString& domain) {
    const QString key = keyOf(name, type, domain);
    auto it = services.find(key);
    // The reverse of found(): from 2 sightings the first removal leaves 1 and returns, the second
    // reaches 0 and goes on. A key that is not in the table, for instance because stop() cleared
    // it, is ignored.
    if (it == services.end() || --it->sightings > 0)
        return;
    // Copied because erase() destroys the entry; the delegate gets the same object that found()
    // gave it. The entry goes before the delegate is called, so the table no longer lists the
    // service by then.
    const std::shared_ptr<NetService> service = it->service;
    services.erase(it);
    if (auto strong = delegate.lock())
        strong->netServiceBrowserDidRemoveService(*owner, service, false);
}

void NetServiceBrowser::State::notSearching(int code) {
    if (auto strong = delegate.lock())
        strong->netServiceBrowserDidNotSearch(*owner, {{u"NSNetServicesErrorCode"_s, code},
                                                       {u"NSNetServicesErrorDomain"_s, 0}});
}

NetServiceBrowser::NetServiceBrowser()
    : m_state(std::make_shared<State>()) {
    m_state->owner = this;
    m_state->self = m_state;
}

NetServiceBrowser::~NetServiceBrowser() {
    stop();
    // Cleared after stop(), which needs the owner to tell the delegate that a running search has
    // ended.
    m_state->owner = nullptr;
}

void NetServiceBrowser::setDelegate(std::weak_ptr<NetServiceBrowserDelegate> delegate) {
    m_state->delegate = std::move(delegate);
}

void NetServiceBrowser::searchForServicesOfType(const QString& type, const QString& domain) {
    // A search still running ends first, and its delegate hears netServiceBrowserDidStopSearch
    // before the new one begins.
    stop();
    int code = 0;
    // The empty callback means that changes of the client's state are not followed here. When
    // create() fails the session stays null, so the next search tries again.
    if (!m_state->session)
        m_state->session = AvahiSession::create({}, &code);
    if (!m_state->session) {
        // Posted, not called, so the delegate is not entered from within this method.
        m_state->post([code](State& s) { s.notSearching(code); });
        return;
    }
    // Avahi wants names without the trailing dot of a fully qualified name.
    QString bareType = type;
    QString bareDomain = domain;
    if (bareType.endsWith(u'.'))
        bareType.chop(1);
    if (bareDomain.endsWith(u'.'))
        bareDomain.chop(1);
    // Held until the method returns, so the browser is stored and a failure's error code read
    // before Avahi's thread can go on. Avahi gets a raw pointer to the state, which stays good
    // because the destructor frees the browser through stop() before it lets the state go.
    AvahiSession::Locker lock(*m_state->session);
    m_state->browser = avahi_service_browser_new(m_state->session->client(), AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                 bareType.toUtf8().constData(), bareDomain.toUtf8().constData(),
                                                 AvahiLookupFlags(0), browserCallback, m_state.get());
    if (!m_state->browser) {
        const int failure = avahi_client_errno(m_state->session->client());
        m_state->post([failure](State& s) { s.notSearching(failure); });
    }
}

void NetServiceBrowser::stop() {
    // Without a running browser nothing happens and the delegate hears nothing, so a second stop()
    // has no effect.
    if (!m_state->session || !m_state->browser)
        return;
    {
        AvahiSession::Locker lock(*m_state->session);
        avahi_service_browser_free(m_state->browser);
        m_state->browser = nullptr;
    }
    // Done after the lock is released: dropping the last reference to a service runs
    // ~NetService(), which takes the same session's lock.
    m_state->services.clear();
    if (auto strong = m_state->delegate.lock(); strong && m_state->owner)
        strong->netServiceBrowserDidStopSearch(*this);
}

} // namespace platform
