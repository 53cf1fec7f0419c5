/*
 * Moves crash reports of earlier runs from disk towards upload while it sets up the capture for
 * the present run. startWithProfilingMark lists the old reports, installs the capture and passes
 * each report to processExistingActiveReportPath, which sends it, drops it or waits for an answer.
 * Answers from the delegate or the prompt come back as work-queue operations that end in
 * prepareAndSubmitReport or in removal. Reports left in the later folders join from a start-up
 * task, and a failed upload is tried again after a delay. The cached settings and the first prompt
 * answer are shared by these routes.
 */
#include "crashsdk/reports/FLTCrashReportingController.h"

#include "crashsdk/Keel.h"
#include "crashsdk/base/KELLog.h"
#include "crashsdk/base/KELNotificationCenter.h"
#include "crashsdk/capture/FLTQueues.h"
#include "crashsdk/capture/FLTSDKLog.h"
#include "crashsdk/capture/FLTUserLogging.h"
#include "crashsdk/keel/KELApplication.h"
#include "crashsdk/reports/FLTApplication.h"
#include "crashsdk/reports/FLTFileManager.h"
#include "crashsdk/reports/FLTInternalReport.h"
#include "crashsdk/unwind/FLTUnwind.h"

#include <QFile>
#include <QFileInfo>

#include <csignal>

#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// The signals whose Mach exception a delegate may ask for, in the capture's order, with
// the exception mask each maps to.
struct SignalMask {
    int signal;
    uint32_t mask;
};
// Two pairs share a bit: SIGBUS with SIGSEGV (bit 1) and SIGABRT with SIGSYS (bit 10). Asking for
// either signal of a pair therefore gives the same mask; SIGABRT and SIGFPE together give 0x400 |
// 0x8 = 0x408.
constexpr SignalMask signalMasks[] = {
    {SIGABRT, 1u << 10}, {SIGBUS, 1u << 1}, {SIGFPE, 1u << 3}, {SIGILL, 1u << 2},
    {SIGSEGV, 1u << 1},  {SIGSYS, 1u << 10}, {SIGTRAP, 1u << 6},
};

const QString willBecomeActive = u"NSApplicationWillBecomeActiveNotification"_s;
const QString didResignActive = u"NSApplicationDidResignActiveNotification"_s;
// Both observers and recordInitialStateKey write under this one key, so a later value replaces an
// earlier one.
const QString inBackgroundKey = u"com.faultline.in-background"_s;

// A state notification has written the background-state key (its start value then stays out).
std::atomic<bool> stateKeyNoted{false};

// The controller the capture calls back at a crash; set once at start, never cleared.
std::atomic<FLTCrashReportingController*> crashCallbackTarget{nullptr};

// The capture takes a plain function pointer, which cannot carry an object, so the controller is
// found through the atomic. When that is null the crash passes without a callback.
void crashCallbackTrampoline() {
    if (FLTCrashReportingController* controller = crashCallbackTarget.load())
        controller->deliverCrashDelegateCallback();
}

// The texts are captured by value because the block outlives the call. Whether the context is
// ready is tested when the block runs, not when it is queued.
void recordInternalKeyOnLoggingQueue(const QString& key, const QString& value) {
    FLTLoggingQueue().async([key, value] {
        if (FLTContextIsInitialized())
            FLTUserLoggingWriteInternalKeyValue(key, value);
    });
}

// Fixed notation with six decimals, so 12.5 becomes "12.500000" and a large value gets no
// exponent.
QString millisecondsText(double milliseconds) {
    return QString::number(milliseconds, 'f', 6);
}

QByteArray utf8OrNull(const std::optional<QString>& text) {
    return text ? text->toUtf8() : QByteArray();
}

} // namespace

// Built in two steps: the network client needs a shared pointer to the controller as its delegate,
// and none exists while the constructor is still running. The constructor is private, so this is
// the way to get a complete object.
std::shared_ptr<FLTCrashReportingController> FLTCrashReportingController::create(
    std::shared_ptr<FLTFileManager> fileManager, std::weak_ptr<FLTCrashReportingControllerDelegate> delegate) {
    std::shared_ptr<FLTCrashReportingController> controller(
        new FLTCrashReportingController(std::move(fileManager), std::move(delegate)));
    controller->networkClient_ = FLTNetworkClient::create(controller->queue_, controller->fileManager_, controller);
    return controller;
}

FLTCrashReportingController::FLTCrashReportingController(std::shared_ptr<FLTFileManager> fileManager,
                                                         std::weak_ptr<FLTCrashReportingControllerDelegate> delegate)
    : fileManager_(std::move(fileManager)),
      delegate_(std::move(delegate)),
      queue_(kel::OperationQueue::create(u"com.faultline.mac.work-queue"_s, 1)) {}

FLTCrashReportingController::~FLTCrashReportingController() {
    FLTCrashReportingController* self = this;
    // Clears the target only if it still names this controller; one that started later and stored
    // itself stays in place. The exchange needs a variable it can overwrite, hence the copy of
    // this.
    crashCallbackTarget.compare_exchange_strong(self, nullptr);
    for (const quint64 token : {activeObserver_, inactiveObserver_}) {
        // Zero means that no observer was registered, as when start-up ended before the capture
        // was installed.
        if (token)
            KELNotificationCenter::defaultCenter().removeObserver(token);
    }
}

std::shared_ptr<FLTReportsController> FLTCrashReportingController::reportsController() {
    // Made on first use, since weak_from_this() gives nothing inside the constructor. The once
    // flag is needed because the main thread (an urgent report) and the work queue can both get
    // here first.
    std::call_once(reportsOnce_, [this] {
        reportsController_ = std::make_shared<FLTReportsController>(queue_, weak_from_this(), networkClient_, fileManager_);
    });
    return reportsController_;
}

// The delegate is asked once and its answer holds for the controller's lifetime. If the delegate
// is already gone at the first call, the default settings are the ones that stay.
FLTSettings FLTCrashReportingController::settings() {
    std::call_once(settingsOnce_, [this] {
        const auto strong = delegate();
        settings_ = strong ? strong->settingsForCrashReportingController(*this) : FLTSettings();
    });
    return *settings_;
}

void FLTCrashReportingController::setAlertPresenter(std::shared_ptr<FLTAlertPresenter> presenter) {
    presenter_ = std::move(presenter);
}

// Asks the delegate about each signal in turn and joins the bits of those it wants. Without a
// delegate the mask is 0.
uint32_t FLTCrashReportingController::machExceptionMask() {
    const auto strong = delegate();
    uint32_t mask = 0;
    for (const SignalMask& entry : signalMasks) {
        if (strong && strong->reportingControllerEnsureDeliveryOfUnixSignal(*this, entry.signal))
            mask |= entry.mask;
    }
    return mask;
}

QString FLTCrashReportingController::bundleIdentifier() {
    return KELApplicationGetEscapedBundleIdentifier();
}

bool FLTCrashReportingController::checkPreconditions() const {
    if (!bundleIdentifier().isEmpty())
        return true;
    KELLog::log(u"[Faultline] An application must have a valid bundle idenifier in its Info.plist"_s);
    return false;
}

bool FLTCrashReportingController::needsToPrompt() {
    const qint64 choice = promptChoice_.load();
    // DoNotSend is not handled here: the call still goes by the settings, and setupAndDisplayAlert
    // then finds the earlier refusal and drops the report without showing an alert.
    if (choice == Send || choice == AlwaysSend)
        return false;
    return settings().userPromptEnabled();
}

bool FLTCrashReportingController::delegateNeedsToBeInformedOfReports() {
    const auto strong = delegate();
    return strong && strong->reportingControllerMustInformDelegateOfReports(*this);
}

// An urgent report goes out during start-up, so this holds only when neither the user nor the
// delegate has to be consulted first.
bool FLTCrashReportingController::canProcessUrgentReports() {
    return settings().canProcessUrgentReports() && !needsToPrompt() && !delegateNeedsToBeInformedOfReports();
}

void FLTCrashReportingController::removeReport(const std::shared_ptr<FLTInternalReport>& report) {
    if (report)
        fileManager_->removeItemAtPath(report->path());
}

void FLTCrashReportingController::deliverCrashDelegateCallback() {
    // Called directly rather than through the work queue: with the other threads held, a queued
    // operation would not run before the process ends.
    if (const auto strong = delegate_.lock())
        strong->detectedCrash();
}

QString FLTCrashReportingController::launchFailureMarkerPath() const {
    return fileManager_->structurePath() + u"/launchmarker"_s;
}

QString FLTCrashReportingController::APIKeyForReportsController(FLTReportsController&) {
    const auto strong = delegate();
    return strong ? strong->APIKeyForCrashReportingController(*this) : QString();
}

bool FLTCrashReportingController::createLaunchMarker() {
    // Only the existence of the marker counts, so it stays empty, and truncating makes it harmless
    // to write it again over an old one.
    const int fd = ::open(QFile::encodeName(launchFailureMarkerPath()).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                          0644);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

// The order of steps matters: settings before any file work, the old marker and old reports read
// before this run adds its own, and the capture installed before earlier reports are handled. A
// false return can come from an early stop or from a missing report directory with the capture
// running.
bool FLTCrashReportingController::startWithProfilingMark(FLTProfileMark mark, const std::optional<QString>& betaToken) {
    if (!checkPreconditions())
        return false;
    if (!settings().crashReportingEnabled()) {
        KELLog::log(u"[Faultline:Crash] Reporting is disabled"_s);
        // Turning reporting off also discards what earlier runs left: those reports are deleted,
        // not kept for a launch with reporting on.
        fileManager_->removeContentsOfAllPaths();
        return false;
    }
    // The older layout goes first and at once: done beside the new tree, it could take
    // this run's directory with it.
    fileManager_->removeLegacyDirectories();
    if (!fileManager_->prepareActivePath())
        return false;
    // Must be read before setUpCurrentReport, which writes the marker in either case; read later,
    // the last launch would always seem to have failed.
    const bool lastLaunchFailed = QFileInfo::exists(launchFailureMarkerPath());
    if (lastLaunchFailed)
        KELLog::debug(u"[Faultline:Crash] Last launch failed"_s);
    else
        createLaunchMarker();
    // Listed before this run's directory is made, or the running report would be taken for one of
    // an earlier run.
    const QStringList earlierReports = fileManager_->activePathContents();
    // The folders of earlier reports are needed here only when there are some (an urgent
    // one is packaged on this thread); otherwise they are made off this thread.
    if (!earlierReports.isEmpty() && !prepareProcessingFolders())
        return false;
    // A failure here does not stop start-up: the capture is still installed and the earlier
    // reports are still handled. Only the return value tells the caller.
    const bool haveReport = setUpCurrentReport();
    startCrashReporter(mark, betaToken);
    // On this thread: an urgent report is sent before start-up goes on.
    processExistingReportPaths(earlierReports, lastLaunchFailed);
    // What needs no answer here goes to the kit's start-up queue in one task, so that the
    // caller (the main thread, in Keel::with) neither makes folders nor lists them for it.
    const QString startTime = millisecondsText(FLTProfileEndInterval(mark));
    // With earlier reports the folders were made above, and this keeps the task from making them
    // and clearing packages a second time, when an urgent package might already be in them.
    const bool foldersMade = !earlierReports.isEmpty();
    // The task holds a strong reference, so the controller lives at least until the task has run.
    kel::runAtStartUp([self = shared_from_this(), startTime, foldersMade] {
        recordInitialStateKey();
        // If the folders cannot be made, the rest of the task is dropped, including the handler
        // check and the start time. The state key is queued before this and is not affected.
        if (!foldersMade && !self->prepareProcessingFolders())
            return;
        self->scheduleHandlerCheck();
        self->handleExistingFilesInProcessing();
        self->handleExistingFilesInPrepared();
        recordInternalKeyOnLoggingQueue(u"com.faultline.kit-start-time"_s, startTime);
    });
    return haveReport;
}

bool FLTCrashReportingController::prepareProcessingFolders() {
    if (!fileManager_->prepareProcessingPaths())
        return false;
    // Runs before handleExistingFilesInPrepared lists the folder, so that an unfinished package
    // left by an earlier run is not taken for one ready to upload.
    fileManager_->removeUnfinishedPackages();
    return true;
}

bool FLTCrashReportingController::setUpCurrentReport() {
    createLaunchMarker();
    const QString identifier = Keel::sharedSDK().executionIdentifier();
    const std::optional<QString> path = fileManager_->setupNewPathForExecutionIdentifier(identifier);
    // When no directory could be made this stays null, and fillConfiguration then passes an empty
    // path and identifier.
    currentReport_ = path ? FLTInternalReport::reportWithPath(*path, identifier) : nullptr;
    if (!currentReport_)
        KELLog::log(u"[Faultline:Crash] Unable to setup a new report"_s);
    return currentReport_ != nullptr;
}

// The configuration holds bare pointers into the byte arrays of this object. Each array is
// therefore filled first and its pointer taken afterwards; changing an array later would leave the
// capture with a dangling pointer.
void FLTCrashReportingController::fillConfiguration(const std::optional<QString>& betaToken) {
    const auto strong = delegate();
    const FLTSettings current = settings();
    APIKey_ = strong ? strong->APIKeyForCrashReportingController(*this).toUtf8() : QByteArray();
    installIdentifier_ = strong ? strong->installIDForCrashReportingController(*this).toUtf8() : QByteArray();
    reportPath_ = currentReport_ ? QFile::encodeName(currentReport_->path()) : QByteArray();
    reportIdentifier_ = currentReport_ ? currentReport_->identifier().toUtf8() : QByteArray();
    betaToken_ = utf8OrNull(betaToken);
    configuration_ = FLTContextInitData{};
    configuration_.apiKey = APIKey_.constData();
    configuration_.urgentSubmission = nullptr;
    configuration_.firstInstall = strong && strong->isFirstInstallForCrashReportingController(*this);
    // The callback is installed only when a delegate asks for it. Null here also keeps
    // startCrashReporter from storing the crash target.
    configuration_.crashCallback = strong && strong->shouldInstallCrashCallback() ? crashCallbackTrampoline : nullptr;
    configuration_.reportPath = reportPath_.constData();
    configuration_.reportIdentifier = reportIdentifier_.constData();
    configuration_.installIdentifier = installIdentifier_.constData();
    // constData() gives a valid pointer even for a null array, so the optional has to decide: no
    // token gives null, while an empty token gives a pointer to an empty text.
    configuration_.betaToken = betaToken ? betaToken_.constData() : nullptr;
    configuration_.machExceptionMask = machExceptionMask();
    configuration_.errorReportingEnabled = current.errorReportingEnabled();
    configuration_.customExceptionsEnabled = current.customExceptionsEnabled();
    configuration_.maxCustomExceptions = current.maxCustomExceptions();
    configuration_.errorLogBufferSize = current.errorLogBufferSize();
    configuration_.logBufferSize = current.logBufferSize();
    configuration_.maxCustomKeys = current.maxCustomKeys();
}

void FLTCrashReportingController::startCrashReporter(FLTProfileMark mark, const std::optional<QString>& betaToken) {
    fillConfiguration(betaToken);
    // Stored before the capture receives the trampoline, so that a crash just after installation
    // already finds its controller.
    if (configuration_.crashCallback)
        crashCallbackTarget.store(this);
    // The capture walks stacks with the kit's own unwinder, which must be in place first.
    FLTUnwindRegister();
    FLTContextInitialize(&configuration_);
    setupStateNotifications();
    crashReportingSetupCompleted(mark);
}

void FLTCrashReportingController::scheduleHandlerCheck() {
    std::weak_ptr<FLTCrashReportingController> weak = weak_from_this();
    // The main queue is not owned here, so the deleter is empty; the default one would destroy the
    // queue when the last copy of the pointer goes.
    const std::shared_ptr<kel::Executor> main(&kel::mainQueue(), [](kel::Executor*) {});
    kel::after(std::chrono::seconds(2), main, [weak] {
        const auto self = weak.lock();
        // The warning applies when the settings ask for a prompt but the delegate does not claim
        // the reports. A controller that is gone after the two seconds is passed over.
        if (self && self->settings().userPromptEnabled() && !self->delegateNeedsToBeInformedOfReports())
            KELLog::log(u"[Faultline:Crash] WARNING: the user prompt feature is enabled. As of Faultline 3.0.0, "
                        "implementing a user prompt is the application's responsibility. See Faultline's notes about "
                        "-faultlineDidDetectReportForLastExecution:completionHandler:"_s);
    });
}

void FLTCrashReportingController::crashReportingSetupCompleted(FLTProfileMark mark) {
    // The check two seconds on is scheduled with the rest of the start-up, off this thread.
    // The first event-loop turn: the launch got this far, so the marker goes.
    const QString marker = launchFailureMarkerPath();
    // Captures the path and not the controller, so the marker goes even if the controller is
    // destroyed first. The block has to wait until the main thread is free, so a crash during the
    // rest of start-up still leaves the marker behind.
    kel::mainQueue().async([marker, mark] {
        QFile::remove(marker);
        recordInternalKeyOnLoggingQueue(u"com.faultline.first-run-loop-time"_s, millisecondsText(FLTProfileEndInterval(mark)));
    });
}

void FLTCrashReportingController::setupStateNotifications() {
    KELNotificationCenter& center = KELNotificationCenter::defaultCenter();
    activeObserver_ = center.addObserver(willBecomeActive, [](const QString&) {
        // The flag is raised before the value is recorded. In the other order the start value
        // could be let in after this one and overwrite it.
        stateKeyNoted.store(true);
        FLTUserLoggingRecordInternalKeyValue(inBackgroundKey, u"0"_s);
    });
    // The counterpart of the observer above: resigning writes "1", becoming active writes "0".
    inactiveObserver_ = center.addObserver(didResignActive, [](const QString&) {
        stateKeyNoted.store(true);
        FLTUserLoggingRecordInternalKeyValue(inBackgroundKey, u"1"_s);
    });
}

void FLTCrashReportingController::recordInitialStateKey() {
    // Queued from the start-up queue, so possibly after a notification's value: the value
    // at start goes in only when no notification has written one (both are decided on
    // the logging queue).
    FLTLoggingQueue().async([] {
        if (FLTContextIsInitialized() && !stateKeyNoted.load())
            FLTUserLoggingWriteInternalKeyValue(inBackgroundKey, u"0"_s);
    });
}

void FLTCrashReportingController::processExistingReportPaths(const QStringList& paths, bool urgent) {
    for (const QString& path : paths)
        processExistingActiveReportPath(path, urgent);
}

// Decides the fate of one earlier report: nothing to submit means removal, an urgent one that
// needs no consent is sent at once, and otherwise the delegate decides through the completion.
// Without a delegate the answer counts as yes, though the prompt may still follow.
void FLTCrashReportingController::processExistingActiveReportPath(const QString& path, bool urgent) {
    const std::shared_ptr<FLTInternalReport> report = FLTInternalReport::reportWithPath(path);
    if (!report || !report->needsToBeSubmitted()) {
        // A directory that cannot be opened (no identifier in its metadata, and no crash
        // record to keep) counts as nothing to submit: it goes.
        const std::shared_ptr<FLTFileManager> files = fileManager_;
        // Removal needs only the file manager, so the block holds that and does not depend on the
        // controller still being there.
        queue_->addOperationWithBlock([files, path] { files->removeItemAtPath(path); });
        return;
    }
    const auto strong = delegate();
    // This notice comes before the routes part, so the delegate gets it for an urgent report as
    // well.
    if (strong)
        strong->reportingControllerInternalDidDetectReportForLastExecution(*this, report);
    if (urgent && canProcessUrgentReports()) {
        reportsController()->prepareAndSubmitReport(report, true, true);
        return;
    }
    // The delegate may keep the completion for a long time. It holds the report but only a weak
    // link to the controller, and an answer that comes after the controller is gone does nothing.
    std::weak_ptr<FLTCrashReportingController> weak = weak_from_this();
    auto completion = [weak, report](bool submit) {
        if (const auto self = weak.lock())
            self->handleDelegateCompletionForReport(report, submit);
    };
    if (strong)
        strong->reportingControllerDidDetectReportForLastExecution(*this, report, completion);
    else
        completion(true);
}

void FLTCrashReportingController::handleDelegateCompletionForReport(const std::shared_ptr<FLTInternalReport>& report,
                                                                    bool submit) {
    // The answer may arrive on any thread, so the work moves to the queue. needsToPrompt() is
    // asked when the operation runs: if the user has meanwhile chosen Send for another report,
    // this one goes out without an alert.
    queue_->addOperationWithBlock([self = shared_from_this(), report, submit] {
        if (!submit) {
            KELLog::debug(u"[Faultline:Crash] Removing report at request of delegate"_s);
            self->removeReport(report);
        } else if (self->needsToPrompt()) {
            self->displayPermissionAlertForReport(report);
        } else {
            self->reportsController()->prepareAndSubmitReport(report, false, true);
        }
    });
}

void FLTCrashReportingController::handleExistingFilesInProcessing() {
    queue_->addOperationWithBlock([self = shared_from_this()] {
        // The folder is listed when the operation runs, so it shows what the operations queued
        // before it have left there.
        for (const QString& path : self->fileManager_->processingPathContents()) {
            const std::shared_ptr<FLTInternalReport> report = FLTInternalReport::reportWithPath(path);
            if (!report) {
                KELLog::log(u"[Faultline:Crash] Removing a report without metadata at %1"_s.arg(path));
                // Without metadata the report cannot be opened, and left in place it would turn up
                // again at each launch.
                self->fileManager_->removeItemAtPath(path);
                continue;
            }
            self->reportsController()->prepareAndSubmitReport(report, false, false);
        }
    });
}

void FLTCrashReportingController::handleExistingFilesInPrepared() {
    // Listed before the session is reconnected, so packages this run makes later are not in the
    // list and are not uploaded from here a second time.
    const QStringList prepared = fileManager_->preparedPathContents();
    std::weak_ptr<FLTCrashReportingController> weak = weak_from_this();
    networkClient_->attemptToReconnectBackgroundSessionWithCompletionBlock([weak, prepared] {
        // The client chooses the thread of this callback, so the uploads are handed to the work
        // queue.
        if (const auto self = weak.lock())
            self->queue_->addOperationWithBlock([self, prepared] { self->uploadPreexistingFiles(prepared); });
    });
}

void FLTCrashReportingController::uploadPreexistingFiles(const QStringList& paths) {
    for (const QString& path : paths) {
        // Time has passed since the listing, and a package may have gone in the meantime; a
        // missing one is skipped.
        if (QFileInfo::exists(path))
            reportsController()->uploadPackagedReportAtPath(path, false);
    }
}

void FLTCrashReportingController::displayPermissionAlertForReport(const std::shared_ptr<FLTInternalReport>& report) {
    // An extension shows no alert: the report goes on as if the user had agreed.
    if (FLTApplicationIsExtension()) {
        queue_->addOperationWithBlock(
            [self = shared_from_this(), report] { self->reportsController()->prepareAndSubmitReport(report, false, true); });
        return;
    }
    const FLTSettings current = settings();
    // setupAndDisplayAlert reads these by position: title 0, message 1, cancel 2, send 3, always
    // send 4. Change the order in both places together.
    const QStringList texts = {current.interactivePromptTitle(), current.interactivePromptMessage(),
                               current.interactivePromptCancelTitle(), current.interactivePromptSendTitle(),
                               current.interactivePromptAlwaysSendTitle()};
    KELLog::debug(u"[Faultline:Crash] Displaying permission alert"_s);
    kel::mainQueue().async([self = shared_from_this(), texts, report] { self->setupAndDisplayAlert(texts, report); });
}

void FLTCrashReportingController::setupAndDisplayAlert(const QStringList& texts,
                                                       const std::shared_ptr<FLTInternalReport>& report) {
    // Read again here because several alerts may be queued before the first is answered. With two
    // reports waiting and the first refused, the second is removed without a question.
    const qint64 choice = promptChoice_.load();
    if (choice == DoNotSend) {
        handlePromptCompleteForReport(report, false, false);
        return;
    }
    if (choice == Send || choice == AlwaysSend) {
        handlePromptCompleteForReport(report, true, false);
        return;
    }
    if (!presenter_) {
        // Nobody to ask: the report waits in "active" for a launch that can ask.
        KELLog::log(u"[Faultline:Crash] No way to ask about a report; it is kept"_s);
        return;
    }
    const QString& cancel = texts[2];
    const QString& send = texts[3];
    const QString& alwaysSend = texts[4];
    // The order of the buttons gives the answers their meaning: send comes first, always send
    // second if it has a text, and cancel last.
    QStringList buttons = {send};
    if (!alwaysSend.isEmpty())
        buttons.append(alwaysSend);
    buttons.append(cancel);
    // Counted from zero after the subtraction. With three buttons 0 is send, 1 always send and 2
    // cancel; with two buttons 1 is cancel, which is why the tests below look at the number of
    // buttons. Other values count as a refusal.
    const int answer = presenter_->runModal(texts[0], texts[1], buttons) - FLTAlertPresenter::firstButtonReturn;
    const bool threeButtons = buttons.size() == 3;
    const bool submit = answer == 0 || (threeButtons && answer == 1);
    handlePromptCompleteForReport(report, submit, threeButtons && answer == 1);
}

void FLTCrashReportingController::handlePromptCompleteForReport(const std::shared_ptr<FLTInternalReport>& report,
                                                                bool submit, bool alwaysSubmit) {
    // The answer counts at once: an alert for a later report of this run, already queued
    // on the main thread, must find it and not ask again.
    if (promptChoice_.load() == NotAsked)
        promptChoice_ = !submit ? DoNotSend : alwaysSubmit ? AlwaysSend : Send;
    // File work and packaging leave the main thread here; the choice above has already been stored
    // by then.
    queue_->addOperationWithBlock([self = shared_from_this(), report, submit, alwaysSubmit] {
        if (!submit) {
            KELLog::debug(u"[Faultline:Crash] Removing report at request of user"_s);
            self->removeReport(report);
            return;
        }
        self->reportsController()->prepareAndSubmitReport(report, false, true);
        if (alwaysSubmit)
            KELLog::debug(u"should set always submit here"_s);
    });
}

bool FLTCrashReportingController::networkClientCanUseBackgroundSessions(FLTNetworkClient&) {
    const auto strong = delegate();
    // Without a delegate the answer is no.
    return strong && strong->reportingControllerCanUseBackgroundSessions(*this);
}

void FLTCrashReportingController::networkClientDidFinishUploadWithPath(FLTNetworkClient&, const QString& path,
                                                                       const KELOptionalError& error) {
    reportsController()->reportUploadAtPathCompletedWithError(path, error);
}

void FLTCrashReportingController::reportsControllerDidCompletePackageSubmission(FLTReportsController&,
                                                                               const QString& path,
                                                                               const KELOptionalError& error) {
    // Success needs no further step here. A failure is written to both logs and leads to another
    // attempt.
    if (!error) {
        KELLog::debug(u"[Faultline:Crash] report submission successful"_s);
        return;
    }
    KELLog::debug(u"[Faultline:Crash] report submission failed with error %1"_s.arg(error->localizedDescription()));
    FLTSDKLog("%s: Error: failed to submit report '%s'\n", "reportsController:didCompletePackageSubmission:error:",
              error->localizedDescription().toUtf8().constData());
    retryUploadForReportAtPath(path);
}

// Schedules one more upload of the same package. Attempts are not counted, so each reported
// failure brings another one for as long as the controller exists.
void FLTCrashReportingController::retryUploadForReportAtPath(const QString& path) {
    std::weak_ptr<FLTCrashReportingController> weak = weak_from_this();
    // Seconds become whole nanoseconds, which keeps fractions: 600 gives 600,000,000,000 (too
    // large for 32 bits) and 0.05 gives 50,000,000. The interval is read now, so a later change
    // does not move a retry that is already waiting.
    kel::after(std::chrono::nanoseconds(qint64(retryInterval_.load() * 1e9)), [weak, path] {
        const auto self = weak.lock();
        // A waiting retry does not keep the controller alive. If it is gone, a package still in
        // "prepared" is found again by handleExistingFilesInPrepared at a later start.
        if (!self)
            return;
        self->queue_->addOperationWithBlock([self, path] {
            KELLog::debug(u"[Faultline:Crash] re-attempting report submission"_s);
            self->reportsController()->uploadPackagedReportAtPath(path, false);
        });
    });
}
