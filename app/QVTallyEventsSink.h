#pragma once
// The application's usage events, sent to the crash kit's analytics (Tally): log-ins and
// sign-ups as predefined events, content views, and custom events. main() plugs one into
// QVEventsLogger at start-up. Any thread, as Tally's class operations.

#include "catalogue/QVEventsLogger.h"

class QVTallyEventsSink final : public QVEventsSink {
public:
    void logLogin(const QString& method, bool success, const QVariantMap& attributes) override;
    void logSignUp(const QString& method, bool success, const QVariantMap& attributes) override;
    void logCustomEvent(const QString& name, const QVariantMap& attributes) override;
    void logContentView(const QString& name, const QString& type, const QString& identifier,
                        const QVariantMap& attributes) override;
};
