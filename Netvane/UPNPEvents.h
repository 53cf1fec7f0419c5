#pragma once
// The book of GENA event subscriptions: SUBSCRIBE requests to services' event URLs, one
// entry per SID, the NOTIFY receiver (UPNPHTTPServer) and a periodic check that renews a
// subscription once half its timeout has passed and drops those whose service is gone or
// whose time has run out. Renewals are sent from a background queue, one at a time per
// entry, so an unreachable device never blocks the main thread.
//
// Threads: start, stop and the check run on the main thread. Subscribe blocks its caller
// (any thread but the main one) for up to 15 s. NOTIFYs are handled on the server's queues
// and delivered to observers on the main queue. The book is guarded by one recursive lock,
// never held across a request or an observer call.

#include "Netvane/UPNPEventsParser.h"
#include "Netvane/UPNPHTTPServer.h"

#include "platform/dispatch/DispatchSource.h"

#include <QHash>
#include <QSet>
#include <QUrl>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class UPNPEventsObserver {
public:
    virtual ~UPNPEventsObserver() = default;
    // On the main thread.
    virtual void UPnPEvent(const UPNPEventMap& events) = 0;
    virtual QUrl GetUPnPEventURL() = 0;
    // On a background queue.
    virtual void SubscriptionTimerExpiresIn(int elapsed, int timeout, double subscriptionTime) = 0;
};

class UPNPEvents : public UPNPHTTPServerDelegate, public std::enable_shared_from_this<UPNPEvents> {
public:
    struct ObserverEntry {
        std::weak_ptr<UPNPEventsObserver> observer;
        qint32 timeout = 0;
        double subscriptiontime = 0;
    };
    using Clock = std::function<double()>; // seconds since 1970

    static constexpr qint32 minimumTimeout = 300;
    static constexpr int maximumPendingNotifies = 16;
    static constexpr double pendingNotifyLifetime = 5.0;

    UPNPEvents();
    ~UPNPEvents() override;

    // Starts the callback server and the periodic check (every `interval`).
    void start(std::chrono::milliseconds interval = std::chrono::seconds(60));
    void stop();
    bool startServer();
    void stopServer();

    // The SID, or a null text when the device did not answer 200 with a SID.
    QString Subscribe(const std::shared_ptr<UPNPEventsObserver>& observer);
    void UnSubscribe(const QString& sid);
    void ManageSubscriptionTimeouts();

    std::optional<UPNPHTTPResponse> responseForServer(UPNPHTTPServer& server,
                                                      const _WSInternalWebServerRequestPtr& request) override;

    std::shared_ptr<UPNPHTTPServer> server() const { return m_server; }
    void setClock(Clock clock);
    double now() const;
    std::optional<ObserverEntry> entryForSID(const QString& sid) const;
    qsizetype subscriptionCount() const;

    // A TIMEOUT header value -> seconds: "Second-N" in any case, at least 300; a missing,
    // infinite or unreadable value counts as 300.
    static qint32 timeoutFromHeader(const QString& value);
    // The CALLBACK value naming this book's receiver at `host` (an IPv6 one in brackets).
    static QByteArray callbackHeader(const QString& host, quint16 port);

private:
    struct PendingNotify {
        QString sid;
        UPNPEventMap events;
        std::chrono::steady_clock::time_point received;
    };
    void deliver(const QString& sid, const UPNPEventMap& events);
    void dropStalePending();

    std::shared_ptr<UPNPHTTPServer> m_server;
    platform::DispatchSourcePtr m_timer;

    mutable std::recursive_mutex m_lock;
    QHash<QString, ObserverEntry> m_eventSubscribers;
    int m_subscribesInFlight = 0;
    std::deque<PendingNotify> m_pending;
    QSet<QString> m_renewing;
    Clock m_clock;
};
