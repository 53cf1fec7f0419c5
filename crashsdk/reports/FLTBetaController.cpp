/*
 * Asks the service for a newer test build and keeps the answer. After start(), each settings
 * notification leads through checkForUpdate to the serial queue, where the suspension and
 * in-flight flags are tested, and on to the network client. The answer returns to that queue,
 * which lowers the in-flight flag, starts the suspension and decodes the body; a decoded update is
 * then stored on the main queue. The observer, network and timer callbacks hold weak pointers, so
 * they do not keep the controller alive.
 */
#include "crashsdk/reports/FLTBetaController.h"

#include "crashsdk/base/KELLog.h"
#include "crashsdk/base/KELNotificationCenter.h"
#include "crashsdk/keel/KELApplication.h"
#include "crashsdk/keel/KELSettingsOnboardingManager.h"
#include "crashsdk/Keel.h"
#include "crashsdk/network/KELURLBuilder.h"
#include "crashsdk/reports/FLTApplication.h"
#include "crashsdk/reports/FLTServiceRequest.h"

using namespace Qt::StringLiterals;

namespace {

// The main queue is not owned here, so the shared pointer gets a deleter that does nothing.
std::shared_ptr<kel::Executor> mainExecutor() {
    return std::shared_ptr<kel::Executor>(&kel::mainQueue(), [](kel::Executor*) {});
}

} // namespace

bool FLTBetaController::isBetaSupported() {
    return !FLTApplicationIsExtension() && KELApplicationGetInstallationSource() == 3;
}

std::shared_ptr<FLTBetaController> FLTBetaController::create(std::weak_ptr<FLTBetaControllerDelegate> delegate,
                                                             TokenSource tokenSource) {
    // The constructor is private, which rules out make_shared. The object must still be owned by a
    // shared pointer, since its callbacks are built with weak_from_this and shared_from_this.
    return std::shared_ptr<FLTBetaController>(new FLTBetaController(std::move(delegate), std::move(tokenSource)));
}

FLTBetaController::FLTBetaController(std::weak_ptr<FLTBetaControllerDelegate> delegate, TokenSource tokenSource)
    : delegate_(std::move(delegate)),
      queue_(kel::DispatchQueue::create(u"com.faultline.mac.beta"_s)),
      tokenSource_(std::move(tokenSource)) {
    // Answers are small; a larger body is refused rather than held in memory.
    FLTURLSessionConfiguration configuration = FLTURLSessionConfiguration::defaultSessionConfiguration();
    configuration.maximumBodySize = FLTBetaUpdate::maximumAnswerSize;
    networkClient_ = KELNetworkClient::create(nullptr, KELSDKPinnedCertificates(), configuration);
    // The controller stays usable without a client: loadUpdateWithCompletionBlock then returns
    // without sending.
    if (!networkClient_)
        KELLog::debug(u"[Crahlytics:Beta] Failed to configure networking"_s);
}

FLTBetaController::~FLTBetaController() {
    if (observer_)
        KELNotificationCenter::defaultCenter().removeObserver(observer_);
    if (suspensionTimer_)
        kel::cancelAfter(suspensionTimer_);
    if (networkClient_)
        networkClient_->invalidateAndCancel();
}

std::optional<QString> FLTBetaController::betaToken() {
    // The source is asked once, and a missing token is remembered just like a found one.
    std::call_once(tokenOnce_, [this] { betaToken_ = tokenSource_ ? tokenSource_() : std::nullopt; });
    return betaToken_;
}

bool FLTBetaController::start() {
    if (!betaToken())
        return false;
    std::weak_ptr<FLTBetaController> weak = weak_from_this();
    observer_ = KELNotificationCenter::defaultCenter().addObserver(KELSettingsAvailableNotification, [weak](const QString&) {
        if (const auto self = weak.lock())
            self->checkForUpdate();
    });
    return true;
}

FLTSettings FLTBetaController::settings() {
    const auto delegate = delegate_.lock();
    return delegate ? delegate->settingsForBetaController(*this) : FLTSettings();
}

QString FLTBetaController::APIKey() {
    const auto delegate = delegate_.lock();
    return delegate ? delegate->APIKeyForBetaController(*this) : QString();
}

std::optional<FLTBetaUpdate> FLTBetaController::activeUpdate() const {
    std::lock_guard lock(mutex_);
    return activeUpdate_;
}

bool FLTBetaController::shouldGetUpdates() const {
    return isBetaSupported() && !checksSuspended_.load();
}

void FLTBetaController::checkForUpdate() {
    std::weak_ptr<FLTBetaController> weak = weak_from_this();
    maybeGetUpdate([weak](const std::optional<FLTBetaUpdate>& update, const KELOptionalError&) {
        if (const auto self = weak.lock())
            self->didGetUpdate(update);
    });
}

QUrl FLTBetaController::betaUpdateURL() {
    KELURLBuilder builder =
        FLTServiceRequest::applicationURLBuilder(settings().betaEndpoint(), u"/spi/v2/platforms/"_s,
                                                 KELApplicationGetEscapedBundleIdentifier(), u"/beta_update_check"_s);
    builder.appendValueForQueryParam(KELApplicationGetBundleVersion(), u"build_version"_s);
    builder.appendValueForQueryParam(KELApplicationGetShortVersion(), u"display_version"_s);
    builder.appendValueForQueryParam(Keel::sharedSDK().instanceIdentifier(), u"instance"_s);
    builder.appendValueForQueryParam(KELApplicationGetInstallationSource(), u"source"_s);
    return builder.URL();
}

KELURLRequest FLTBetaController::updateRequest() {
    const QUrl url = betaUpdateURL();
    KELLog::debug(u"[Faultline:Beta] Beta Update-Check url string: '%1'"_s.arg(url.toString()));
    KELURLRequest request = FLTServiceRequest::requestWithURL(url, 10.0, APIKey(), "GET");
    request.setValue("X-Faultline-Beta-Token", FLTServiceRequest::headerValue(betaToken().value_or(QString())));
    return request;
}

void FLTBetaController::maybeGetUpdate(UpdateCompletion completion) {
    // The conditions are tested when the block runs, not when the check is asked for, and a
    // refused check drops the completion without calling it. The strong pointer keeps the
    // controller alive until then.
    queue_->async([self = shared_from_this(), completion = std::move(completion)] {
        if (!self->shouldGetUpdates() || self->retrying_.load())
            return;
        KELLog::debug(u"[Faultline:Beta] Loading beta update"_s);
        self->loadUpdateWithCompletionBlock(completion);
    });
}

void FLTBetaController::loadUpdateWithCompletionBlock(UpdateCompletion completion) {
    // The client is tested first so that the flag is not raised without a request whose answer
    // would lower it again. The exchange makes the claim atomic: of two callers, one sees false
    // and goes on.
    if (!networkClient_ || retrying_.exchange(true))
        return;
    std::weak_ptr<FLTBetaController> weak = weak_from_this();
    networkClient_->startDataTaskWithRequest(
        updateRequest(), KELNetworkClient::defaultRetryLimit,
        [weak, completion](const KELNetworkPayload& payload, const KELURLResponse&, const KELOptionalError& error) {
            const auto self = weak.lock();
            if (!self)
                return;
            self->queue_->async([self, completion, data = payload.data, error] {
                // A failed check clears the flag too, so that the next settings download
                // may check again.
                self->retrying_ = false;
                // On failure the completion is not called and checks are not suspended.
                if (error || data.isEmpty()) {
                    KELLog::debug(u"[Faultline:Beta] Failed to load update '%1'"_s.arg(
                        error ? error->localizedDescription() : u"empty answer"_s));
                    return;
                }
                KELLog::debug(u"[Faultline:Beta] Beta update loaded"_s);
                // Suspension starts before decoding, so an answer that cannot be decoded also
                // holds off further checks. The in-flight flag is already down by now, but no
                // check slips in between, because maybeGetUpdate tests both flags on this same
                // serial queue.
                self->temporarilySuspendChecks();
                KELOptionalError decodeError;
                const std::optional<FLTBetaUpdate> update = FLTBetaUpdate::updateWithData(data, &decodeError);
                completion(update, decodeError);
            });
        });
}

// Without an update, the one kept earlier stays in place.
void FLTBetaController::didGetUpdate(const std::optional<FLTBetaUpdate>& update) {
    if (!update) {
        KELLog::debug(u"[Faultline:Beta] Beta update url is invalid"_s);
        return;
    }
    // No install prompt is shown on this platform: the update is only kept.
    kel::mainQueue().async([self = shared_from_this(), update] {
        // activeUpdate() may be called from another thread, so writing on the main queue alone
        // would not protect the value.
        std::lock_guard lock(self->mutex_);
        self->activeUpdate_ = update;
    });
}

void FLTBetaController::temporarilySuspendChecks() {
    // Set here at once, so that a settings download right after the answer sends nothing.
    checksSuspended_ = true;
    const double seconds = settings().betaSuspendDuration();
    std::weak_ptr<FLTBetaController> weak = weak_from_this();
    kel::mainQueue().async([weak, seconds] {
        const auto self = weak.lock();
        if (!self)
            return;
        // An older timer left running would end this new suspension early.
        if (self->suspensionTimer_)
            kel::cancelAfter(self->suspensionTimer_);
        // A duration of 1.5 seconds becomes 1500000000 nanoseconds. The timer is given the main
        // queue, so allowChecks clears suspensionTimer_ on the same queue that sets it.
        self->suspensionTimer_ =
            kel::after(std::chrono::nanoseconds(qint64(seconds * 1e9)), mainExecutor(), [weak] {
                if (const auto strong = weak.lock())
                    strong->allowChecks();
            });
    });
}

// Sends no check itself; that waits for the next call of checkForUpdate. The id goes back to zero
// so that a timer that has already fired is not cancelled later.
void FLTBetaController::allowChecks() {
    checksSuspended_ = false;
    suspensionTimer_ = 0;
}
