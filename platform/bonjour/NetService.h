#pragma once
// DNS-SD browsing and resolution over the Avahi client library, in place of the
// platform's Bonjour service browser and service.
//
// Threads: made, driven and released on the main thread. Avahi runs the lookups on its
// own thread (a threaded poll per browser); every delegate call is moved to the main
// thread and made only while the object is alive. Delegates are held weakly.

#include <QString>
#include <QVariantMap>

#include <memory>

namespace platform {

class AvahiSession;
class NetService;
class NetServiceBrowser;

class NetServiceDelegate {
public:
    virtual ~NetServiceDelegate() = default;
    virtual void netServiceDidResolveAddress(const std::shared_ptr<NetService>& service) { (void)service; }
    // `errorDict` holds "NSNetServicesErrorCode" (the Avahi error code) and
    // "NSNetServicesErrorDomain" (0).
    virtual void netServiceDidNotResolve(const std::shared_ptr<NetService>& service, const QVariantMap& errorDict) {
        (void)service;
        (void)errorDict;
    }
};

class NetServiceBrowserDelegate {
public:
    virtual ~NetServiceBrowserDelegate() = default;
    virtual void netServiceBrowserDidFindService(NetServiceBrowser& browser,
                                                 const std::shared_ptr<NetService>& service, bool moreComing) = 0;
    virtual void netServiceBrowserDidRemoveService(NetServiceBrowser& browser,
                                                   const std::shared_ptr<NetService>& service,
                                                   bool moreComing) = 0;
    virtual void netServiceBrowserDidNotSearch(NetServiceBrowser& browser, const QVariantMap& errorDict) {
        (void)browser;
        (void)errorDict;
    }
    virtual void netServiceBrowserDidStopSearch(NetServiceBrowser& browser) { (void)browser; }
};

// One service instance found on the network: its name, type and domain identify it.
class NetService : public std::enable_shared_from_this<NetService> {
public:
    struct State;
    explicit NetService(std::shared_ptr<State> state);
    ~NetService();

    // A service that the browser found on `session`'s connection.
    static std::shared_ptr<NetService> make(std::shared_ptr<AvahiSession> session, const QString& name,
                                            const QString& type, const QString& domain);

    QString name() const;
    QString type() const;
    QString domain() const;
    // After a resolution: the service's IPv4 address as text (an address stands in a URL
    // as it is, and ".local" names need a resolver module not every system has), and its
    // port. Empty and 0 before.
    QString hostName() const;
    int port() const;

    void setDelegate(std::weak_ptr<NetServiceDelegate> delegate);
    // Resolves the service; the delegate hears of the outcome once, after `timeout`
    // seconds at the latest.
    void resolveWithTimeout(double timeout);
    // Ends a resolution in progress without telling the delegate.
    void stop();

    // Same name, type and domain.
    bool isEqual(const NetService& other) const;

private:
    std::shared_ptr<State> m_state;
};

class NetServiceBrowser {
public:
    NetServiceBrowser();
    ~NetServiceBrowser();
    NetServiceBrowser(const NetServiceBrowser&) = delete;
    NetServiceBrowser& operator=(const NetServiceBrowser&) = delete;

    void setDelegate(std::weak_ptr<NetServiceBrowserDelegate> delegate);
    // Browses for `type` (such as "_qvserver._tcp.") in `domain` ("local.") until stop().
    // Without a reachable Avahi daemon the delegate hears netServiceBrowserDidNotSearch.
    void searchForServicesOfType(const QString& type, const QString& domain);
    void stop();

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace platform
