/*
 * Loads a service's description, keeps its event subscription and answers questions about its
 * actions and state variables. Loading sets the base URL, reads the SCPD into the action and
 * variable lists, then subscribes if there is an event URL; the lookups by name and the value
 * check work on those lists. Incoming events go to the observers, and an expiring subscription is
 * replaced by a new one. m_mutex is not recursive and the getters take it, so no method here calls
 * a getter while holding it.
 */
#include "Netvane/UPNPService.h"

#include "Netvane/UPNPLog.h"
#include "Netvane/UPNPManager.h"
#include "Netvane/UPNPParser.h"
#include "Netvane/UPNPStringExtensions.h"

using namespace Qt::StringLiterals;

namespace {

std::mutex gServiceRegistryMutex;
// Built on first use, so a registration made during static initialisation finds the table ready.
// Callers hold gServiceRegistryMutex.
QHash<QString, UPNPService::Factory>& serviceRegistry() {
    static QHash<QString, UPNPService::Factory> table;
    return table;
}

} // namespace

// The UUID is read without the lock, since no other thread may still use an object being
// destroyed. An empty UUID means there is no subscription to end.
UPNPService::~UPNPService() {
    const QString sid = m_subscriptionUUID;
    if (sid.isEmpty())
        return;
    if (auto manager = UPNPManager::existingManager())
        manager->upnpEvents()->UnSubscribe(sid);
}

// An empty factory removes the entry. `type` is stored as given while serviceWithType() looks up
// the type without its version, so register it in that form.
void UPNPService::registerClassForServiceType(Factory factory, const QString& type) {
    std::lock_guard lock(gServiceRegistryMutex);
    if (factory)
        serviceRegistry().insert(type, std::move(factory));
    else
        serviceRegistry().remove(type);
}

UPNPServicePtr UPNPService::serviceWithType(const QString& type) {
    Factory factory;
    {
        std::lock_guard lock(gServiceRegistryMutex);
        // The factory is copied under the lock and run after it, so a factory may itself use the
        // registry without deadlock.
        factory = serviceRegistry().value(UPNPTypeWithoutVersion(type));
    }
    return factory ? factory() : std::make_shared<UPNPService>();
}

// A relative text is resolved against the base: "scpd.xml" with a base path of /dev/desc.xml gives
// /dev/scpd.xml. A missing or empty child gives an empty URL, not the base itself, which is what
// lets callers test eventsURL() for emptiness.
QUrl UPNPService::URLWithChildName(const QString& name) const {
    const QString text = textOfFirstChildWithName(name);
    if (text.isEmpty())
        return {};
    const QUrl base = baseURL();
    return base.isEmpty() ? QUrl(text) : base.resolved(QUrl(text));
}

bool UPNPService::supportsEvents() const {
    std::lock_guard lock(m_mutex);
    return m_supportsEvents;
}

bool UPNPService::isLoaded() const {
    std::lock_guard lock(m_mutex);
    return m_loaded;
}

QList<UPNPActionPtr> UPNPService::actions() const {
    std::lock_guard lock(m_mutex);
    return m_actions;
}

QList<UPNPStateVariablePtr> UPNPService::stateVariables() const {
    std::lock_guard lock(m_mutex);
    return m_stateVariables;
}

QUrl UPNPService::baseURL() const {
    std::lock_guard lock(m_mutex);
    return m_baseURL;
}

void UPNPService::setBaseURL(const QUrl& url) {
    std::lock_guard lock(m_mutex);
    m_baseURL = url;
}

QString UPNPService::subscriptionUUID() const {
    std::lock_guard lock(m_mutex);
    return m_subscriptionUUID;
}

bool UPNPService::loadDescriptionWithDeviceURL(const QUrl& deviceURL, std::optional<platform::Error>* error) {
    // Held through the read and the subscription, so a second caller waits here and then finds the
    // service loaded. m_mutex is taken only briefly, which keeps the getters usable meanwhile.
    std::lock_guard loading(m_loadMutex);
    if (isLoaded())
        return true;
    // Must come before SCPDURL() and eventsURL(), which resolve against it.
    setBaseURL(deviceURL);
    // A failure leaves m_loaded false, so a later call tries again.
    if (!parseSCPDWithURL(SCPDURL(), error))
        return false;
    if (!eventsURL().isEmpty()) {
        // shared_from_this() needs the service to be owned by a shared_ptr already, as
        // serviceWithType() makes it.
        auto self = std::static_pointer_cast<UPNPService>(shared_from_this());
        const QString sid = UPNPManager::sharedManager()->upnpEvents()->Subscribe(self);
        // Taken after Subscribe(), which is handed this object, because GetUPnPEventURL() locks
        // m_mutex too. An empty UUID does not fail the load; the service just gains no event
        // support.
        std::lock_guard lock(m_mutex);
        m_subscriptionUUID = sid;
        if (!sid.isEmpty())
            m_supportsEvents = true;
    }
    std::lock_guard lock(m_mutex);
    m_loaded = true;
    return true;
}

bool UPNPService::parseSCPDWithURL(const QUrl& url, std::optional<platform::Error>* error) {
    // This parser only fetches the bytes; parseSCPDData() parses them with its own path table.
    auto parser = UPNPParser::parserWithURL(url, error);
    return parser && parseSCPDData(parser->data(), error, url);
}

bool UPNPService::parseSCPDData(const QByteArray& data, std::optional<platform::Error>* error, const QUrl& url) {
    UPNPParser::PathTable table;
    // With scpd skipped, actionList and serviceStateTable become top-level objects, which the loop
    // below relies on. With argumentList skipped, the arguments become direct children of their
    // action.
    for (const QString& path : {u"scpd"_s, u"scpd.specVersion"_s, u"scpd.specVersion.major"_s,
                                u"scpd.specVersion.minor"_s, u"scpd.actionList.action.argumentList"_s})
        table.insert(path, UPNPParser::Skip{});
    table.insert(u"scpd.actionList.action"_s, UPNPMakeFactory<UPNPAction>());
    table.insert(u"scpd.actionList.action.argumentList.argument"_s, UPNPMakeFactory<UPNPArgument>());
    table.insert(u"scpd.serviceStateTable.stateVariable"_s, UPNPMakeFactory<UPNPStateVariable>());
    UPNPParser parser(data, table);
    parser.setURL(url);
    if (!parser.parse(error))
        return false;
    QList<UPNPActionPtr> actions;
    QList<UPNPStateVariablePtr> variables;
    bool sawActions = false;
    bool sawVariables = false;
    for (const auto& object : parser.objects()) {
        const auto children = object->children();
        if (object->nodeName() == u"actionList"_s) {
            sawActions = true;
            // If the section occurs twice, the last one counts.
            actions.clear();
            if (children)
                for (const auto& child : *children)
                    if (auto action = std::dynamic_pointer_cast<UPNPAction>(child))
                        actions.append(action);
        } else if (object->nodeName() == u"serviceStateTable"_s) {
            sawVariables = true;
            variables.clear();
            if (children)
                for (const auto& child : *children)
                    if (auto variable = std::dynamic_pointer_cast<UPNPStateVariable>(child))
                        variables.append(variable);
        }
    }
    // Both lists are replaced under one lock and only after a successful parse. A section absent
    // from the document leaves its former list in place.
    std::lock_guard lock(m_mutex);
    if (sawActions)
        m_actions = actions;
    if (sawVariables)
        m_stateVariables = variables;
    return true;
}

// actions() returns a copy, so the search runs without the lock. The first action of that name
// wins.
UPNPActionPtr UPNPService::actionWithName(const QString& name) const {
    for (const auto& action : actions())
        if (action->name() == name)
            return action;
    return nullptr;
}

UPNPStateVariablePtr UPNPService::stateVariableWithName(const QString& name) const {
    for (const auto& variable : stateVariables())
        if (variable->name() == name)
            return variable;
    return nullptr;
}

// Follows the argument to its related state variable and applies that variable's restriction. An
// unknown action or argument, or an argument without a related variable, gives false.
bool UPNPService::argumentWithNameFromActionAllowsValue(const QString& argumentName, const QString& actionName,
                                                        const QString& value) const {
    const auto action = actionWithName(actionName);
    const auto argument = action ? action->argumentWithName(argumentName) : nullptr;
    if (!argument || argument->relatedStateVariable().isEmpty())
        return false;
    const auto variable = stateVariableWithName(argument->relatedStateVariable());
    switch (variable ? variable->kind() : 0) {
    case UPNPStateVariable::Unrestricted: return true;
    case UPNPStateVariable::AllowedValueList: return variable->allowedValues().value_or(QStringList()).contains(value);
    case UPNPStateVariable::AllowedValueRange: {
        const float v = value.trimmed().toFloat();
        // Both bounds are included: 10 passes in a range of 0 to 10.
        return variable->mininumValue() <= v && v <= variable->maximumValue();
    }
    default: return false;
    }
}

void UPNPService::addObserver(const std::shared_ptr<UPNPServiceObserver>& observer) {
    m_observers.add(observer);
}

void UPNPService::removeObserver(const std::shared_ptr<UPNPServiceObserver>& observer) {
    m_observers.remove(observer);
}

qsizetype UPNPService::indexOfObserver(const std::shared_ptr<UPNPServiceObserver>& observer) const {
    return m_observers.indexOf(observer);
}

bool UPNPService::isObserver(const std::shared_ptr<UPNPServiceObserver>& observer) const {
    return indexOfObserver(observer) >= 0;
}

std::vector<std::shared_ptr<UPNPServiceObserver>> UPNPService::currentObservers() {
    return m_observers.live();
}

bool UPNPService::hasReceivedEvents() const {
    std::lock_guard lock(m_mutex);
    return m_receivedEvents;
}

void UPNPService::UPnPEvent(const UPNPEventMap& events) {
    {
        // Set before the observers run, so one that asks hasReceivedEvents() gets true. The lock
        // is released first because observers may call the getters.
        std::lock_guard lock(m_mutex);
        m_receivedEvents = true;
    }
    for (const auto& observer : currentObservers())
        observer->UPnPEventEvents(*this, events);
}

// Takes a fresh subscription instead of extending the old one, whatever the timer values. If that
// fails, the UUID becomes empty and supportsEvents() turns false.
void UPNPService::SubscriptionTimerExpiresIn(int, int, double) {
    if (eventsURL().isEmpty())
        return;
    const QString old = subscriptionUUID();
    auto self = std::static_pointer_cast<UPNPService>(shared_from_this());
    auto events = UPNPManager::sharedManager()->upnpEvents();
    const QString sid = events->Subscribe(self);
    {
        std::lock_guard lock(m_mutex);
        m_subscriptionUUID = sid;
        m_supportsEvents = !sid.isEmpty();
    }
    if (!sid.isEmpty()) {
        // The old subscription is dropped only once the new UUID is stored, so the service is not
        // left without one in between.
        UPNPLogDebug(u"service re-subscribed for events - new UUID: %1, old UUID: %2"_s.arg(sid, old));
        if (!old.isEmpty())
            events->UnSubscribe(old);
    } else {
        UPNPLogError(u"could not re-subscribe for events with UUID %1"_s.arg(old));
    }
}
