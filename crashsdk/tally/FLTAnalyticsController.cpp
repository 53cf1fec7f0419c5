/*
 * Runs one analytics session: it prepares the session off the caller's thread, filters each event
 * and appends it to a log file chosen by the event's priority. An event passes the switches, the
 * sampling filter and the priority check in logEvent, then reaches writeEvent on its priority's
 * queue, which opens the file if needed and may ask for a maintenance run. Settings travel
 * separately over the maintenance queue, and the logging side reads them from shared fields. The
 * start has to come first: priorities 0 and 1 wait for it, while priority 2 gathers in a list that
 * finishStart releases.
 */
#include "crashsdk/tally/FLTAnalyticsController.h"

#include "crashsdk/base/KELBundle.h"
#include "crashsdk/base/KELJson.h"
#include "crashsdk/base/KELLog.h"
#include "crashsdk/base/KELNotificationCenter.h"
#include "crashsdk/keel/KELSettingsOnboardingManager.h"
#include "crashsdk/network/FLTUserDefaults.h"
#include "crashsdk/tally/FLTAnalyticsEventFilter.h"
#include "crashsdk/tally/FLTAnalyticsMetadataController.h"
#include "crashsdk/tally/FLTAnalyticsNetworkingClient.h"
#include "crashsdk/tally/FLTTallyPredefinedEvent.h"

using namespace Qt::StringLiterals;

namespace {

// The index is the event priority, so the order matters: the constructor gives priorities_[0] the
// high-priority label and priorities_[2] the low-priority one.
const std::array<QString, 3> priorityQueueLabels = {u"com.faultline.analytics.high-priority"_s,
                                                     u"com.faultline.analytics.medium-priority"_s,
                                                     u"com.faultline.analytics.low-priority"_s};

// Fills the gaps the later code does not check for. Facts are replaced as a whole when their
// settings function is empty, so other facts set by the caller without it are lost. The user
// defaults and notification centre are settled in the constructor, the metadata controller in
// start().
FLTAnalyticsController::Collaborators completed(FLTAnalyticsController::Collaborators collaborators) {
    if (!collaborators.facts.settings)
        collaborators.facts = FLTAnalyticsKeelFacts::fromSharedSDK();
    if (!collaborators.identifierGenerator)
        collaborators.identifierGenerator = std::make_shared<FLTAnalyticsIdentifierGenerator>();
    if (!collaborators.timestampGenerator)
        collaborators.timestampGenerator = std::make_shared<FLTAnalyticsTimestampGenerator>();
    if (!collaborators.networkingClient)
        collaborators.networkingClient = std::make_shared<FLTAnalyticsNetworkingClient>();
    return collaborators;
}

} // namespace

std::shared_ptr<FLTAnalyticsController> FLTAnalyticsController::create(const QString& sessionIdentifier,
                                                                        const QString& rootDirectory,
                                                                        const std::optional<QString>& betaToken) {
    return create(sessionIdentifier, rootDirectory, betaToken, Collaborators());
}

std::shared_ptr<FLTAnalyticsController> FLTAnalyticsController::create(const QString& sessionIdentifier,
                                                                        const QString& rootDirectory,
                                                                        const std::optional<QString>& betaToken,
                                                                        Collaborators collaborators) {
    // Copied before the collaborators are moved away on the next line. With the default 1000 ms,
    // ten seconds lose to the 30 s floor; a length of 5000 ms would give 50 s.
    const std::chrono::milliseconds secondLength = collaborators.secondLength;
    // The result is null after a timeout as well as after a failed start. In the timeout case the
    // queued start still holds its own reference and runs on.
    const auto controller = createStartingInBackground(sessionIdentifier, rootDirectory, betaToken, std::move(collaborators));
    // Ten of its seconds, and never less than a slow machine may take to prepare the files.
    return controller->waitUntilStarted(std::max<std::chrono::milliseconds>(10 * secondLength, std::chrono::seconds(30)))
               ? controller
               : nullptr;
}

std::shared_ptr<FLTAnalyticsController> FLTAnalyticsController::createStartingInBackground(
    const QString& sessionIdentifier, const QString& rootDirectory, const std::optional<QString>& betaToken,
    Collaborators collaborators, AfterStart afterStart) {
    collaborators = completed(std::move(collaborators));
    // The constructor is private, so std::make_shared cannot be used. The shared_ptr must own the
    // object before beginStart, which calls shared_from_this().
    std::shared_ptr<FLTAnalyticsController> controller(
        new FLTAnalyticsController(sessionIdentifier, rootDirectory, betaToken, std::move(collaborators)));
    controller->beginStart(std::move(afterStart));
    return controller;
}

// The two references are bound from collaborators_, which works because the header declares that
// member before them. They are not owned: the user defaults and the notification centre must
// outlive the controller, whose destructor still uses the latter.
FLTAnalyticsController::FLTAnalyticsController(const QString& sessionIdentifier, const QString& root,
                                               const std::optional<QString>& betaToken, Collaborators collaborators)
    : root_(root), sessionIdentifier_(sessionIdentifier), betaToken_(betaToken), collaborators_(std::move(collaborators)),
      userDefaults_(collaborators_.userDefaults ? *collaborators_.userDefaults : FLTUserDefaults::standardUserDefaults()),
      notificationCenter_(collaborators_.notificationCenter ? *collaborators_.notificationCenter
                                                            : KELNotificationCenter::defaultCenter()),
      metadata_(collaborators_.metadataController), repository_(root) {
    sessionTimestamp_ = collaborators_.timestampGenerator->generateAnalyticsTimestamp();
    maintenanceQueue_ = kel::DispatchQueue::create(u"com.faultline.analytics.maintenance"_s);
    for (size_t priority = 0; priority < priorities_.size(); ++priority)
        priorities_[priority].queue = kel::DispatchQueue::create(priorityQueueLabels[priority]);
    priorities_[2].held = true; // until the first fragment is open
}

FLTAnalyticsController::~FLTAnalyticsController() {
    // The observers hold only weak pointers, so being registered does not keep the controller from
    // getting here.
    for (const quint64 token : observerTokens_)
        notificationCenter_.removeObserver(token);
    cancelTimer();
}

void FLTAnalyticsController::beginStart(AfterStart afterStart) {
    // The observers first, on the caller's thread: a state change posted while the files
    // are prepared is logged once they are.
    observe();
    // Taken on the caller's thread, so it marks the moment of the call and not the moment the
    // queue gets to the work. It goes unused when a metadata controller was supplied.
    const quint64 metadataTimestamp = collaborators_.timestampGenerator->generateAnalyticsTimestamp();
    // The strong reference keeps the controller alive until finishStart has run, even if the
    // caller drops it at once.
    auto start = [self = shared_from_this(), metadataTimestamp, afterStart = std::move(afterStart)] {
        const bool prepared = self->start(metadataTimestamp);
        // The start state is still Pending here. Priority 0 and 1 events logged by the callback
        // are written straight away, while its priority 2 events gather until finishStart.
        if (prepared && afterStart)
            afterStart(*self); // on the maintenance queue, so its events need not wait for the start
        self->finishStart(prepared);
    };
    // Handed to the maintenance queue from the kit's start-up queue, which the kits'
    // start wakes once for all its work; what was meant for the maintenance queue
    // meanwhile follows it there, in order.
    kel::runAtStartUp([self = shared_from_this(), start = std::move(start)] {
        // Held over the whole hand-over. onMaintenanceQueue takes the same mutex, so a task either
        // joins the list before it is emptied or is queued behind everything in it; none can slip
        // ahead of the start or be left behind.
        std::lock_guard lock(self->startMutex_);
        self->maintenanceQueue_->async(start);
        for (kel::Task& task : self->maintenanceBeforeStart_)
            self->maintenanceQueue_->async(std::move(task));
        self->maintenanceBeforeStart_.clear();
        self->startHandedOver_ = true;
    });
}

// Until the start has been handed over, the task is parked and beginStart's block queues it later.
// This also holds for the settings that start() itself submits: if that block still has the mutex,
// they wait and land behind the parked tasks.
void FLTAnalyticsController::onMaintenanceQueue(kel::Task task) {
    {
        std::lock_guard lock(startMutex_);
        if (!startHandedOver_) {
            maintenanceBeforeStart_.push_back(std::move(task));
            return;
        }
    }
    maintenanceQueue_->async(std::move(task));
}

bool FLTAnalyticsController::start(quint64 metadataTimestamp) {
    // Metadata has to exist before a fragment is used, because each log file begins with it and
    // saveCurrentSessionInformation stores it.
    if (!metadata_) {
        metadata_ = FLTAnalyticsMetadataController::create(metadataTimestamp, betaToken_, collaborators_.facts);
    }
    KELOptionalError error;
    // The first fragment carries the session's own timestamp, not a fresh one.
    const bool prepared = prepareNewSessionFragmentWithIdentifier(
        collaborators_.identifierGenerator->generateSessionFragmentIdentifier(), sessionTimestamp_, &error);
    if (!prepared) {
        KELLog::debug(u"[Faultline:Tally] Unable to prepare new session fragment {error: %1}"_s.arg(
            error ? error->localizedDescription() : QString()));
        return false;
    }
    // Reading must precede saving: both use the same three keys, and saving first would replace
    // the previous session's values with this one's.
    readLastSessionInformation();
    saveCurrentSessionInformation();
    // Only queued here. The settings are applied after the running task, so after finishStart.
    setSettings(collaborators_.facts.settings());
    return true;
}

void FLTAnalyticsController::finishStart(bool prepared) {
    {
        // The state is atomic, yet it is stored under the mutex because waiters test it under that
        // mutex before sleeping. Without the lock, the change and its notification could fall
        // between a waiter's test and its sleep, and the waiter would stay until its timeout.
        std::lock_guard lock(startMutex_);
        startState_.store(prepared ? StartState::Started : StartState::Failed, std::memory_order_release);
    }
    startChanged_.notify_all();
    // The low-priority events handed over meanwhile are written now (or dropped with the
    // controller when no fragment could be opened).
    PriorityState& state = priorities_[2];
    {
        std::lock_guard lock(state.handOverMutex);
        // From now on handOverLowPriorityEvent queues tasks itself. The events gathered so far
        // have none, so one is queued below if the list is not empty.
        state.held = false;
        if (!prepared)
            state.handedOver.clear();
        if (state.handedOver.empty() || state.takeQueued)
            return;
        state.takeQueued = true;
    }
    const std::weak_ptr<FLTAnalyticsController> weak = weak_from_this();
    state.queue->async([weak] {
        if (const auto controller = weak.lock())
            controller->writeHandedOverEvents();
    });
}

bool FLTAnalyticsController::waitUntilStarted(std::chrono::milliseconds timeout) const {
    // Once the start has ended, this answers without the mutex; the acquire load pairs with the
    // release store in finishStart. False means either failure or timeout, and startFailed() tells
    // them apart.
    if (const StartState state = startState_.load(std::memory_order_acquire); state != StartState::Pending)
        return state == StartState::Started;
    std::unique_lock lock(startMutex_);
    startChanged_.wait_for(lock, timeout, [this] { return startState_.load() != StartState::Pending; });
    return startState_.load() == StartState::Started;
}

bool FLTAnalyticsController::startFailed() const {
    return startState_.load(std::memory_order_acquire) == StartState::Failed;
}

void FLTAnalyticsController::observe() {
    // Needs an object already owned by a shared_ptr: called from the constructor, weak_from_this()
    // would be empty and no observer would ever do anything.
    const std::weak_ptr<FLTAnalyticsController> weak = weak_from_this();
    // The notification's argument is ignored; the current settings are fetched again from the
    // facts.
    observerTokens_.push_back(notificationCenter_.addObserver(KELSettingsAvailableNotification, [weak](const QString&) {
        if (const auto controller = weak.lock())
            controller->setSettings(controller->collaborators_.facts.settings());
    }));
    for (const QString& name : {FLTAnalyticsApplicationLifecycleEvent::willTerminate,
                                FLTAnalyticsApplicationLifecycleEvent::willResignActive,
                                FLTAnalyticsApplicationLifecycleEvent::didBecomeActive}) {
        observerTokens_.push_back(notificationCenter_.addObserver(name, [weak](const QString& posted) {
            if (const auto controller = weak.lock())
                controller->applicationLifecycleEvent(posted);
        }));
    }
}

// Only a well-formed entry makes the answer false. A map whose "NSExtensionPointIdentifier" is a
// string gives false; a missing "NSExtension", one that is a plain string, or a map without that
// identifier gives true.
bool FLTAnalyticsController::supported() {
    const QVariant extension = KELBundle::objectForInfoDictionaryKey(u"NSExtension"_s);
    if (!extension.isValid())
        return true;
    if (extension.typeId() != QMetaType::QVariantMap) {
        KELLog::debug(u"[Faultline:Tally] Error: NSExtension Info.plist entry is mal-formed\n"_s);
        return true;
    }
    if (extension.toMap().value(u"NSExtensionPointIdentifier"_s).typeId() == QMetaType::QString)
        return false;
    KELLog::debug(u"[Faultline:Tally] Error: NSExtensionPointIdentifier Info.plist entry is mal-formed\n"_s);
    return true;
}

void FLTAnalyticsController::dispatchToQueue(const std::shared_ptr<kel::DispatchQueue>& queue, bool asynchronous,
                                             const kel::Task& block) {
    if (asynchronous)
        queue->async(block);
    else
        queue->sync(block);
}

QString FLTAnalyticsController::nextEventIdentifier() {
    return collaborators_.identifierGenerator->generateEventIdentifier();
}

quint64 FLTAnalyticsController::now() {
    return collaborators_.timestampGenerator->generateAnalyticsTimestamp();
}

std::optional<QByteArray> FLTAnalyticsController::metadataJSONData() const {
    // Empty until a metadata controller exists, which start() ensures.
    return metadata_ ? std::optional(metadata_->metadataJSONData()) : std::nullopt;
}

QString FLTAnalyticsController::currentSessionFragmentDirectoryURL() const {
    // The maintenance queue can replace the directory at any time, so a copy is taken under the
    // lock.
    std::lock_guard lock(fragmentMutex_);
    return currentFragmentDirectory_;
}

// MARK: - Feature switches and settings

bool FLTAnalyticsController::analyticsFeatureSwitchEnabled() const {
    // Without settings the answer is yes, so events from before their arrival are recorded and not
    // lost.
    return !settings_.haveSettings() || settings_.shouldCollectAnalytics();
}

bool FLTAnalyticsController::customEventsFeatureSwitchEnabled() const {
    // Once settings are there, both switches must be on: tracking of custom events counts for
    // nothing while analytics as a whole is off.
    return !settings_.haveSettings() || (analyticsFeatureSwitchEnabled() && settings_.trackCustomEvents());
}

bool FLTAnalyticsController::predefinedEventsFeatureSwitchEnabled() const {
    return !settings_.haveSettings() || (analyticsFeatureSwitchEnabled() && settings_.trackPredefinedEvents());
}

void FLTAnalyticsController::setSettings(const std::optional<QVariantMap>& settings) {
    // The weak pointer keeps a queued settings change from prolonging the controller's life; if it
    // is gone by then, the change is skipped.
    const std::weak_ptr<FLTAnalyticsController> weak = weak_from_this();
    onMaintenanceQueue([weak, settings] {
        if (const auto controller = weak.lock())
            controller->applySettings(settings);
    });
}

void FLTAnalyticsController::applySettings(const std::optional<QVariantMap>& settings) {
    // Stored first, because the switches tested in the steps below read these fields.
    settings_.store(FLTAnalyticsSettingsValues::fromSettings(settings));
    if (settings_.shouldCollectAnalytics()) {
        KELLog::debug(u"[Faultline:Tally] Tally enabled with settings: %1"_s.arg(
            QString::fromUtf8(KELJson::compact(settings->value(u"analytics"_s).toMap()))));
    }
    scheduleSessionMaintenance();
    handleDisabledFeatureSwitch();
    if (!settings_.shouldCollectAnalytics())
        return;
    // The flag limits the message to once per controller, and it is set only when a session
    // directory was found, so a later settings change tries again.
    if (!loggedAnalyticsEnabled_) {
        if (const auto session = repository_.sessionDirectoryURLForStateName(FLTEventLogSessionRepository::activeState,
                                                                             sessionIdentifier_, sessionTimestamp_)) {
            KELLog::debug(u"[Faultline:Tally] Logging events to session directory %1"_s.arg(*session));
            loggedAnalyticsEnabled_ = true;
        }
    }
    // A priority 0 event written before the settings arrived could not start a run and left this
    // flag; its run is made up for now. The early return above keeps this from happening when
    // collection is off.
    if (performSessionMaintenanceAfterSettingsArrive_)
        maintainSessionFragmentsIgnoringError();
}

void FLTAnalyticsController::handleDisabledFeatureSwitch() {
    // Missing settings count as enabled, so nothing is deleted until a settings document really
    // turns analytics off.
    if (analyticsFeatureSwitchEnabled())
        return;
    KELLog::debug(u"[Faultline:Tally] Tally is disabled. Cleaning up session directory"_s);
    if (!FLTEventLogSessionRepository::isDirectoryURL(root_))
        return;
    for (PriorityState& state : priorities_) {
        // File and URL belong to the priority's queue, so they are cleared there, and sync makes
        // sure the file is closed before the tree is deleted. With an empty URL,
        // ensureLogFileExistsForPriority refuses to create a file. Since the maintenance queue
        // waits here, work on a priority queue must never wait for the maintenance queue, or both
        // would stand still.
        state.queue->sync([&state] {
            state.file.reset();
            state.fileURL.clear();
        });
    }
    KELOptionalError error;
    if (!repository_.deleteItemAtURL(root_, &error)) {
        KELLog::debug(u"[Faultline:Tally] Unable to purge analytics directory {error = %1}"_s.arg(
            error ? error->localizedDescription() : QString()));
    }
    // The logs that a postponed run would have handled were meant to go with the directory, so the
    // request is withdrawn.
    performSessionMaintenanceAfterSettingsArrive_ = false;
}

// MARK: - Logging

void FLTAnalyticsController::logPredefinedEvent(const FLTTallyPredefinedEvent& event) {
    if (!predefinedEventsFeatureSwitchEnabled()) {
        KELLog::log(u"[Faultline:Tally] Tally Event tracking is disabled for this application. Ignoring %1"_s.arg(
            event.description()));
        return;
    }
    logTallyEvent(event);
}

void FLTAnalyticsController::logCustomEvent(const FLTTallyCustomEvent& event) {
    if (!customEventsFeatureSwitchEnabled()) {
        KELLog::log(u"[Faultline:Tally] Tally Event tracking is disabled for this application. Ignoring %1"_s.arg(
            event.description()));
        return;
    }
    logTallyEvent(event);
}

void FLTAnalyticsController::logTallyEvent(const FLTTallyEvent& event) {
    // The switches tested by logPredefinedEvent and logCustomEvent already include this one, so
    // for them it refuses only if the settings change between the two tests.
    if (!analyticsFeatureSwitchEnabled()) {
        KELLog::log(u"[Faultline:Tally] Tally is disabled for this application. Please enable Tally on your dashboard."_s);
        return;
    }
    if (KELLog::isDebug()) // describing an event costs more than logging it
        KELLog::debug(u"[Faultline:Tally] Logging event: %1"_s.arg(event.description()));
    // Time and identifier are fixed on the calling thread, so a low-priority event that is written
    // later still carries the time it was logged.
    logEvent(FLTAnalyticsEvent::createWithTallyEvent(event, now(), nextEventIdentifier()));
}

void FLTAnalyticsController::applicationLifecycleEvent(const QString& notificationName) {
    // The custom and predefined switches do not apply to lifecycle events; the general switch and
    // the sampling filter in logEvent do.
    logEvent(FLTAnalyticsApplicationLifecycleEvent::withApplicationNotificationName(
        notificationName, now(), nextEventIdentifier(), settings_.shouldFlushOnBackground()));
}

void FLTAnalyticsController::logAppInstalled() {
    if (collaborators_.facts.isFirstInstall)
        logEvent(FLTAnalyticsApplicationLifecycleEvent::applicationInstalled(now(), nextEventIdentifier()));
}

void FLTAnalyticsController::logAppLaunched() {
    logEvent(FLTAnalyticsApplicationLifecycleEvent::applicationLaunched(now(), nextEventIdentifier()));
}

void FLTAnalyticsController::logEvent(const std::shared_ptr<FLTEventLogEvent>& event) {
    if (!event)
        return;
    if (FLTAnalyticsEventFilter::shouldDiscardEvent(event.get(), betaToken_, collaborators_.facts.installID,
                                                    settings_.samplingRate())) {
        if (KELLog::isDebug())
            KELLog::debug(u"[Faultline:Tally] Application is enabled for sampling, skipping %1"_s.arg(event->description()));
        return;
    }
    if (!analyticsFeatureSwitchEnabled())
        return;
    // priorities_ has three entries, so a higher value would index past its end.
    if (event->priority() > 2)
        return;
    if (event->priority() == 2)
        return handOverLowPriorityEvent(event);
    // Written before this returns, so into the first fragment: a call that comes while the
    // start prepares it waits (the start's own events run on the maintenance queue).
    const bool startsHere = kel::currentQueueLabel() == maintenanceQueue_->label();
    // An event logged by the start's callback must not wait: finishStart follows it on the same
    // queue, so the wait could only run into its timeout. Elsewhere an event is dropped when the
    // start takes longer than ten of the controller's seconds, 10 s by default.
    if (startFailed() || (!startsHere && !waitUntilStarted(10 * collaborators_.secondLength)))
        return;
    const std::weak_ptr<FLTAnalyticsController> weak = weak_from_this();
    // Synchronous, so the write attempt is over when logEvent returns.
    dispatchToQueue(priorities_[event->priority()].queue, false, [weak, event] {
        if (const auto controller = weak.lock())
            controller->writeEvent(event);
    });
}

void FLTAnalyticsController::handOverLowPriorityEvent(const std::shared_ptr<FLTEventLogEvent>& event) {
    PriorityState& state = priorities_[2];
    {
        std::lock_guard lock(state.handOverMutex);
        state.handedOver.push_back(event);
        // Three events logged before the task runs show the effect: the first sets takeQueued and
        // queues the task, the other two only join the list, and the one task writes all three.
        if (state.takeQueued || state.held)
            return; // the queued task takes this one too, or the end of the start queues one
        state.takeQueued = true;
    }
    const std::weak_ptr<FLTAnalyticsController> weak = weak_from_this();
    dispatchToQueue(state.queue, true, [weak] {
        if (const auto controller = weak.lock())
            controller->writeHandedOverEvents();
    });
}

void FLTAnalyticsController::writeHandedOverEvents() {
    PriorityState& state = priorities_[2];
    {
        // From here on a new hand-over queues a task of its own.
        std::lock_guard lock(state.handOverMutex);
        // The list taken was emptied at the end of the previous pass, so the swap leaves callers
        // an empty list and lets both vectors reuse their storage. Writing then happens outside
        // the mutex, and callers do not wait for the disk.
        std::swap(state.handedOver, state.taken);
        // Cleared together with the swap and not after the writing; otherwise an event arriving
        // during the writing would find the flag set, queue no task and be left lying.
        state.takeQueued = false;
    }
    for (const std::shared_ptr<FLTEventLogEvent>& event : state.taken)
        writeEvent(event);
    state.taken.clear();
}

// Each queue is serial, so its empty block runs only after the tasks queued earlier, and the
// return of sync shows they are done.
void FLTAnalyticsController::waitForPendingEvents() {
    // A low-priority event handed over is taken by a task queued before this wait's own.
    for (PriorityState& state : priorities_)
        state.queue->sync([] {});
}

void FLTAnalyticsController::takePendingFileSwitch(PriorityState& state) {
    // Checked before every event, so the usual case with no switch waiting costs one atomic load
    // and no mutex.
    if (!state.switchPending.load(std::memory_order_acquire))
        return;
    std::optional<QString> next;
    std::shared_ptr<kel::DispatchGroup> group;
    {
        std::lock_guard lock(state.switchMutex);
        // Both fields are emptied as they are read, so whoever comes second finds nothing and the
        // group is left only once per switch.
        next = std::exchange(state.nextFileURL, std::nullopt);
        group = std::exchange(state.switchGroup, nullptr);
        // Reset inside the lock: done after it, this could wipe out the flag of a newer switch
        // requested in between.
        state.switchPending.store(false, std::memory_order_release);
    }
    if (next) {
        // Closes the old fragment's file. The new one is not created here but at the next event,
        // so a priority without events gets no file this way.
        state.file.reset();
        state.fileURL = *next;
    }
    // Left last, so whoever waits for the group goes on only after the old file has been released.
    if (group)
        group->leave();
}

void FLTAnalyticsController::writeEvent(const std::shared_ptr<FLTEventLogEvent>& event) {
    // Done before the file is looked up, so this event already goes into the new fragment when a
    // switch is waiting.
    takePendingFileSwitch(priorities_[event->priority()]);
    KELOptionalError error;
    if (!ensureLogFileExistsForPriority(event->priority(), &error)) {
        KELLog::debug(u"[Faultline:Tally] Unable to create a new log file for priority %1 {error: %2}"_s.arg(
            event->priority()).arg(error ? error->localizedDescription() : QString()));
        return;
    }
    FLTEventLogEventFile& file = *priorities_[event->priority()].file;
    // An event that cannot be appended is dropped and triggers no maintenance.
    if (!file.appendEvent(*event))
        return;
    // A limit of 0 means no limit, and the comparison is strict: with a limit of 1000 bytes a file
    // of 1000 stays, one of 1001 triggers a run. The size comes first, so a priority 0 event that
    // also passes the limit takes the size path alone.
    if (settings_.maxByteSizePerFile() != 0 && file.fileSize() > settings_.maxByteSizePerFile())
        handleSizeTriggeredMaintainSessionFragmentForLogFile(file);
    else
        handlePriorityTriggeredMaintainSessionFragmentForEvent(*event);
}

bool FLTAnalyticsController::ensureLogFileExistsForPriority(quint64 priority, KELOptionalError* error) {
    PriorityState& state = priorities_[priority];
    if (state.file)
        return true;
    // No fragment has given this priority a file yet, or analytics was turned off and the URL was
    // cleared.
    if (state.fileURL.isEmpty()) {
        if (error)
            *error = KELError{FLTAnalyticsControllerErrorDomain, 0, {{u"NSLocalizedDescription"_s, u"No log file is open"_s}}};
        return false;
    }
    std::unique_ptr<FLTEventLogEventFile> file = FLTEventLogEventFile::create(state.fileURL);
    if (!file) {
        if (error)
            *error = FLTPOSIXError(EIO, state.fileURL);
        return false;
    }
    quint64 fragmentTimestamp = 0;
    {
        // The timestamp belongs to the maintenance queue, so it is copied under the lock before
        // use on this priority's queue.
        std::lock_guard lock(fragmentMutex_);
        fragmentTimestamp = currentFragmentTimestamp_;
    }
    // The metadata event must be the first entry. If it cannot be written, state.file stays empty
    // and the next event of this priority tries again.
    if (!file->appendEvent(FLTAnalyticsMetadataEvent(priority, fragmentTimestamp, metadataJSONData()), error))
        return false;
    state.file = std::move(file);
    return true;
}

void FLTAnalyticsController::handleSizeTriggeredMaintainSessionFragmentForLogFile(const FLTEventLogFile&) {
    // exchange returns the previous value, so only the first oversized write asks for a run until
    // the flag is reset.
    if (!sizeTriggeredRunPending_.exchange(true))
        maintainSessionFragmentsIgnoringError();
}

void FLTAnalyticsController::handlePriorityTriggeredMaintainSessionFragmentForEvent(const FLTEventLogEvent& event) {
    if (event.priority() != 0)
        return;
    // Without settings the request is only remembered for applySettings; several such events set
    // the same flag and lead to one run.
    if (settings_.haveSettings())
        maintainSessionFragmentsIgnoringError();
    else
        performSessionMaintenanceAfterSettingsArrive_ = true;
}

// MARK: - Session information

void FLTAnalyticsController::readLastSessionInformation() {
    lastSession_.reset();
    const QVariant identifier = userDefaults_.objectForKey(lastSessionIdentifierKey);
    const QVariant timestamp = userDefaults_.objectForKey(lastSessionTimestampKey);
    const QVariant metadata = userDefaults_.objectForKey(lastSessionMetadataKey);
    // All three values must be present with the expected type; otherwise lastSession_ stays empty,
    // as with a store that has never held them.
    if (identifier.typeId() != QMetaType::QString || !FLTIsNumber(timestamp) ||
        metadata.typeId() != QMetaType::QByteArray)
        return;
    lastSession_ = LastSession{identifier.toString(), timestamp.toULongLong(), metadata.toByteArray()};
}

void FLTAnalyticsController::saveCurrentSessionInformation() {
    userDefaults_.setObject(sessionIdentifier_, lastSessionIdentifierKey);
    userDefaults_.setObject(QVariant::fromValue(qulonglong(sessionTimestamp_)), lastSessionTimestampKey);
    // Without metadata an empty byte array is stored, because readLastSessionInformation rejects
    // the whole session if this value has another type.
    userDefaults_.setObject(metadataJSONData().value_or(QByteArray()), lastSessionMetadataKey);
    userDefaults_.synchronize();
}
