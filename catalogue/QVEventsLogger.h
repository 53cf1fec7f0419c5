#pragma once
// Usage events (log-in, sign-up, content views, custom events), handed
// to an analytics sink that the application installs; with no sink they go nowhere.
// Safe on any thread: the sink is called on the caller's thread.

#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

class QVEventsSink {
public:
    virtual ~QVEventsSink() = default;
    virtual void logLogin(const QString& method, bool success, const QVariantMap& attributes) = 0;
    virtual void logSignUp(const QString& method, bool success, const QVariantMap& attributes) = 0;
    virtual void logCustomEvent(const QString& name, const QVariantMap& attributes) = 0;
    // A page or item the user looked at; a sink that does not count views ignores it.
    virtual void logContentView(const QString& name, const QString& type, const QString& identifier,
                                const QVariantMap& attributes) {
        Q_UNUSED(name);
        Q_UNUSED(type);
        Q_UNUSED(identifier);
        Q_UNUSED(attributes);
    }
};

class QVEventsLogger {
public:
    // Replaces the sink (null removes it).
    static void setSink(std::shared_ptr<QVEventsSink> sink);

    static void logLoginWithMethod(const QString& method, bool success, const QVariantMap& customAttributes = {});
    static void logSignUpWithMethod(const QString& method, bool success, const QVariantMap& customAttributes = {});
    static void logCustomEventWithName(const QString& name, const QVariantMap& customAttributes);
    static void logContentViewWithName(const QString& name, const QString& contentType, const QString& contentId,
                                       const QVariantMap& customAttributes = {});
};
