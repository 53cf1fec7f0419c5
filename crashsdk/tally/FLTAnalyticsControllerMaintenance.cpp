// The analytics controller's maintenance: opening fragments, packaging, upload, pruning,
// clean-up, the timer and the previous session's crash. All of it on the maintenance queue.

#include "crashsdk/tally/FLTAnalyticsController.h"

#include "crashsdk/base/KELLog.h"
#include "crashsdk/network/FLTUserDefaults.h"
#include "crashsdk/tally/FLTAnalyticsNetworkingClient.h"
#include "crashsdk/tally/FLTGzipCompressFile.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

KELError controllerError(qint64 code, const QString& description) {
    return KELError{FLTAnalyticsControllerErrorDomain, code, {{u"NSLocalizedDescription"_s, description}}};
}

// A missing error gives an empty string, so a step that fails without filling in an error can
// still be logged.
QString text(const KELOptionalError& error) {
    return error ? error->localizedDescription() : QString();
}

// Does nothing when the step succeeded. The failure text must hold a %1, which is where the
// error's description goes.
void logStep(const KELOptionalError& error, const QString& failure) {
    if (error)
        KELLog::debug(failure.arg(text(error)));
}

// An open descriptor closed with its owner.
struct Descriptor {
    explicit Descriptor(int value) : fd(value) {}
    ~Descriptor() {
        // A failed open() yields -1, and there is then nothing to close.
        if (fd >= 0)
            ::close(fd);
    }
    int fd;
};

} // namespace

// MARK: - Fragments

bool FLTAnalyticsController::prepareNewSessionFragmentWithIdentifier(const QString& identifier, quint64 timestamp,
                                                                     KELOptionalError* error) {
    const std::optional<QString> directory = repository_.sessionFragmentDirectoryURLForStateName(
        FLTEventLogSessionRepository::activeState, sessionIdentifier_, sessionTimestamp_, identifier, timestamp, error);
    if (!directory)
        return false;
    {
        // The three fields change under one lock, so a reader holding the same mutex sees the
        // identifier, timestamp and directory of one fragment and not a mix of two.
        std::lock_guard lock(fragmentMutex_);
        currentFragmentIdentifier_ = identifier;
        currentFragmentTimestamp_ = timestamp;
        currentFragmentDirectory_ = *directory;
    }
    std::array<QString, 3> files;
    // The paths of all three priorities are worked out before any writer is asked to switch. A
    // failure here therefore returns with no switch requested, rather than with some priorities in
    // the new fragment and others in the old.
    for (quint64 priority = 0; priority < 3; ++priority) {
        const std::optional<QString> file = repository_.eventLogFileURLForStateName(
            FLTEventLogSessionRepository::activeState, sessionIdentifier_, sessionTimestamp_, identifier, timestamp,
            priority, error);
        if (!file)
            return false;
        files[priority] = *file;
    }
    // Counts the switches still to be made: entered once for each priority, and left as each one
    // is taken. The array above has three entries, so priorities_ must not grow beyond that
    // without it.
    const auto group = std::make_shared<kel::DispatchGroup>();
    for (size_t priority = 0; priority < priorities_.size(); ++priority) {
        PriorityState* state = &priorities_[priority];
        group->enter();
        std::shared_ptr<kel::DispatchGroup> untaken;
        {
            std::lock_guard lock(state->switchMutex);
            // The URL and the group are set under the mutex before the flag is raised with release
            // order, so a thread that sees the flag with acquire order also sees what was set
            // before it.
            state->nextFileURL = files[priority];
            // An earlier group still in this slot means its switch was never taken. It is handed
            // back here so that its enter can be balanced below, after the lock is dropped.
            untaken = std::exchange(state->switchGroup, group);
            state->switchPending.store(true, std::memory_order_release);
        }
        if (untaken)
            untaken->leave(); // a switch of an earlier run that nothing took in time
        // The request is also posted to the priority's own queue, so the switch does not have to
        // wait for another event to be logged there.
        state->queue->async([state] { takePendingFileSwitch(*state); });
    }
    // The wait is five of the configured seconds: with secondLength at 1000 ms it lasts up to 5000
    // ms, and a shorter second shrinks it to match. Running out of time returns false but leaves
    // the error unset, which runOpenNewSessionFragment relies on to tell a timeout from a
    // repository failure.
    return group->wait(std::chrono::milliseconds(5 * collaborators_.secondLength.count()));
}

bool FLTAnalyticsController::isOpenSessionFragmentDirectoryURL(const QString& directory) const {
    // Both sides are standardised first, so two spellings of the same path compare as equal.
    return FLTEventLogSessionRepository::standardised(directory) ==
           FLTEventLogSessionRepository::standardised(currentSessionFragmentDirectoryURL());
}

KELOptionalError FLTAnalyticsController::runOpenNewSessionFragment() {
    KELOptionalError error;
    // An error set by the repository is kept. Only a false result with no error, the timeout case,
    // is given the error made below.
    if (!prepareNewSessionFragmentWithIdentifier(collaborators_.identifierGenerator->generateSessionFragmentIdentifier(),
                                                 now(), &error) &&
        !error) {
        error = controllerError(0, u"The new fragment's log files were not set in time"_s);
    }
    return error;
}

// MARK: - Maintenance run

void FLTAnalyticsController::maintainSessionFragmentsIgnoringError() {
    maintainSessionFragments([](const FLTAnalyticsMaintenanceReport&) {});
}

void FLTAnalyticsController::setMaintenanceObserver(MaintenanceCompletion observer) {
    // Guards against finishMaintenance copying the observer on the maintenance queue at the same
    // moment.
    std::lock_guard lock(observerMutex_);
    maintenanceObserver_ = std::move(observer);
}

// Runs the steps in a fixed order: open, package, transmit, then prune and clean up once the
// upload has ended. A failed step is recorded in the report and logged, but the later steps still
// run. If the controller is destroyed on the way, the completion is not called.
void FLTAnalyticsController::maintainSessionFragments(MaintenanceCompletion completion) {
    const std::weak_ptr<FLTAnalyticsController> weak = weak_from_this();
    onMaintenanceQueue([weak, completion = std::move(completion)] {
        const auto self = weak.lock();
        if (!self)
            return;
        // Shared because the upload's callback may fill in the rest of the report long after this
        // block has returned.
        auto report = std::make_shared<FLTAnalyticsMaintenanceReport>();
        // Must come first: once a new fragment is current, the one written to until now counts as
        // closed and can be packaged in this same run.
        report->openNewSessionFragment = self->runOpenNewSessionFragment();
        // The logs start afresh: the next file to pass the size may queue a run again.
        self->sizeTriggeredRunPending_ = false;
        logStep(report->openNewSessionFragment, u"[Faultline:Tally] Unable to open new session fragment {%1}"_s);
        report->packageClosedSessionFragments = self->runPackageClosedSessionFragments();
        logStep(report->packageClosedSessionFragments,
                u"[Faultline:Tally] Unable to package closed session fragments {%1}"_s);
        // The callback may run at once, as when there is no analytics URL, or after several
        // uploads, so nothing that depends on the upload's result can follow this call.
        self->transmitPackagedSessionFragments([weak, report, completion](const KELOptionalError& error) {
            const auto self = weak.lock();
            if (!self)
                return;
            report->transmitPackagedSessionFragments = error;
            if (error)
                logStep(error, u"[Faultline:Tally] Unable to transmit packaged session fragments {%1}"_s);
            else
                KELLog::debug(u"[Faultline:Tally] Successfully transmitted packaged session fragments"_s);
            // Pruning waits for the upload so that files already sent and deleted no longer count
            // towards the limit.
            report->pruneSessionFragmentLogFiles = self->pruneSessionFragmentLogFiles();
            logStep(report->pruneSessionFragmentLogFiles,
                    u"[Faultline:Tally] Unable to prune session fragment log files {%1}"_s);
            report->cleanUpRepository = self->cleanUpRepository();
            logStep(report->cleanUpRepository, u"[Faultline:Tally] Unable to clean up session repository {%1}"_s);
            self->finishMaintenance(*report, completion);
        });
    });
}

void FLTAnalyticsController::finishMaintenance(const FLTAnalyticsMaintenanceReport& report,
                                               const MaintenanceCompletion& completion) {
    // The date is stored even when steps have failed. scheduleSessionMaintenance measures the
    // first delay from it, so a failed run also waits for the next interval instead of being
    // repeated at once.
    userDefaults_.setObject(QDateTime::fromMSecsSinceEpoch(qint64(now())), lastMaintenanceDateKey);
    userDefaults_.synchronize();
    completion(report);
    MaintenanceCompletion observer;
    {
        // The observer is copied under the lock and called outside it, so it may itself call
        // setMaintenanceObserver without deadlock.
        std::lock_guard lock(observerMutex_);
        observer = maintenanceObserver_;
    }
    if (observer)
        observer(report);
}

// MARK: - Packaging

KELOptionalError FLTAnalyticsController::runPackageClosedSessionFragments() {
    KELOptionalError error;
    // Clears what an interrupted packaging left behind. A failure is only logged, since it need
    // not stop new fragments from being packaged.
    if (!repository_.purgePrepSessionFragmentDirectoriesForStateName(FLTEventLogSessionRepository::packagedState, &error))
        KELLog::debug(u"[Faultline:Tally] Unable to purge packaged prep session fragments {error = %1}"_s.arg(text(error)));
    // Without this, an error from the purge could be returned as if packaging had failed.
    error.reset();
    const std::optional<QStringList> fragments =
        repository_.sessionFragmentDirectoryURLsForStateName(FLTEventLogSessionRepository::activeState, &error);
    if (!fragments)
        return error;
    for (const QString& fragment : *fragments) {
        // The open fragment is still being written to, so it stays out until a later run has
        // replaced it.
        if (isOpenSessionFragmentDirectoryURL(fragment))
            continue;
        // The package is built in a prep directory and loses that status only after its last file
        // is compressed. The upload skips prep directories, so it does not pick up a package that
        // was cut short.
        const std::optional<QString> prep = repository_.prepSessionFragmentDirectoryURLForStateName(
            FLTEventLogSessionRepository::packagedState, fragment, &error);
        if (!prep || !packageLogsFromActiveSessionFragmentDirectoryURL(fragment, *prep, &error) ||
            !repository_.removePrepStatusFromSessionFragmentDirectoryURL(*prep, &error)) {
            // Half a package is never sent: the fragment stays active for the next run.
            if (prep)
                repository_.removeSessionFragmentDirectory(*prep);
            // The first failure ends the loop, so the fragments after this one also wait for the
            // next run.
            return error ? error : controllerError(0, u"Unable to package %1"_s.arg(fragment));
        }
        // The originals go only after the package is complete and out of prep, so a failure before
        // this point loses no events.
        if (!repository_.removeSessionFragmentDirectory(fragment, &error))
            return error ? error : controllerError(0, u"Unable to package %1"_s.arg(fragment));
    }
    return std::nullopt;
}

bool FLTAnalyticsController::packageLogsFromActiveSessionFragmentDirectoryURL(const QString& active,
                                                                              const QString& packaged,
                                                                              KELOptionalError* error) {
    const std::optional<QStringList> entries = FLTEventLogSessionRepository::contentsOfDirectoryURL(active, error);
    if (!entries)
        return false;
    // A directory without log files still counts as success and gives an empty package, which the
    // upload later passes over.
    for (const QString& entry : *entries) {
        if (!FLTEventLogSessionRepository::itemURLHasPathExtensionMatching(entry, {u"log"_s}))
            continue;
        // The suffix is added to the full name, so a file called a.log becomes a.log.zip.
        const QString target = packaged + u'/' + QFileInfo(entry).fileName() + u".zip"_s;
        // Both descriptors belong to this pass of the loop and are closed at its end, on the early
        // returns too, so many files do not pile up open descriptors.
        const Descriptor source(::open(QFile::encodeName(entry).constData(), O_RDONLY | O_CLOEXEC));
        const Descriptor destination(
            ::open(QFile::encodeName(target).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (source.fd < 0 || destination.fd < 0) {
            if (error)
                *error = FLTPOSIXError(errno, source.fd < 0 ? entry : target);
            return false;
        }
        // The partly written target is left in place here. The caller deletes the whole prep
        // directory on failure.
        if (FLTGzipCompressFile(source.fd, destination.fd) != 0) {
            if (error)
                *error = controllerError(0, u"Unable to compress %1"_s.arg(entry));
            return false;
        }
    }
    return true;
}

// MARK: - Upload

void FLTAnalyticsController::transmitPackagedSessionFragments(std::function<void(const KELOptionalError&)> completion) {
    if (settings_.analyticsURL().isEmpty())
        return completion(controllerError(-2, u"The settings give no analytics URL"_s));
    // The optional list doubles as the busy flag: it holds a value from the start of an upload
    // until its last fragment is done. A second run in that time gets -1 and leaves the list
    // alone.
    if (sessionFragmentsToTransmit_)
        return completion(controllerError(-1, u"An upload is already under way"_s));
    // If the directories can't be read, the list is taken as empty and the upload ends without an
    // error.
    QStringList packaged = repository_.sessionFragmentDirectoryURLsForStateName(FLTEventLogSessionRepository::packagedState)
                               .value_or(QStringList());
    // A fragment still being packaged (or whose packaging failed) is not sent half-written.
    packaged.removeIf([](const QString& fragment) { return FLTEventLogSessionRepository::isPrepDirectoryURL(fragment); });
    sessionFragmentsToTransmit_ = packaged;
    transmitNextPackagedSessionFragment(std::move(completion));
}

// Sends the fragment at the head of the list and calls itself again once that is settled, so
// fragments go out one at a time. With A and B listed, B starts only after A has been removed from
// the list.
void FLTAnalyticsController::transmitNextPackagedSessionFragment(std::function<void(const KELOptionalError&)> completion) {
    if (sessionFragmentsToTransmit_->isEmpty()) {
        // Reset before the completion runs, so the upload no longer counts as under way when the
        // caller's next steps begin.
        sessionFragmentsToTransmit_.reset();
        return completion(std::nullopt);
    }
    const QString fragment = sessionFragmentsToTransmit_->first();
    KELLog::debug(u"[Faultline:Tally] Transmitting packaged session fragments in %1"_s.arg(fragment));
    const QStringList files = repository_.logFileURLsForSessionFragmentDirectory(fragment).value_or(QStringList());
    if (files.isEmpty()) {
        // A fragment that never received an event has nothing to send; clean-up removes it.
        sessionFragmentsToTransmit_->removeFirst();
        return transmitNextPackagedSessionFragment(std::move(completion));
    }
    const std::weak_ptr<FLTAnalyticsController> weak = weak_from_this();
    collaborators_.networkingClient->transmitLogFilesAtURLs(
        files, settings_.analyticsURL(), collaborators_.facts.APIKey,
        [weak, fragment, completion = std::move(completion)](const KELOptionalError& error) {
            const auto self = weak.lock();
            if (!self)
                return; // quitting abandons the run; the files stay for the next launch
            // Returns to the maintenance queue, whichever thread the client calls back on, because
            // the list and the repository are used there. Holding self keeps the controller alive
            // until the block has run.
            self->maintenanceQueue_->async([self, fragment, completion, error] {
                KELOptionalError removeError;
                // The fragment is deleted only after an upload without error. Otherwise its files
                // stay packaged and a later run can send them again.
                if (!error && !self->repository_.removeSessionFragmentDirectory(fragment, &removeError)) {
                    KELLog::debug(u"[Faultline:Tally] Unable to delete session fragment directory \"%1\" {%2}"_s.arg(
                        fragment, text(removeError)));
                }
                // The head is dropped whether or not the upload worked, so a failing fragment
                // neither blocks those behind it nor is tried twice in one run.
                self->sessionFragmentsToTransmit_->removeFirst();
                self->transmitNextPackagedSessionFragment(completion);
            });
        });
}

// MARK: - Pruning and clean-up

QList<QStringList> FLTAnalyticsController::mutableSortedFileURLsGroupedByPrioritiesFromLogFileURLs(const QStringList& files) {
    QList<QStringList> groups;
    for (const QString& file : files) {
        const int priority = FLTEventLogSessionRepository::priorityForEventLogFileWithName(QFileInfo(file).fileName());
        // A name that yields no priority is left out of the groups, though
        // pruneSessionFragmentLogFiles has already counted the file.
        if (priority < 0)
            continue;
        // The index in the list is the priority, so gaps are filled with empty groups: if the
        // first file has priority 2, groups 0 and 1 are added empty before it.
        while (groups.size() <= priority)
            groups.append(QStringList());
        groups[priority].append(file);
    }
    for (QStringList& group : groups)
        group.sort();
    return groups;
}

KELOptionalError FLTAnalyticsController::pruneSessionFragmentLogFiles() {
    // Without settings there is no limit to prune to.
    if (!settings_.haveSettings())
        return std::nullopt;
    KELOptionalError error;
    const std::optional<QStringList> all = repository_.logFileURLsForAllStates(&error);
    if (!all)
        return error;
    QStringList files;
    for (const QString& file : *all) {
        // Files of the open fragment are neither counted nor deleted, as their writers still use
        // them.
        if (!isOpenSessionFragmentDirectoryURL(FLTEventLogSessionRepository::parentDirectory(file)))
            files.append(file);
    }
    qsizetype count = files.size();
    const qsizetype limit = settings_.maxPendingSendFileCount();
    if (count <= limit)
        return std::nullopt;
    QList<QStringList> groups = mutableSortedFileURLsGroupedByPrioritiesFromLogFileURLs(files);
    for (;;) {
        // Reached when files without a priority keep the count above the limit. With three files,
        // one of them ungrouped, and a limit of 0, two are deleted, no group is left, the count is
        // still 1 and this returns -3.
        if (groups.isEmpty() || groups.last().isEmpty())
            return controllerError(-3, u"Pruning found no file left to delete"_s);
        // Deletion starts with the highest priority number and moves to lower ones only when that
        // group is used up.
        const QString oldest = groups.last().takeFirst();
        if (!repository_.removeLogFile(oldest, &error))
            return error;
        // Drops the used-up group and any empty fillers below it, so that last() is again a group
        // with files.
        while (!groups.isEmpty() && groups.last().isEmpty())
            groups.removeLast();
        // With 12 files and a limit of 10, the loop ends here after the second deletion.
        if (--count <= limit)
            return std::nullopt;
    }
}

KELOptionalError FLTAnalyticsController::cleanUpRepository() {
    KELOptionalError error;
    if (!repository_.cleanUpEventLogRepositoryIgnorningSessionFragmentDirectoryURL(currentSessionFragmentDirectoryURL(),
                                                                                  &error))
        return error ? error : controllerError(0, u"Unable to clean up"_s);
    return std::nullopt;
}

// MARK: - Timer

double FLTAnalyticsController::initialMaintenanceTimeWithFlushInterval(double interval, double lastMaintenance,
                                                                      double now) {
    // A clock set back would make this negative and stretch the wait beyond one interval, so it is
    // held at zero.
    const double since = std::max(0.0, now - lastMaintenance);
    // With an interval of 3600 and a last run at 1000, a call at 2000 gives 2600. A call at 5000
    // is overdue and gives 0, so maintenance starts at once.
    return std::max(0.0, interval - since);
}

QDateTime FLTAnalyticsController::lastMaintenanceDate() {
    const QVariant stored = userDefaults_.objectForKey(lastMaintenanceDateKey);
    // A missing value, or one that is not a valid date, is replaced by the current time below. The
    // first run then waits a full interval from now.
    if (stored.typeId() == QMetaType::QDateTime && stored.toDateTime().isValid())
        return stored.toDateTime();
    const QDateTime date = QDateTime::fromMSecsSinceEpoch(qint64(now()));
    userDefaults_.setObject(date, lastMaintenanceDateKey);
    userDefaults_.synchronize();
    return date;
}

void FLTAnalyticsController::cancelTimer() {
    // Cancelling the token may come too late for a start block already on the queue. The changed
    // generation makes such a block return without starting a timer.
    ++timerGeneration_;
    if (timerStartToken_)
        kel::cancelAfter(timerStartToken_);
    timerStartToken_ = 0;
    if (timer_)
        timer_->cancel();
    timer_.reset();
}

bool FLTAnalyticsController::isTimerScheduled() const {
    bool scheduled = false;
    // Covers both stages: the token while the first run is awaited, the timer once it repeats. The
    // check runs on the maintenance queue, where the start block changes these fields.
    maintenanceQueue_->sync([&] { scheduled = timer_ || timerStartToken_; });
    return scheduled;
}

void FLTAnalyticsController::scheduleSessionMaintenance() {
    // The old timer goes before the settings are checked, so a feature switched off or an interval
    // of 0 leaves none running.
    cancelTimer();
    const quint32 interval = settings_.flushIntervalSecs();
    if (!analyticsFeatureSwitchEnabled() || interval == 0)
        return;
    const double nowSeconds = double(now()) / 1000.0;
    const double last = double(lastMaintenanceDate().toMSecsSinceEpoch()) / 1000.0;
    const double first = initialMaintenanceTimeWithFlushInterval(interval, last, nowSeconds);
    const auto unit = collaborators_.secondLength;
    // The settings count in seconds and secondLength gives the milliseconds of one: an interval of
    // 3600 with a 1000 ms second makes 3,600,000 ms.
    const auto period = std::chrono::milliseconds(qint64(interval) * unit.count());
    const auto delay = std::chrono::milliseconds(qint64(first * double(unit.count())));
    const std::weak_ptr<FLTAnalyticsController> weak = weak_from_this();
    const quint64 generation = timerGeneration_;
    // Holds the controller weakly, as the controller owns the timer that keeps this function. A
    // strong pointer would form a cycle and neither would be freed.
    const auto fire = [weak] {
        if (const auto controller = weak.lock())
            controller->maintainSessionFragmentsIgnoringError();
    };
    // The first run has its own delay, shortened by the time since the last maintenance. The
    // repeating timer starts only from there and then uses the full period.
    timerStartToken_ = kel::after(delay, maintenanceQueue_, [weak, generation, period, fire] {
        const auto self = weak.lock();
        if (!self || self->timerGeneration_ != generation)
            return;
        // The delayed start has happened, so there is no longer a token for cancelTimer to cancel.
        self->timerStartToken_ = 0;
        fire();
        self->timer_ = std::make_shared<kel::TimerSource>(self->maintenanceQueue_, period,
                                                          self->collaborators_.timerLeeway, fire);
        self->timer_->start();
    });
}

// MARK: - Previous session's crash

void FLTAnalyticsController::logPreviousSessionCrashedOnDate(const std::optional<QDateTime>& date) {
    KELLog::debug(u"[Faultline:Tally] Logging previous session crashed event {date: %1}"_s.arg(
        date ? date->toString(Qt::ISODateWithMs) : u"(null)"_s));
    if (!date || !date->isValid())
        return;
    const qint64 milliseconds = date->toMSecsSinceEpoch();
    // Rounds down to whole seconds for dates before 1970 too: -1500 ms gives -(2499 / 1000) = -2,
    // where plain division would give -1. A later date of 1999 ms gives 1.
    const qint64 seconds = milliseconds >= 0 ? milliseconds / 1000 : -((-milliseconds + 999) / 1000);
    // Back in milliseconds with the fraction dropped, so 1999 becomes 1000.
    const quint64 crashTime = quint64(seconds) * 1000;
    const std::weak_ptr<FLTAnalyticsController> weak = weak_from_this();
    onMaintenanceQueue([weak, crashTime] {
        if (const auto controller = weak.lock())
            controller->logCrashOnMaintenanceQueue(crashTime);
    });
}

void FLTAnalyticsController::logCrashOnMaintenanceQueue(quint64 crashTime) {
    // Without a previous session there is no identifier, timestamp or metadata to file the crash
    // under.
    if (!lastSession_)
        return;
    const auto crash = FLTAnalyticsApplicationLifecycleEvent::applicationCrashed(crashTime, nextEventIdentifier());
    const FLTAnalyticsMetadataEvent metadata(1, crashTime, lastSession_->metadata);
    KELOptionalError error;
    // The crash gets a fragment of its own, under the previous session's identifier but in the
    // active state. It is not the open fragment, so the next maintenance run packages and sends it
    // with the others.
    const std::optional<QString> path = repository_.eventLogFileURLForStateName(
        FLTEventLogSessionRepository::activeState, lastSession_->identifier, lastSession_->timestamp,
        collaborators_.identifierGenerator->generateSessionFragmentIdentifier(), crashTime, 1, &error);
    // Null both when no path was found and when the file can't be created, so the check below
    // covers the two cases.
    std::unique_ptr<FLTEventLogEventFile> file = path ? FLTEventLogEventFile::create(*path) : nullptr;
    QString failure;
    if (!file)
        failure = u"[Faultline:Tally] Unable to create a new session fragment to contain crash event {error: %1}"_s;
    else if (!file->appendEvent(metadata, &error))
        failure = u"[Faultline:Tally] Unable to log metadata event {error: %1}"_s;
    else if (!file->appendEvent(*crash, &error))
        failure = u"[Faultline:Tally] Unable to log crash event {error: %1}"_s;
    if (failure.isEmpty())
        return;
    KELLog::debug(failure.arg(text(error)));
    // The file object is let go before its path is removed. Removing it keeps a fragment with
    // metadata but no crash from being sent.
    file.reset();
    if (path)
        repository_.removeLogFile(*path);
}
