#pragma once
// What analytics takes from the kit's bootstrap: the identifiers, the API key and the
// current settings document. The shared Keel gives them in the application; tests give
// their own. Values are fixed at start; `settings` is asked each time settings arrive.
// Any thread.

#include <QString>
#include <QVariantMap>

#include <functional>
#include <optional>

struct FLTAnalyticsKeelFacts {
    QString APIKey;
    QString installID;
    bool isFirstInstall = false;
    QString executionIdentifier;
    QString instanceIdentifier;
    // The parsed settings document; nothing before any settings were ever saved.
    std::function<std::optional<QVariantMap>()> settings;

    static FLTAnalyticsKeelFacts fromSharedSDK();
};
