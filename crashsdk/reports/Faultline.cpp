/*
 * Puts the crash kit's public face on top of its parts: start() brings up the beta controller,
 * then crash reporting, then Tally, and hands each the beta token where there is one. The
 * controllers put their questions to Private, which asks the application's delegate first and
 * falls back to defaults or to Keel's key and settings. User data, errors and custom exceptions
 * bypass the controllers and go straight to the recording functions. Delegate, presenter and API
 * key should be in place before the start, since the start already uses them.
 */
#include "crashsdk/Faultline.h"

#include "crashsdk/Keel.h"
#include "crashsdk/base/KELKitRegistry.h"
#include "crashsdk/base/KELLog.h"
#include "crashsdk/capture/FLTException.h"
#include "crashsdk/capture/FLTHost.h"
#include "crashsdk/capture/FLTUserLogging.h"
#include "crashsdk/keel/KELApplication.h"
#include "crashsdk/network/FLTPropertyList.h"
#include "crashsdk/reports/FLTApplication.h"
#include "crashsdk/reports/FLTBetaController.h"
#include "crashsdk/reports/FLTCrashReportingController.h"
#include "crashsdk/reports/FLTFileManager.h"
#include "crashsdk/reports/FLTReport.h"
#include "crashsdk/reports/FLTWebView.h"
#include "crashsdk/tally/FLTApplicationNotifications.h"
#include "crashsdk/tally/Tally.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <mutex>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace {

// The test exception of throwException(): uncaught, it ends the process through the
// terminate handler, which records its type.
class FaultlineTestException : public std::runtime_error {
public:
    FaultlineTestException()
        : std::runtime_error("This is a test exception thrown by Faultline's throwException") {}
};

// Copies the report's facts into a plain struct. The four setters share one FLTReport through
// their captured pointer, so it lives as long as any copy of them does. The copied fields are a
// snapshot and do not follow later changes to the report.
FaultlineReportInfo reportInfo(const std::shared_ptr<FLTInternalReport>& internal) {
    const auto report = std::make_shared<FLTReport>(internal);
    FaultlineReportInfo info;
    info.identifier = report->identifier();
    info.isCrash = report->isCrash();
    info.dateCreated = report->dateCreated();
    info.bundleVersion = report->bundleVersion();
    info.bundleShortVersionString = report->bundleShortVersionString();
    info.setObjectValue = [report](const QVariant& value, const QString& key) { report->setObjectValue(value, key); };
    info.setUserIdentifier = [report](const QString& identifier) { report->setUserIdentifier(identifier); };
    info.setUserName = [report](const QString& name) { report->setUserName(name); };
    info.setUserEmail = [report](const QString& email) { report->setUserEmail(email); };
    return info;
}

} // namespace

FaultlineDelegate::~FaultlineDelegate() = default;

// Answers the controllers' questions for the kit: the application's delegate where it
// answers, the kit's defaults elsewhere.
struct Faultline::Private final : FLTCrashReportingControllerDelegate, FLTBetaControllerDelegate {
    explicit Private(Faultline& owner)
        : kit(owner) {}

    Faultline& kit;
    // Guards `delegate`. currentDelegate() copies the pointer out and releases the lock before
    // anyone calls the delegate, so a callback may itself read or set the delegate without
    // deadlock, and the object stays alive during the call.
    mutable std::mutex mutex;
    std::shared_ptr<FaultlineDelegate> delegate;
    std::shared_ptr<FLTAlertPresenter> presenter;
    std::shared_ptr<FLTCrashReportingController> controller;
    std::shared_ptr<FLTBetaController> betaController;

    std::shared_ptr<FaultlineDelegate> currentDelegate() const {
        std::lock_guard lock(mutex);
        return delegate;
    }
    bool delegateAnswers(FaultlineDelegate::Method method) const {
        const auto current = currentDelegate();
        return current && current->answers(method);
    }
    // Made anew for each question, so a controller sees the settings Keel holds at that moment.
    static FLTSettings freshSettings() { return FLTSettings(Keel::sharedSDK().settings()); }

    bool shouldInstallCrashCallback() override { return delegateAnswers(FaultlineDelegate::Method::DidDetectCrash); }
    // The crash may strike while this very thread holds the mutex, and then currentDelegate()
    // would never return. With no delegate that answered DidDetectCrash at the start, the pointer
    // is empty and nothing is called.
    void detectedCrash() override {
        // On the crashing thread: no lock, the delegate pointer was fixed at start.
        if (crashDelegate)
            crashDelegate->faultlineDidDetectCrash(kit);
    }
    bool reportingControllerCanUseBackgroundSessions(FLTCrashReportingController&) override {
        const auto current = currentDelegate();
        if (current && current->answers(FaultlineDelegate::Method::CanUseBackgroundSessions))
            return current->faultlineCanUseBackgroundSessions(kit);
        // Without an answer from the delegate, background sessions are allowed except inside an
        // application extension.
        return !FLTApplicationIsExtension();
    }
    bool reportingControllerMustInformDelegateOfReports(FLTCrashReportingController&) override {
        return delegateAnswers(FaultlineDelegate::Method::DidDetectReport);
    }
    // With no delegate interested in reports, the completion runs at once with true. Otherwise it
    // is moved to the delegate, and nothing here calls it any more: the delegate has to.
    void reportingControllerDidDetectReportForLastExecution(FLTCrashReportingController& controller,
                                                            const std::shared_ptr<FLTInternalReport>& report,
                                                            std::function<void(bool)> completion) override {
        if (!reportingControllerMustInformDelegateOfReports(controller)) {
            completion(true);
            return;
        }
        currentDelegate()->faultlineDidDetectReportForLastExecution(reportInfo(report), std::move(completion));
    }
    void reportingControllerInternalDidDetectReportForLastExecution(FLTCrashReportingController&,
                                                                    const std::shared_ptr<FLTInternalReport>& report) override {
        const FLTReport wrapped(report);
        if (!wrapped.isCrash())
            return;
        const std::optional<QDateTime> date = wrapped.dateCreated();
        // The date is read first and captured by value, because `wrapped` is gone when the main
        // queue gets to the block. It may be empty and is passed on as such.
        kel::mainQueue().async([date] { Tally::logPreviousSessionCrashedOnDate(date); });
    }
    // False unless the delegate both answers the question and says yes.
    bool reportingControllerEnsureDeliveryOfUnixSignal(FLTCrashReportingController&, int signal) override {
        const auto current = currentDelegate();
        return current && current->answers(FaultlineDelegate::Method::EnsureDeliveryOfUnixSignal) &&
               current->faultlineEnsureDeliveryOfUnixSignal(kit, signal);
    }
    QString APIKeyForCrashReportingController(FLTCrashReportingController&) override { return kit.APIKey(); }
    QString installIDForCrashReportingController(FLTCrashReportingController&) override { return kit.installID(); }
    bool isFirstInstallForCrashReportingController(FLTCrashReportingController&) override { return kit.isFirstInstall(); }
    FLTSettings settingsForCrashReportingController(FLTCrashReportingController&) override { return freshSettings(); }
    QString APIKeyForBetaController(FLTBetaController&) override { return kit.APIKey(); }
    FLTSettings settingsForBetaController(FLTBetaController&) override { return freshSettings(); }

    std::shared_ptr<FaultlineDelegate> crashDelegate; // fixed at start, read at a crash
};

// The kit is made and registered once, on first use, even when several threads arrive together. It
// is never deleted, so references to it, such as the one in Private, hold until the process ends.
// registerKit() must not call back into sharedInstance(), since that would re-enter the running
// initialisation.
Faultline& Faultline::sharedInstance() {
    static Faultline* instance = [] {
        auto* made = new Faultline;
        KELKitRegistry::registerKit(*made);
        return made;
    }();
    return *instance;
}

// Private is held by a shared pointer because start() also gives it to both controllers as their
// delegate.
Faultline::Faultline()
    : d(std::make_shared<Private>(*this)) {}

Faultline::~Faultline() = default;

QString Faultline::kitClassName() const {
    return u"Faultline"_s;
}

QString Faultline::bundleIdentifier() const {
    return u"com.faultline.mac"_s;
}

QString Faultline::kitDisplayVersion() const {
    return u"3.7.0"_s;
}

std::optional<QString> Faultline::kitBuildVersion() const {
    return u"102"_s;
}

// True even when a controller did not come up; start() tells of that only in the log.
bool Faultline::initializeIfNeeded() {
    start();
    return true;
}

void Faultline::start() {
    // The exchange lets exactly one caller through. A second caller returns at once, without
    // waiting for the first to finish.
    if (started_.exchange(true))
        return;
    // Taken before any other work, so that the profile handed to the crash controller covers the
    // whole start.
    const FLTProfileMark mark = FLTProfilingStart();
    KELLog::log(u"[Faultline] Version %1 (%2)"_s.arg(kitDisplayVersion(), *kitBuildVersion()));
    if (KELLog::isDebug()) // the host facts are read from files: only when the line is written
        KELLog::debug(u"[Faultline] Running on %1, %2 (%3)"_s.arg(KELHostGetModel(), KELHostGetOSDisplayVersion(),
                                                                 KELHostGetOSBuildVersion()));
    // Application state, as the crash kit's keys follow it; and quitting waits for report
    // preparation that is under way.
    FLTApplicationNotifications::install();
    // Needs the application object to exist already; without one the start goes on, but quitting
    // does not wait. The wait is limited to five seconds.
    if (QCoreApplication* application = QCoreApplication::instance())
        QObject::connect(application, &QCoreApplication::aboutToQuit, application,
                         [] { FLTApplicationWaitForActivities(std::chrono::seconds(5)); });
    // Fixed before the crash controller exists, so the pointer is ready by the time a crash can be
    // reported through it. A delegate set later does not change it.
    d->crashDelegate = d->delegateAnswers(FaultlineDelegate::Method::DidDetectCrash) ? d->currentDelegate() : nullptr;
    const auto fileManager = std::make_shared<FLTFileManager>();
    std::optional<QString> betaToken;
    if (FLTBetaController::isBetaSupported()) {
        d->betaController = FLTBetaController::create(d);
        if (!d->betaController->start())
            KELLog::log(u"[Faultline] Beta could not be initialized"_s);
        // Read before the crash controller starts, because that start takes the token as an
        // argument. Where beta is not supported, the token stays empty.
        betaToken = d->betaController->betaToken();
    }
    d->controller = FLTCrashReportingController::create(fileManager, d);
    // Handed over before the start, so that a prompt raised during it already has its presenter.
    d->controller->setAlertPresenter(d->presenter);
    if (!d->controller->startWithProfilingMark(mark, betaToken))
        KELLog::log(u"[Faultline] Crash reporting could not be initialized"_s);
    // Tally is started only when it is registered as a kit, and it gets the same token as crash
    // reporting.
    if (KELKitRegistry::kitNamed(u"Tally"_s))
        Tally::sharedInstance().startWithBetaToken(betaToken);
}

// The order matters: Keel::with() comes last, because starting the kit fixes the crash delegate
// and the controllers ask for the API key. A null delegate leaves one set earlier in place.
Faultline& Faultline::startWithAPIKey(const QString& APIKey, std::shared_ptr<FaultlineDelegate> delegate) {
    Faultline& kit = sharedInstance();
    if (delegate)
        kit.setDelegate(std::move(delegate));
    Keel::sharedSDK().setAPIKey(APIKey);
    Keel::with({kit});
    return kit;
}

bool Faultline::debugMode() const {
    return Keel::sharedSDK().debug();
}

// The flag belongs to Keel and is set in either case. After the start it comes too late for the
// debug line about the host, hence the warning.
void Faultline::setDebugMode(bool debug) {
    Keel::sharedSDK().setDebug(debug);
    if (isFaultlineStarted())
        KELLog::log(u"[Faultline] Warning, consider enabling debug mode before starting Faultline"_s);
}

std::shared_ptr<FaultlineDelegate> Faultline::delegate() const {
    return d->currentDelegate();
}

// After the start the new delegate still gets the questions that are looked up when they arise,
// but not the crash callback, whose pointer was fixed in start().
void Faultline::setDelegate(std::shared_ptr<FaultlineDelegate> delegate) {
    if (isFaultlineStarted())
        KELLog::log(u"[Faultline] Warning, setting delegate after start. Make sure to set the Faultline delegate before "
                    "calling startWithAPIKey:.., or +[Keel with...] to avoid missing some delegate callbacks."_s);
    std::lock_guard lock(d->mutex);
    d->delegate = std::move(delegate);
}

void Faultline::setAlertPresenter(std::shared_ptr<FLTAlertPresenter> presenter) {
    d->presenter = presenter;
    // Before the start the stored pointer is enough, as start() passes it on. Afterwards the
    // change runs on the main queue, and the block's own copy of the controller pointer keeps the
    // controller alive until then.
    if (d->controller)
        kel::mainQueue().async([controller = d->controller, presenter] { controller->setAlertPresenter(presenter); });
}

QString Faultline::APIKey() const {
    return Keel::sharedSDK().APIKey();
}

bool Faultline::isFirstInstall() const {
    return Keel::sharedSDK().isFirstInstall();
}

QString Faultline::historicUserDefaultsPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + u"/com.faultline/FLTUserDefaults.plist"_s;
}

// An identifier in the historic property list wins over Keel's. A file that is absent or cannot be
// opened or parsed, and an entry that is missing, empty or not a string, all lead to Keel's
// identifier. At most 1 MiB is read, and the file is looked at on each call.
QString Faultline::installID() const {
    const QString path = historicUserDefaultsPath();
    QFile file(path);
    if (QFileInfo(path).isFile() && file.open(QIODevice::ReadOnly)) {
        const QVariant historic =
            FLTPropertyList::dictionaryFromXML(file.read(1024 * 1024)).value_or(QVariantMap()).value(u"com.faultline.iuuid"_s);
        if (historic.typeId() == QMetaType::QString && !historic.toString().isEmpty())
            return historic.toString();
    }
    return Keel::sharedSDK().installID();
}

// This setter and the four below write to the internal keys, under fixed names. They stay apart
// from the application's own keys, which setObjectValue() records through another function.
void Faultline::setUserIdentifier(const QString& identifier) {
    FLTUserLoggingRecordInternalKeyValue(u"com.faultline.user-id"_s, identifier);
}

void Faultline::setUserName(const QString& name) {
    FLTUserLoggingRecordInternalKeyValue(u"com.faultline.user-name"_s, name);
}

void Faultline::setUserEmail(const QString& email) {
    FLTUserLoggingRecordInternalKeyValue(u"com.faultline.user-email"_s, email);
}

void Faultline::setDevelopmentPlatformName(const QString& name) {
    FLTUserLoggingRecordInternalKeyValue(u"com.faultline.development-platform-name"_s, name);
}

void Faultline::setDevelopmentPlatformVersion(const QString& version) {
    FLTUserLoggingRecordInternalKeyValue(u"com.faultline.development-platform-version"_s, version);
}

std::optional<QString> Faultline::developmentPlatformName() const {
    KELLog::log(u"[Faultline] developmentPlatformName is write-only"_s);
    return std::nullopt;
}

std::optional<QString> Faultline::developmentPlatformVersion() const {
    KELLog::log(u"[Faultline] developmentPlatformVersion is write-only"_s);
    return std::nullopt;
}

void Faultline::setObjectValue(const QVariant& value, const QString& key) {
    FLTUserLoggingRecordUserKeyValue(key, value);
}

void Faultline::recordError(const QString& domain, qint64 code, const QVariantMap& userInfo,
                            const QVariantMap& additionalUserInfo) {
    // The two dictionaries are passed side by side and not merged here, so equal keys do not
    // overwrite each other at this point.
    FLTUserLoggingRecordError(KELError{domain, code, userInfo}, additionalUserInfo);
}

// Each symbol becomes one frame, in the given order, with no address to resolve. The UTF-8
// temporaries and the frame list end with this call, so the recorder must not keep the pointers it
// is given.
void Faultline::recordCustomExceptionName(const QString& name, const QString& reason, const QStringList& frameSymbols) {
    QList<FLTStackFrame> frames;
    for (const QString& symbol : frameSymbols)
        frames.append(FLTStackFrame::stackFrameWithSymbol(symbol));
    FLTExceptionRecord(FLTExceptionTypeCustom, name.toUtf8().constData(), reason.toUtf8().constData(), &frames, false);
}

// Dies on a trap instruction, so the crash arrives as a signal and not through the terminate
// handler that throwException() exercises.
void Faultline::crash() {
    __builtin_trap();
}

// Ends the process only if no caller catches it; any handler for std::exception further up would
// stop it.
void Faultline::throwException() {
    throw FaultlineTestException();
}

void Faultline::logEvent(const QString& name, const QVariantMap& attributes) {
    Tally::logCustomEventWithName(name, attributes);
}

void Faultline::monitorErrorsForWebViewConfiguration(const QString& configuration) {
    // The installer returns false in every case, so each call logs that the configuration cannot
    // be monitored.
    if (!FLTWebViewInstallErrorScript())
        KELLog::log(u"[Faultline] Unable to monitor %1"_s.arg(configuration));
}

void Faultline::didReceiveScriptMessage(const QVariant& body) {
    // Only a map body is recorded; anything else leaves just this log line.
    if (!FLTWebViewHandleScriptMessage(body))
        KELLog::log(u"[Faultline] Unable to record exception from WKWebView"_s);
}
