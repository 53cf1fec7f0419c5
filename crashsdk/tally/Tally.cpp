/*
 * Routes usage events from static log calls to one analytics controller. A typed log call builds
 * its event on the caller's thread and hands it to logPredefinedEvent, which asks the shared
 * instance for the controller and drops the event when there is none. startWithBetaToken creates
 * that controller at most once per instance, so events logged before it are lost, not queued.
 * mutex_ guards started_ and analyticsController_, which starting writes and logging reads.
 */
#include "crashsdk/tally/Tally.h"

#include "crashsdk/Keel.h"
#include "crashsdk/base/KELKitRegistry.h"
#include "crashsdk/keel/KELApplication.h"
#include "crashsdk/tally/FLTAnalyticsController.h"
#include "crashsdk/tally/FLTApplicationNotifications.h"
#include "crashsdk/tally/FLTTallyPredefinedEvent.h"

#include <QStandardPaths>

using namespace Qt::StringLiterals;

// The function-local static makes concurrent first callers wait for one instance, which is
// registered before any of them gets it. registerKit must not come back here, because re-entering
// the initializer is undefined. The instance is never deleted, so log calls during process exit
// still find it.
Tally& Tally::sharedInstance() {
    static Tally* instance = [] {
        auto* made = new Tally;
        KELKitRegistry::registerKit(*made);
        return made;
    }();
    return *instance;
}

Tally::Tally() = default;
Tally::~Tally() = default;

QString Tally::kitClassName() const {
    return u"Tally"_s;
}

QString Tally::bundleIdentifier() const {
    return u"com.faultline.tally.mac"_s;
}

QString Tally::kitDisplayVersion() const {
    return u"1.2.0"_s;
}

std::optional<QString> Tally::kitBuildVersion() const {
    return u"7"_s;
}

// The result is true on both paths, so it does not tell whether analytics runs.
bool Tally::initializeIfNeeded() {
    // The crash kit starts analytics itself, with its beta token.
    if (KELKit* faultline = KELKitRegistry::kitNamed(u"Faultline"_s)) {
        faultline->initializeIfNeeded();
        return true;
    }
    startWithBetaToken(std::nullopt);
    return true;
}

// Only builds the text and creates nothing on disk. The generic cache directory is shared between
// applications, so the escaped bundle identifier is what keeps their files apart.
QString Tally::analyticsRootDirectory() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + u"/com.faultline.data/"_s +
           KELApplicationGetEscapedBundleIdentifier() + u"/analytics"_s;
}

void Tally::startWithBetaToken(const std::optional<QString>& betaToken) {
    // Held until the controller is stored and the notifications are installed. std::mutex is not
    // recursive, so nothing called from here may ask this instance for analyticsController() on
    // the same thread.
    std::lock_guard lock(mutex_);
    if (started_)
        return;
    // Set before the support check, so an unsupported first attempt also uses up the one start.
    started_ = true;
    if (!FLTAnalyticsController::supported())
        return;
    // The files are prepared on the controller's maintenance queue: the start (on the main
    // thread, within Keel::with) does not wait for the disk. The launch's own events are
    // the first the new session gets.
    analyticsController_ = FLTAnalyticsController::createStartingInBackground(
        Keel::sharedSDK().executionIdentifier(), analyticsRootDirectory(), betaToken, {},
        [](FLTAnalyticsController& controller) {
            // Logged through the reference passed in, because analyticsController_ may not be
            // assigned yet when this runs.
            controller.logAppInstalled();
            controller.logAppLaunched();
        });
    FLTApplicationNotifications::install();
}

// Returns a shared pointer, so the controller stays alive after the lock is released for as long
// as the caller holds it. startFailed() is asked on every call because the start goes on in the
// background.
std::shared_ptr<FLTAnalyticsController> Tally::analyticsController() const {
    std::lock_guard lock(mutex_);
    // A start that opened no fragment leaves no controller, as before it ran.
    return analyticsController_ && !analyticsController_->startFailed() ? analyticsController_ : nullptr;
}

void Tally::logPredefinedEvent(const FLTTallyPredefinedEvent& event) {
    if (const auto controller = sharedInstance().analyticsController())
        controller->logPredefinedEvent(event);
}

void Tally::logCustomEventWithName(const QString& name, const QVariantMap& customAttributes) {
    // Looked up first, so no event is built from the attributes when analytics is off.
    const auto controller = sharedInstance().analyticsController();
    if (!controller)
        return;
    if (const auto event = FLTTallyCustomEvent::create(name, customAttributes))
        controller->logCustomEvent(*event);
}

void Tally::logPreviousSessionCrashedOnDate(const std::optional<QDateTime>& date) {
    if (const auto controller = sharedInstance().analyticsController())
        controller->logPreviousSessionCrashedOnDate(date);
}

void Tally::logSignUpWithMethod(const QString& method, const QVariant& success, const QVariantMap& customAttributes) {
    logPredefinedEvent(FLTTallySignUpEvent(method, success, customAttributes));
}

void Tally::logLoginWithMethod(const QString& method, const QVariant& success, const QVariantMap& customAttributes) {
    logPredefinedEvent(FLTTallyLoginEvent(method, success, customAttributes));
}

void Tally::logInviteWithMethod(const QString& method, const QVariantMap& customAttributes) {
    logPredefinedEvent(FLTTallyInviteEvent(method, customAttributes));
}

void Tally::logShareWithMethod(const QString& method, const QString& contentName, const QString& contentType,
                               const QString& contentId, const QVariantMap& customAttributes) {
    logPredefinedEvent(FLTTallyShareEvent(method, contentName, contentType, contentId, customAttributes));
}

void Tally::logPurchaseWithPrice(const QVariant& price, const QString& currency, const QVariant& success,
                                 const QString& itemName, const QString& itemType, const QString& itemId,
                                 const QVariantMap& customAttributes) {
    // Type and identifier change places here. Both are QString, so the compiler would accept the
    // wrong order.
    logPredefinedEvent(FLTTallyPurchaseEvent(price, currency, success, itemName, itemId, itemType, customAttributes));
}

void Tally::logAddToCartWithPrice(const QVariant& price, const QString& currency, const QString& itemName,
                                  const QString& itemType, const QString& itemId, const QVariantMap& customAttributes) {
    logPredefinedEvent(FLTTallyAddToCartEvent(price, currency, itemName, itemType, itemId, customAttributes));
}

void Tally::logStartCheckoutWithPrice(const QVariant& price, const QString& currency, const QVariant& itemCount,
                                      const QVariantMap& customAttributes) {
    logPredefinedEvent(FLTTallyStartCheckoutEvent(price, currency, itemCount, customAttributes));
}

void Tally::logLevelStart(const QString& levelName, const QVariantMap& customAttributes) {
    logPredefinedEvent(FLTTallyLevelStartEvent(levelName, customAttributes));
}

// An invalid score or success costs only that attribute, not the event.
void Tally::logLevelEnd(const QString& levelName, const QVariant& score, const QVariant& success,
                        const QVariantMap& customAttributes) {
    logPredefinedEvent(FLTTallyLevelEndEvent(levelName, score, success, customAttributes));
}

void Tally::logRating(const QVariant& rating, const QString& contentName, const QString& contentType,
                      const QString& contentId, const QVariantMap& customAttributes) {
    logPredefinedEvent(FLTTallyRateEvent(rating, contentName, contentType, contentId, customAttributes));
}

void Tally::logContentViewWithName(const QString& contentName, const QString& contentType, const QString& contentId,
                                   const QVariantMap& customAttributes) {
    logPredefinedEvent(FLTTallyContentViewEvent(contentName, contentType, contentId, customAttributes));
}

void Tally::logSearchWithQuery(const QString& query, const QVariantMap& customAttributes) {
    logPredefinedEvent(FLTTallySearchEvent(query, customAttributes));
}
