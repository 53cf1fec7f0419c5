/*
 * Forwards each usage event to the matching Tally class operation, with its arguments unchanged
 * and in the same order. The sink keeps no state of its own, so calls do not depend on one another
 * and need no set-up here.
 */
#include "app/QVTallyEventsSink.h"

#include "crashsdk/tally/Tally.h"

void QVTallyEventsSink::logLogin(const QString& method, bool success, const QVariantMap& attributes) {
    Tally::logLoginWithMethod(method, success, attributes);
}

void QVTallyEventsSink::logSignUp(const QString& method, bool success, const QVariantMap& attributes) {
    Tally::logSignUpWithMethod(method, success, attributes);
}

void QVTallyEventsSink::logCustomEvent(const QString& name, const QVariantMap& attributes) {
    Tally::logCustomEventWithName(name, attributes);
}

void QVTallyEventsSink::logContentView(const QString& name, const QString& type, const QString& identifier,
                                       const QVariantMap& attributes) {
    Tally::logContentViewWithName(name, type, identifier, attributes);
}
