/*
 * Sets up an Avahi client on a threaded poll and takes both down again. create() makes the poll,
 * then the client, then starts the thread, and leaves the clean-up to the destructor when a later
 * step fails. State changes pass through clientCallback(), which notes the client before it calls
 * the session's callback.
 */
#include "platform/bonjour/AvahiSession.h"

#include <avahi-client/client.h>
#include <avahi-common/error.h>
#include <avahi-common/thread-watch.h>

namespace platform {

void AvahiSession::clientCallback(AvahiClient* client, int state, void* userdata) {
    auto* self = static_cast<AvahiSession*>(userdata);
    // The first call comes while avahi_client_new() is still running, before create() has the
    // pointer, so it is stored here for a callback that uses client().
    self->m_client = client;
    if (self->m_callback)
        self->m_callback(client, state);
}

std::unique_ptr<AvahiSession> AvahiSession::create(StateCallback callback, int* error) {
    std::unique_ptr<AvahiSession> session(new AvahiSession);
    session->m_callback = std::move(callback);
    session->m_poll = avahi_threaded_poll_new();
    if (!session->m_poll) {
        if (error)
            *error = AVAHI_ERR_NO_MEMORY;
        return nullptr;
    }
    int code = 0;
    session->lock();
    // Avahi keeps session.get() for later callbacks, which works because the session stays at one
    // heap address. With no flags set, the call fails when the daemon is not running instead of
    // waiting for it.
    AvahiClient* client = avahi_client_new(
        avahi_threaded_poll_get(session->m_poll), AvahiClientFlags(0),
        [](AvahiClient* c, AvahiClientState state, void* userdata) { clientCallback(c, state, userdata); },
        session.get(), &code);
    session->unlock();
    if (!client) {
        if (error)
            *error = code;
        return nullptr; // the destructor frees the poll
    }
    session->m_client = client;
    if (avahi_threaded_poll_start(session->m_poll) < 0) {
        if (error)
            *error = AVAHI_ERR_FAILURE;
        return nullptr;
    }
    return session;
}

AvahiSession::~AvahiSession() {
    if (!m_poll)
        return;
    // The thread has to end first, so that no callback runs while the client is freed. The
    // client's watches and timers live on the poll, so the poll goes last.
    avahi_threaded_poll_stop(m_poll);
    if (m_client)
        avahi_client_free(m_client);
    avahi_threaded_poll_free(m_poll);
}

void AvahiSession::lock() const {
    avahi_threaded_poll_lock(m_poll);
}

void AvahiSession::unlock() const {
    avahi_threaded_poll_unlock(m_poll);
}

const char* AvahiSession::errorText(int code) {
    return avahi_strerror(code);
}

} // namespace platform
