/*
 * Registers the server's port as a service with Avahi and then looks the same service up, as a
 * chain of callbacks that share one State. create() opens the session; once the client runs,
 * publish() adds the service, an established group leads to resolve(), and a found answer is
 * stored under the mutex before the server is told on the main queue. A name collision goes back
 * to publish() under an alternative name. The destructor must stop the session before it lets go
 * of State, because Avahi's callbacks hold a raw pointer to it.
 */
#include "webserver/_WSInternalWebServerBonjour.h"

#include "webserver/_WSInternalWebServer.h"
#include "webserver/_WSInternalWebServerLog.h"

#include "platform/bonjour/AvahiSession.h"
#include "platform/dispatch/DispatchQueue.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>

#include <mutex>

using namespace Qt::StringLiterals;

namespace {
// Counted from the call to resolve(), so the time spent on registration and renaming does not use
// it up.
constexpr double kResolutionTimeout = 1.0;
// How many alternative names a registration tries before it gives up.
constexpr int kMaxRenames = 32;
} // namespace

// Shared with Avahi's thread; the strings are guarded by `mutex`, the Avahi objects by the
// threaded poll's own lock.
struct _WSInternalWebServerBonjour::State {
    // Weak, so that a call still queued for the main thread does not keep the server alive.
    std::weak_ptr<_WSInternalWebServer> server;
    // Changes with each collision: resolve() looks up the name that was registered in the end,
    // which may differ from the one given to create().
    QByteArray name;
    QByteArray type;
    quint16 port = 0;
    std::unique_ptr<platform::AvahiSession> session; // the daemon connection and its thread
    AvahiThreadedPoll* poll = nullptr;
    AvahiClient* client = nullptr;
    AvahiEntryGroup* group = nullptr;
    AvahiServiceResolver* resolver = nullptr;

    mutable std::mutex mutex;
    std::optional<QString> resolvedName;
    std::optional<QString> resolvedType;
    std::optional<QString> resolvedHost;

    // Lets the timeout in resolve() refer to State without owning it. A strong pointer to itself
    // would keep State from ever being freed.
    std::weak_ptr<State> self;

    void publish();
    void takeAlternativeName();
    void resolve();
    void didRegister();
    void didResolve();
    void postToMain(std::function<void(_WSInternalWebServer&)> call);
};

namespace {

// Folds null and "" into nullopt, so a reader has one empty case to handle. The text is copied
// because it belongs to Avahi and need not outlive the callback.
std::optional<QString> nonEmpty(const char* text) {
    if (!text || !*text)
        return std::nullopt;
    return QString::fromUtf8(text);
}

void logRegistrationError(int code) {
    WS_LOG_ERROR(
        u"Bonjour registration error %1 (domain %2)"_s.arg(QString::number(code), QString::number(0)));
}

void groupCallback(AvahiEntryGroup* group, AvahiEntryGroupState state, void* userdata) {
    auto* self = static_cast<_WSInternalWebServerBonjour::State*>(userdata);
    switch (state) {
    case AVAHI_ENTRY_GROUP_ESTABLISHED:
        self->didRegister();
        break;
    case AVAHI_ENTRY_GROUP_COLLISION:
        // The new name has to be in place before publish() runs. The reset empties the group but
        // keeps the object, so publish() finds it set and adds the service to it again.
        self->takeAlternativeName();
        avahi_entry_group_reset(group);
        self->publish();
        break;
    case AVAHI_ENTRY_GROUP_FAILURE:
        logRegistrationError(avahi_client_errno(avahi_entry_group_get_client(group)));
        break;
    default:
        break;
    }
}

void resolverCallback(AvahiServiceResolver* resolver, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event,
                      const char* name, const char* type, const char*, const char* hostName,
                      const AvahiAddress*, uint16_t, AvahiStringList*, AvahiLookupResultFlags,
                      void* userdata) {
    auto* self = static_cast<_WSInternalWebServerBonjour::State*>(userdata);
    if (event == AVAHI_RESOLVER_FOUND) {
        {
            // The three values change together under the lock, and the lock is released before
            // didResolve(), so a getter on the main thread sees either none or all of one answer.
            std::lock_guard lock(self->mutex);
            self->resolvedName = nonEmpty(name);
            self->resolvedType = nonEmpty(type);
            self->resolvedHost = nonEmpty(hostName);
        }
        self->didResolve();
    } else {
        // Read while the resolver still exists, since it is freed below. Running into the timeout
        // is an ordinary outcome and is not logged.
        const int code = avahi_client_errno(avahi_service_resolver_get_client(resolver));
        if (code != AVAHI_ERR_TIMEOUT)
            WS_LOG_ERROR(
                u"Bonjour resolution error %1 (domain %2)"_s.arg(QString::number(code), QString::number(0)));
    }
    // One answer is enough. Clearing the pointer tells the timeout in resolve() that there is
    // nothing left to free.
    avahi_service_resolver_free(resolver);
    self->resolver = nullptr;
}

void clientCallback(AvahiClient* client, AvahiClientState state, void* userdata) {
    auto* self = static_cast<_WSInternalWebServerBonjour::State*>(userdata);
    // Avahi can call back while the client is still being created, before create() has stored it.
    // publish() needs the pointer, so it is taken from the argument.
    self->client = client;
    // The group exists after the first publish(), so a later report of the running state does not
    // add the service a second time.
    if (state == AVAHI_CLIENT_S_RUNNING && !self->group)
        self->publish();
    else if (state == AVAHI_CLIENT_FAILURE)
        logRegistrationError(avahi_client_errno(client));
}

} // namespace

void _WSInternalWebServerBonjour::State::publish() {
    // Set already when a collision led here; the emptied group is then used again.
    if (!group)
        group = avahi_entry_group_new(client, groupCallback, this);
    if (!group) {
        logRegistrationError(avahi_client_errno(client));
        return;
    }
    // A name that another service of this host holds already is refused at once rather than
    // reported through the group: move on to the alternatives, as a collision on the network does.
    int result = AVAHI_ERR_COLLISION;
    // Each refusal picks the next name and tries again: "printer" is followed by "printer #2",
    // then "printer #3". Another error, or success, ends the loop at once.
    for (int attempt = 0; result == AVAHI_ERR_COLLISION && attempt < kMaxRenames; ++attempt) {
        result = avahi_entry_group_add_service(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                               AvahiPublishFlags(0), name.constData(), type.constData(),
                                               nullptr, nullptr, port, nullptr);
        if (result == AVAHI_ERR_COLLISION)
            takeAlternativeName();
    }
    // The commit only starts the registration. Its outcome arrives later in groupCallback().
    if (result >= 0)
        result = avahi_entry_group_commit(group);
    if (result < 0)
        logRegistrationError(result);
}

void _WSInternalWebServerBonjour::State::takeAlternativeName() {
    // Avahi allocates the string, so it is copied into name first and then released with Avahi's
    // own function.
    char* alternative = avahi_alternative_service_name(name.constData());
    name = alternative;
    avahi_free(alternative);
}

void _WSInternalWebServerBonjour::State::didRegister() {
    postToMain([](_WSInternalWebServer& server) { server.bonjourDidRegister(); });
    resolve();
}

void _WSInternalWebServerBonjour::State::didResolve() {
    postToMain([](_WSInternalWebServer& server) { server.bonjourDidResolve(); });
}

void _WSInternalWebServerBonjour::State::resolve() {
    resolver = avahi_service_resolver_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, name.constData(),
                                          type.constData(), nullptr, AVAHI_PROTO_UNSPEC, AvahiLookupFlags(0),
                                          resolverCallback, this);
    // Give up on a resolution that has not answered in time.
    platform::DispatchQueue::main()->after(kResolutionTimeout, [weak = self] {
        // State may be gone by now, or still exist with its session stopped; in the second case
        // poll is null and must not be locked.
        auto state = weak.lock();
        if (!state || !state->poll)
            return;
        // This runs on the main queue while resolverCallback() runs on Avahi's thread. Under the
        // poll's lock only one of them can find the resolver set and free it.
        avahi_threaded_poll_lock(state->poll);
        if (state->resolver) {
            avahi_service_resolver_free(state->resolver);
            state->resolver = nullptr;
        }
        avahi_threaded_poll_unlock(state->poll);
    });
}

void _WSInternalWebServerBonjour::State::postToMain(std::function<void(_WSInternalWebServer&)> call) {
    // The queued call captures the server and not State, so it can still run after State has been
    // destroyed.
    std::weak_ptr<_WSInternalWebServer> weak = server;
    platform::DispatchQueue::main()->async([weak, call = std::move(call)] {
        if (auto strong = weak.lock())
            call(*strong);
    });
}

std::unique_ptr<_WSInternalWebServerBonjour>
_WSInternalWebServerBonjour::create(std::weak_ptr<_WSInternalWebServer> server, const QString& name,
                                    const QString& type, quint16 port) {
    auto state = std::make_shared<State>();
    state->self = state;
    state->server = std::move(server);
    state->name = name.toUtf8();
    state->type = type.toUtf8();
    state->port = port;
    // Without a daemon this fails at once: the server then serves without publishing.
    State* raw = state.get();
    // The callback takes a raw pointer because a shared one would close a cycle from State through
    // the session back to State.
    state->session = platform::AvahiSession::create(
        [raw](AvahiClient* client, int clientState) { clientCallback(client, AvahiClientState(clientState), raw); });
    if (!state->session)
        return nullptr;
    state->poll = state->session->poll();
    state->client = state->session->client();
    return std::unique_ptr<_WSInternalWebServerBonjour>(new _WSInternalWebServerBonjour(std::move(state)));
}

_WSInternalWebServerBonjour::_WSInternalWebServerBonjour(std::shared_ptr<State> state)
    : m_state(std::move(state)) {}

_WSInternalWebServerBonjour::~_WSInternalWebServerBonjour() {
    m_state->session.reset(); // stops Avahi's thread; freeing the client frees the group and the resolver
    // A timeout that is still queued may find State alive, for instance while another reference
    // holds it; the null poll makes it return.
    m_state->client = nullptr;
    m_state->poll = nullptr;
}

std::optional<QString> _WSInternalWebServerBonjour::resolvedName() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->resolvedName;
}

std::optional<QString> _WSInternalWebServerBonjour::resolvedType() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->resolvedType;
}

std::optional<QString> _WSInternalWebServerBonjour::resolvedHostName() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->resolvedHost;
}
