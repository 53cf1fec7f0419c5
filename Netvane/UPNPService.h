#pragma once
// One service of a device description: its URLs, its SCPD (actions and state variables,
// loaded on first use), its GENA subscription and its observers, and the SOAP action calls.
//
// Threads: loading and calls block the calling thread (never the main one); concurrent
// first loads load and subscribe once. Fields are read and written whole under a lock;
// observers are called on the main thread from a snapshot taken under the list's lock.

#include "Netvane/UPNPObserverList.h"
#include "Netvane/UPNPAction.h"
#include "Netvane/UPNPEvents.h"
#include "Netvane/UPNPOrderedDictionary.h"
#include "Netvane/UPNPParsedObject.h"
#include "Netvane/UPNPStateVariable.h"

#include "platform/foundation/Error.h"

#include <QHash>
#include <QUrl>

#include <functional>
#include <mutex>
#include <vector>

class UPNPService;
using UPNPServicePtr = std::shared_ptr<UPNPService>;

class UPNPServiceObserver {
public:
    virtual ~UPNPServiceObserver() = default;
    // On the main thread, for each NOTIFY of the service.
    virtual void UPnPEventEvents(UPNPService& service, const UPNPEventMap& events) = 0;
};

// Out-argument name -> the caller's text, to which the returned value is appended.
using UPNPReturnValues = QHash<QString, QString*>;

class UPNPService : public UPNPParsedObject, public UPNPEventsObserver {
public:
    using Factory = std::function<UPNPServicePtr()>;

    UPNPService() = default;
    ~UPNPService() override;

    QString serviceType() const { return textOfFirstChildWithName(QStringLiteral("serviceType")); }
    QString serviceID() const { return textOfFirstChildWithName(QStringLiteral("serviceId")); }
    QUrl SCPDURL() const { return URLWithChildName(QStringLiteral("SCPDURL")); }
    QUrl eventsURL() const { return URLWithChildName(QStringLiteral("eventSubURL")); }
    QUrl controlURL() const { return URLWithChildName(QStringLiteral("controlURL")); }

    void addObserver(const std::shared_ptr<UPNPServiceObserver>& observer);
    void removeObserver(const std::shared_ptr<UPNPServiceObserver>& observer);
    bool isObserver(const std::shared_ptr<UPNPServiceObserver>& observer) const;
    qsizetype indexOfObserver(const std::shared_ptr<UPNPServiceObserver>& observer) const;
    std::vector<std::shared_ptr<UPNPServiceObserver>> currentObservers();

    // Reads the SCPD and subscribes (once); blocks.
    bool loadDescriptionWithDeviceURL(const QUrl& deviceURL, std::optional<platform::Error>* error);
    UPNPActionPtr actionWithName(const QString& name) const;
    bool implementsActionWithName(const QString& name) const { return actionWithName(name) != nullptr; }
    UPNPStateVariablePtr stateVariableWithName(const QString& name) const;
    bool argumentWithNameFromActionAllowsValue(const QString& argument, const QString& action,
                                               const QString& value) const;
    bool parseSCPDWithURL(const QUrl& url, std::optional<platform::Error>* error);
    // Parses an SCPD document (the read's second half); `url` only names it in the log.
    bool parseSCPDData(const QByteArray& data, std::optional<platform::Error>* error, const QUrl& url = {});
    QUrl URLWithChildName(const QString& name) const;

    // SOAP calls, synchronous on the caller's thread.
    bool callActionWithNameArguments(const QString& action, const UPNPOrderedDictionary& arguments,
                                     const UPNPReturnValues* returnValues, std::optional<platform::Error>* error);
    bool callActionWithNameArgumentsFromArray(const QString& action, const std::optional<QStringList>& arguments,
                                              const UPNPReturnValues* returnValues,
                                              std::optional<platform::Error>* error);
    bool callActionWithName(const QString& action, const UPNPOrderedDictionary* arguments,
                            const QStringList* argumentsFromArray, const UPNPReturnValues* returnValues,
                            std::optional<platform::Error>* error);

    // UPNPEventsObserver
    QUrl GetUPnPEventURL() override { return eventsURL(); }
    void UPnPEvent(const UPNPEventMap& events) override;
    void SubscriptionTimerExpiresIn(int elapsed, int timeout, double subscriptionTime) override;

    bool supportsEvents() const;
    // Whether a NOTIFY has reached this service since it first subscribed. A device that
    // accepted the subscription but whose events cannot reach this host stays at false, so
    // its observers know to ask for the state instead of waiting to be told.
    bool hasReceivedEvents() const;
    bool isLoaded() const;
    QList<UPNPActionPtr> actions() const;
    QList<UPNPStateVariablePtr> stateVariables() const;
    QUrl baseURL() const;
    void setBaseURL(const QUrl& url);
    QString subscriptionUUID() const;
    QString className() const override { return QStringLiteral("UPNPService"); }

    static void registerClassForServiceType(Factory factory, const QString& type);
    // A new object of the class registered for the type without version, else a UPNPService.
    static UPNPServicePtr serviceWithType(const QString& type);

private:
    mutable std::mutex m_mutex; // guards the fields below
    QUrl m_baseURL;
    QString m_subscriptionUUID;
    bool m_supportsEvents = false;
    bool m_receivedEvents = false;
    bool m_loaded = false;
    QList<UPNPActionPtr> m_actions;
    QList<UPNPStateVariablePtr> m_stateVariables;

    std::mutex m_loadMutex; // one load at a time

    UPNPObserverList<UPNPServiceObserver> m_observers;
};

template <typename T> UPNPService::Factory UPNPMakeServiceFactory() {
    return [] { return std::make_shared<T>(); };
}
