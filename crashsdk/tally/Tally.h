#pragma once
// The analytics kit: the application logs usage events through its class operations
// (twelve predefined kinds and free-form custom events). The kit bootstrap starts it
// through the crash kit; before that, and when analytics is unsupported, every log call
// does nothing. Events are validated on the caller's thread and written by the analytics
// controller's queues; no call waits for the network.
//
// Thread rules: every operation may be called from any thread. start runs once per
// instance. The application-state notifications are taken from the Qt application on the
// main thread once analytics has started.

#include "crashsdk/CrashSDKExport.h"
#include "crashsdk/KELKit.h"

#include <QDateTime>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <memory>
#include <mutex>
#include <optional>

class FLTAnalyticsController;
class FLTTallyPredefinedEvent;

class CRASHSDK_EXPORT Tally final : public KELKit {
public:
    // The one instance; made (and registered as a kit) on first use.
    static Tally& sharedInstance();
    // An instance of its own (tests); the shared one is made by sharedInstance().
    Tally();
    ~Tally() override;

    [[nodiscard]] QString kitClassName() const override;            // "Tally"
    [[nodiscard]] QString bundleIdentifier() const override;        // "com.faultline.tally.mac"
    [[nodiscard]] QString kitDisplayVersion() const override;       // "1.2.0"
    [[nodiscard]] std::optional<QString> kitBuildVersion() const override; // "7"
    // Starts through the crash kit when it is present, else with no beta token.
    bool initializeIfNeeded() override;

    // Once per instance; later calls, whatever their token, do nothing.
    void startWithBetaToken(const std::optional<QString>& betaToken);
    [[nodiscard]] std::shared_ptr<FLTAnalyticsController> analyticsController() const;
    // Caches/com.faultline.data/<escaped bundle identifier>/analytics
    [[nodiscard]] static QString analyticsRootDirectory();

    static void logPredefinedEvent(const FLTTallyPredefinedEvent& event);
    // A null name makes no event.
    static void logCustomEventWithName(const QString& name, const QVariantMap& customAttributes = {});
    static void logPreviousSessionCrashedOnDate(const std::optional<QDateTime>& date);

    // `success`, `score`, `rating` and `itemCount` are numbers (an invalid QVariant is nil);
    // prices are decimal numbers, as text ("9.99") or numbers.
    static void logSignUpWithMethod(const QString& method, const QVariant& success, const QVariantMap& customAttributes = {});
    static void logLoginWithMethod(const QString& method, const QVariant& success, const QVariantMap& customAttributes = {});
    static void logInviteWithMethod(const QString& method, const QVariantMap& customAttributes = {});
    static void logShareWithMethod(const QString& method, const QString& contentName, const QString& contentType,
                                   const QString& contentId, const QVariantMap& customAttributes = {});
    static void logPurchaseWithPrice(const QVariant& price, const QString& currency, const QVariant& success,
                                     const QString& itemName, const QString& itemType, const QString& itemId,
                                     const QVariantMap& customAttributes = {});
    static void logAddToCartWithPrice(const QVariant& price, const QString& currency, const QString& itemName,
                                      const QString& itemType, const QString& itemId,
                                      const QVariantMap& customAttributes = {});
    static void logStartCheckoutWithPrice(const QVariant& price, const QString& currency, const QVariant& itemCount,
                                          const QVariantMap& customAttributes = {});
    static void logLevelStart(const QString& levelName, const QVariantMap& customAttributes = {});
    static void logLevelEnd(const QString& levelName, const QVariant& score, const QVariant& success,
                            const QVariantMap& customAttributes = {});
    static void logRating(const QVariant& rating, const QString& contentName, const QString& contentType,
                          const QString& contentId, const QVariantMap& customAttributes = {});
    static void logContentViewWithName(const QString& contentName, const QString& contentType, const QString& contentId,
                                       const QVariantMap& customAttributes = {});
    static void logSearchWithQuery(const QString& query, const QVariantMap& customAttributes = {});

private:
    mutable std::mutex mutex_;
    bool started_ = false;
    std::shared_ptr<FLTAnalyticsController> analyticsController_;
};
