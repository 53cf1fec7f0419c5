#pragma once
// One connection to the Avahi daemon with its own event thread (a threaded poll), shared
// by DNS-SD publishing (the embedded server) and browsing. Avahi calls back on that
// thread with the poll's lock held; other threads take the lock around every call into
// Avahi with lock()/unlock() (or Locker). Made and destroyed outside Avahi's thread.

#include <functional>
#include <memory>

struct AvahiClient;
struct AvahiThreadedPoll;

namespace platform {

class AvahiSession {
public:
    // Avahi's client states (AvahiClientState), reported on Avahi's thread, and also
    // from inside create() before it returns.
    using StateCallback = std::function<void(AvahiClient* client, int state)>;

    // Nothing when no Avahi daemon can be reached; `error` then holds Avahi's code.
    static std::unique_ptr<AvahiSession> create(StateCallback callback, int* error = nullptr);
    ~AvahiSession(); // stops the thread and frees the client with every object made on it
    AvahiSession(const AvahiSession&) = delete;
    AvahiSession& operator=(const AvahiSession&) = delete;

    AvahiClient* client() const { return m_client; }
    AvahiThreadedPoll* poll() const { return m_poll; }
    void lock() const;
    void unlock() const;

    class Locker {
    public:
        explicit Locker(const AvahiSession& session) : m_session(session) { m_session.lock(); }
        ~Locker() { m_session.unlock(); }
        Locker(const Locker&) = delete;
        Locker& operator=(const Locker&) = delete;

    private:
        const AvahiSession& m_session;
    };

    // The text of an Avahi error code.
    static const char* errorText(int code);

private:
    AvahiSession() = default;
    static void clientCallback(AvahiClient* client, int state, void* userdata);

    StateCallback m_callback;
    AvahiThreadedPoll* m_poll = nullptr;
    AvahiClient* m_client = nullptr;
};

} // namespace platform
