/*
 * Forwards each event to the one installed sink, shared by the whole process behind a mutex. Every
 * log call takes its own reference to the sink and drops the event if there is none.
 */
#include "catalogue/QVEventsLogger.h"

#include <mutex>

namespace {

std::mutex sinkMutex;
std::shared_ptr<QVEventsSink> currentSink;

// Returns a copy, so the lock is already released when the sink runs. A slow sink does not block
// other threads here, and one replaced during a call stays alive until that call returns.
std::shared_ptr<QVEventsSink> sink() {
    std::lock_guard lock(sinkMutex);
    return currentSink;
}

} // namespace

void QVEventsLogger::setSink(std::shared_ptr<QVEventsSink> sink) {
    std::lock_guard lock(sinkMutex);
    currentSink = std::move(sink);
}

void QVEventsLogger::logLoginWithMethod(const QString& method, bool success, const QVariantMap& customAttributes) {
    if (const auto target = sink())
        target->logLogin(method, success, customAttributes);
}

void QVEventsLogger::logSignUpWithMethod(const QString& method, bool success, const QVariantMap& customAttributes) {
    if (const auto target = sink())
        target->logSignUp(method, success, customAttributes);
}

void QVEventsLogger::logCustomEventWithName(const QString& name, const QVariantMap& customAttributes) {
    if (const auto target = sink())
        target->logCustomEvent(name, customAttributes);
}

void QVEventsLogger::logContentViewWithName(const QString& name, const QString& contentType, const QString& contentId,
                                            const QVariantMap& customAttributes) {
    if (const auto target = sink())
        target->logContentView(name, contentType, contentId, customAttributes);
}
