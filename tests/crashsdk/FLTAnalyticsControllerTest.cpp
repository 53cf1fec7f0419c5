// The analytics controller against the fake service: deferred and triggered maintenance,
// packaging into real gzip, uploads and their failures, pruning, switching off, the timer
// and the previous session's crash.

#include "crashsdk/base/KELNotificationCenter.h"
#include "crashsdk/keel/KELSettingsOnboardingManager.h"
#include "crashsdk/network/FLTUserDefaults.h"
#include "crashsdk/tally/FLTAnalyticsController.h"
#include "crashsdk/tally/FLTAnalyticsNetworkingClient.h"
#include "crashsdk/tally/FLTTallyEvent.h"
#include "crashsdk/tally/Tally.h"
#include "tests/crashsdk/CrashSDKTestSupport.h"
#include "tests/support/FakeCrashService.h"
#include "tests/support/TestHelpers.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <future>
#include <map>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using qvtest::FakeCrashService;
using qvtest::ScriptedHttpServer;

namespace {

// Gives sorted paths relative to root, so that tests can compare them literally. root must have no
// trailing slash, as one character beyond its length is cut off. Folders are not listed, and a
// missing root gives an empty list.
QStringList filesUnder(const QString& root) {
    QStringList files;
    QDirIterator it(root, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(it.next().mid(root.size() + 1));
    files.sort();
    return files;
}

// A file that can't be opened reads as empty, so the failure shows up in the caller's checks of
// the content.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArrayList keysOf(const QList<qvtest::AnalyticsRecord>& records) {
    QByteArrayList keys;
    for (const auto& record : records)
        keys.append(record.key);
    return keys;
}

// Joins one controller to a fake service, its own notification center and defaults, and a
// temporary folder. The usual order is start(), deliverSettings() or analytics(), some events,
// then maintain(). The controller's callbacks use mutex, settings and reports, which are declared
// after it and so destroyed before it; the destructor therefore calls stop() while they still
// exist.
class Harness {
public:
    Harness() { fake.setStatus(FakeCrashService::Status::Activated); }
    ~Harness() { stop(); }

    // May be called again after stop(): the folder and defaults stay, while the execution
    // identifier moves on from session1 to session2, as for a relaunch. secondLength is read here,
    // so a test must change it beforehand. No settings are delivered by this call.
    void start(bool firstInstall = false) {
        FLTAnalyticsController::Collaborators with;
        with.facts.APIKey = u"KEY"_s;
        with.facts.installID = u"abc"_s;
        with.facts.isFirstInstall = firstInstall;
        with.facts.executionIdentifier = u"session%1"_s.arg(++sessions);
        with.facts.settings = [this] {
            std::lock_guard lock(mutex);
            return settings;
        };
        with.userDefaults = &defaults;
        with.notificationCenter = &center;
        with.secondLength = secondLength;
        with.timerLeeway = 1ms;
        auto client = std::make_shared<FLTAnalyticsNetworkingClient>();
        // Ignores the requested delay and queues the next attempt at once, so a retried upload
        // doesn't slow the test down.
        client->networkClient()->setRetryScheduler([](double, kel::Task attempt) { kel::globalQueue().async(attempt); });
        with.networkingClient = client;
        controller = FLTAnalyticsController::create(with.facts.executionIdentifier, root(), std::nullopt, with);
        // In a helper, ASSERT_TRUE leaves just start(), not the test that called it.
        ASSERT_TRUE(controller);
        // Collects the reports that runs() counts, whichever way a run was started: by maintain(),
        // by size, by the timer or by arriving settings.
        controller->setMaintenanceObserver([this](const FLTAnalyticsMaintenanceReport& report) {
            std::lock_guard lock(mutex);
            reports.append(report);
        });
        idle();
    }

    void stop() {
        if (!controller)
            return;
        idle();
        controller.reset();
    }

    // The settings the fake serves now, as the kit would announce them.
    void deliverSettings() {
        const QVariantMap document = QJsonDocument::fromJson(fake.currentSettingsDocument()).toVariant().toMap();
        {
            // The document is stored before the notification goes out, so that whoever reacts to
            // it reads the new one. The block ends the lock before the post: the settings callback
            // takes the same non-recursive mutex and would deadlock if called on this thread.
            std::lock_guard lock(mutex);
            settings = document;
        }
        center.post(KELSettingsAvailableNotification);
        idle();
    }

    // The section replaces the previous one: a url or limit set by an earlier call is back at the
    // fake's default unless it is repeated.
    void analytics(const QVariantMap& section) {
        fake.setAnalyticsSettings(section);
        deliverSettings();
    }

    // Asks for a run and blocks until its completion, upload step included, has delivered the
    // report. After 15 s it records a failure and returns a default report, so the caller goes on.
    FLTAnalyticsMaintenanceReport maintain() {
        // Shared and captured by value, because a completion that comes after the timeout would
        // otherwise write to locals that no longer exist.
        auto done = std::make_shared<std::optional<FLTAnalyticsMaintenanceReport>>();
        auto doneMutex = std::make_shared<std::mutex>();
        controller->maintainSessionFragments([done, doneMutex](const FLTAnalyticsMaintenanceReport& report) {
            std::lock_guard lock(*doneMutex);
            *done = report;
        });
        EXPECT_TRUE(qvtest::waitUntil([&] {
            std::lock_guard lock(*doneMutex);
            return done->has_value();
        }, 15s));
        std::lock_guard lock(*doneMutex);
        return done->value_or(FLTAnalyticsMaintenanceReport());
    }

    // Waits until the controller's queues have run what was given to them.
    void idle() {
        // The empty block waits its turn behind the work queued earlier. An upload in progress is
        // not covered by this; maintain() waits for that.
        if (controller)
            controller->sessionMaintenanceQueue()->sync([] {});
    }

    int runs() {
        std::lock_guard lock(mutex);
        return int(reports.size());
    }

    QString root() const { return dir.path() + u"/analytics"_s; }
    // Paths start below the state's folder, for example "5_old/1_F/2.log.zip" for PACKAGED.
    QStringList files(const QString& state) const { return filesUnder(root() + u"/v1/"_s + state); }

    QTemporaryDir dir;
    FakeCrashService fake;
    KELNotificationCenter center;
    FLTUserDefaults defaults{dir.path() + u"/defaults"_s};
    std::chrono::milliseconds secondLength{1000};
    std::shared_ptr<FLTAnalyticsController> controller;
    std::mutex mutex;
    std::optional<QVariantMap> settings;
    QList<FLTAnalyticsMaintenanceReport> reports;
    int sessions = 0;
};

// The result of create() is dereferenced directly, so the name and attributes must be ones it
// accepts.
void logCustom(FLTAnalyticsController& controller, const QString& name, const QVariantMap& attributes = {}) {
    controller.logCustomEvent(*FLTTallyCustomEvent::create(name, attributes));
}

} // namespace

// Logs one event of each priority before settings exist, then follows them through packaging,
// upload and removal. Priorities 0, 1 and 2 end up in 0.log.zip, 1.log.zip and 2.log.zip.
TEST(FLTAnalyticsController, DeferredMaintenanceRunsWhenSettingsArriveAndUploadsGzippedLogs) {
    Harness h;
    h.start(/*firstInstall*/ true);
    h.controller->logAppInstalled(); // priority 0, before any settings: deferred
    h.controller->logAppLaunched();
    // Quotes, a newline and tabs are the characters that could break the format: log lines end in
    // a newline, their fields are split by tabs and the payload is JSON.
    logCustom(*h.controller, u"played"_s, {{u"title"_s, u"A \"film\"\nwith\ttabs"_s}});
    // Leaves time for a run that started too early to show itself; checked at once, the zero would
    // prove little.
    qvtest::spinEventLoop(200ms);
    EXPECT_EQ(h.runs(), 0);
    EXPECT_TRUE(h.fake.uploads().isEmpty());

    h.deliverSettings();
    ASSERT_TRUE(qvtest::waitUntil([&] { return h.runs() >= 1; }, 10s));
    const QList<qvtest::AnalyticsUpload> uploads = h.fake.uploads();
    ASSERT_EQ(uploads.size(), 1);
    const qvtest::AnalyticsUpload& upload = uploads.first();
    EXPECT_EQ(qvtest::analyticsHeaderProblems(upload.request, "KEY"), QStringList());
    QByteArrayList names;
    for (const auto& file : upload.files) {
        names.append(file.name);
        EXPECT_EQ(file.fieldName, file.name);
        EXPECT_EQ(file.contentType, "application/vnd.faultline.mac.events");
        // Stops here if the content could not be unpacked, since the checks below need the
        // records.
        ASSERT_TRUE(file.log) << file.name.constData();
        EXPECT_TRUE(file.recordsComplete);
        ASSERT_FALSE(file.records.isEmpty());
        EXPECT_EQ(file.records.first().key, "metadata"); // every log begins with the metadata line
        // The standard tool accepts the stream as it stands.
        const QString copy = h.dir.filePath(QString::fromLatin1(file.name));
        QFile out(copy);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(file.compressed);
        out.close();
        EXPECT_EQ(QProcess::execute(u"gzip"_s, {u"-t"_s, copy}), 0) << file.name.constData();
    }
    EXPECT_EQ(names, (QByteArrayList{"0.log.zip", "1.log.zip", "2.log.zip"}));
    EXPECT_EQ(keysOf(upload.files[0].records), (QByteArrayList{"metadata", "app_installed"}));
    EXPECT_EQ(keysOf(upload.files[1].records), (QByteArrayList{"metadata", "app_launched"}));
    // An assertion, not an expectation, because the next line indexes the second record.
    ASSERT_EQ(keysOf(upload.files[2].records), (QByteArrayList{"metadata", "custom"}));
    const QVariantMap custom = QJsonDocument::fromJson(*upload.files[2].records[1].payload).toVariant().toMap();
    EXPECT_EQ(custom.value(u"custom_attributes"_s).toMap().value(u"title"_s).toString(), u"A \"film\"\nwith\ttabs"_s);
    // After a 200 the packaged fragment is gone; only the open fragment remains.
    EXPECT_TRUE(h.files(u"PACKAGED"_s).isEmpty());
    // files() lists no folders, so an open fragment without any log yet leaves this empty even
    // though its folder exists.
    EXPECT_TRUE(h.files(u"ACTIVE"_s).isEmpty());
    EXPECT_TRUE(QFileInfo(h.controller->currentSessionFragmentDirectoryURL()).isDir());
}

// Takes one fragment through a refusal, an unreachable server and a temporary error. It has to
// stay in PACKAGED until a 200 arrives, and its content must not change on the way.
TEST(FLTAnalyticsController, FailedUploadsKeepTheirFragments) {
    Harness h;
    h.start();
    h.deliverSettings();
    h.controller->logAppLaunched(); // written before it returns
    // A scripted response serves one request; later ones get the fake's normal 200 again. That is
    // why the 503 below is followed by a successful retry within the same run.
    h.fake.script(FakeCrashService::Kind::Analytics, ScriptedHttpServer::Response::withBody("{}", "application/json", 400));
    const FLTAnalyticsMaintenanceReport refused = h.maintain();
    EXPECT_FALSE(refused.transmitPackagedSessionFragments); // the run as a whole goes on
    EXPECT_EQ(h.files(u"PACKAGED"_s).size(), 1);

    // Offline: nothing listens at the URL.
    h.analytics({{u"url"_s, u"http://127.0.0.1:1/analytics"_s}});
    h.maintain();
    EXPECT_EQ(h.files(u"PACKAGED"_s).size(), 1);

    // A 503 is retried; then the fragment goes.
    h.analytics({});
    h.fake.script(FakeCrashService::Kind::Analytics, ScriptedHttpServer::Response::withBody("{}", "application/json", 503));
    h.maintain();
    EXPECT_TRUE(h.files(u"PACKAGED"_s).isEmpty());
    const QList<qvtest::AnalyticsUpload> uploads = h.fake.uploads();
    // The offline attempt is missing from the count because it never reached the fake.
    ASSERT_EQ(uploads.size(), 3); // the 400, then the same fragment again: 503, then 200
    ASSERT_EQ(uploads[2].files.size(), 1);
    // Equal logs show that the kept fragment was sent again as it was, without being packaged anew
    // with other content.
    EXPECT_EQ(uploads[2].files[0].log, uploads[0].files[0].log);
    EXPECT_EQ(keysOf(uploads[2].files[0].records), (QByteArrayList{"metadata", "app_launched"}));
}

// The two codes belong to the upload step alone: packaging and pruning still do their part in a
// run that can't send.
TEST(FLTAnalyticsController, ASecondRunDuringAnUploadReportsMinusOneAndNoURLMinusTwo) {
    Harness h;
    h.start();
    // A null url takes the address out of the settings, so packaging succeeds but the upload step
    // ends with -2 and the file stays.
    h.analytics({{u"url"_s, QVariant()}});
    h.controller->logAppLaunched();
    const FLTAnalyticsMaintenanceReport noURL = h.maintain();
    ASSERT_TRUE(noURL.transmitPackagedSessionFragments);
    EXPECT_TRUE(noURL.transmitPackagedSessionFragments->is(FLTAnalyticsControllerErrorDomain, -2));
    EXPECT_EQ(h.files(u"PACKAGED"_s).size(), 1);

    // This section names no url, so the fake's own is back and the fragment left over from the
    // first part can be sent.
    h.analytics({{u"max_pending_send_file_count"_s, 100}});
    auto slow = ScriptedHttpServer::Response::withBody("{}", "application/json", 200);
    // Keeps the first upload open for 1.5 s, long enough for a whole second run to begin and end
    // inside it.
    slow.delay = 1500ms;
    h.fake.script(FakeCrashService::Kind::Analytics, slow);
    std::atomic<bool> firstDone{false};
    h.controller->maintainSessionFragments([&](const FLTAnalyticsMaintenanceReport&) { firstDone = true; });
    // The second run may start only once the request has arrived; earlier, there might be no
    // upload for it to collide with.
    ASSERT_TRUE(qvtest::waitUntil([&] { return !h.fake.uploads().isEmpty() || !h.fake.requests().isEmpty(); }, 5s));
    const FLTAnalyticsMaintenanceReport second = h.maintain();
    ASSERT_TRUE(second.transmitPackagedSessionFragments);
    EXPECT_TRUE(second.transmitPackagedSessionFragments->is(FLTAnalyticsControllerErrorDomain, -1));
    EXPECT_FALSE(second.pruneSessionFragmentLogFiles);
    // Shows that the second report came back while the first run was still waiting for its
    // response, so the two did overlap.
    EXPECT_FALSE(firstDone.load());
    EXPECT_TRUE(qvtest::waitUntil([&] { return firstDone.load(); }, 10s));
    EXPECT_TRUE(h.files(u"PACKAGED"_s).isEmpty());
}

// Plants 4 fragments with 3 priorities each, 12 files against a limit of 10, so two must go.
// Priority 2 is the lowest, and its oldest files are those of fragments 1 and 2; fragment 3 keeps
// its 2.log.zip, and fragment 1 keeps its more important 0.log.zip.
TEST(FLTAnalyticsController, PruningTakesTheOldestLowestPriorityFiles) {
    Harness h;
    h.start();
    // Without a url nothing is uploaded, so a file that disappears can only have been pruned.
    h.analytics({{u"url"_s, QVariant()}, {u"max_pending_send_file_count"_s, 10}});
    const FLTEventLogSessionRepository& repository = h.controller->logSessionRepository();
    for (quint64 fragment = 1; fragment <= 4; ++fragment) {
        for (quint64 priority = 0; priority < 3; ++priority) {
            const auto log = repository.eventLogFileURLForStateName(u"PACKAGED"_s, u"old"_s, 5, u"F"_s, fragment, priority);
            ASSERT_TRUE(log);
            QFile file(*log + u".zip"_s);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            // One byte is enough, since the limit is on the number of files and these are never
            // sent.
            file.write("z");
        }
    }
    const FLTAnalyticsMaintenanceReport report = h.maintain();
    EXPECT_FALSE(report.pruneSessionFragmentLogFiles);
    const QStringList left = h.files(u"PACKAGED"_s);
    EXPECT_EQ(left.size(), 10);
    EXPECT_FALSE(left.contains(u"5_old/1_F/2.log.zip"_s));
    EXPECT_FALSE(left.contains(u"5_old/2_F/2.log.zip"_s));
    EXPECT_TRUE(left.contains(u"5_old/3_F/2.log.zip"_s));
    EXPECT_TRUE(left.contains(u"5_old/1_F/0.log.zip"_s));
}

// Turning collection off must delete the whole folder, and events logged afterwards must not bring
// it back.
TEST(FLTAnalyticsController, SwitchingOffRemovesTheTree) {
    Harness h;
    h.start();
    h.controller->logAppLaunched();
    // Makes sure there is something to remove; otherwise the checks below would pass on a tree
    // that never existed.
    ASSERT_FALSE(h.files(u"ACTIVE"_s).isEmpty());
    h.fake.setCollectAnalytics(false);
    h.deliverSettings();
    EXPECT_FALSE(QFileInfo::exists(h.root()));
    EXPECT_FALSE(h.controller->analyticsFeatureSwitchEnabled());
    h.controller->logAppLaunched();
    logCustom(*h.controller, u"ignored"_s);
    // Lets work queued by the two ignored events finish before looking, so a folder recreated late
    // would be noticed.
    h.idle();
    EXPECT_FALSE(QFileInfo::exists(h.root()));
}

// A disk that fills up while a fragment is packaged: nothing of that package goes out and
// no half-made package stays; with room again the fragment is sent whole, once.
TEST(FLTAnalyticsController, AFragmentWhosePackagingFailedIsNeverSentHalfWritten) {
    Harness h;
    h.start();
    h.deliverSettings();
    // Random identifiers hardly compress: at 122 random bits each, 300 of them need about 4,575
    // bytes, well over the 2,048 allowed below. Repeated text could shrink under the limit and the
    // packaging would succeed.
    constexpr int events = 300;
    for (int n = 0; n < events; ++n)
        logCustom(*h.controller, u"e"_s, {{u"noise"_s, QUuid::createUuid().toString()}});
    // The events must be on disk before the limit applies, or it would cut the log itself short
    // instead of its package.
    h.controller->waitForPendingEvents();
    {
        // Lives just for this block, so the run after it has room again.
        const crashtest::FileSizeLimit full(2048);
        const FLTAnalyticsMaintenanceReport failed = h.maintain();
        EXPECT_TRUE(failed.packageClosedSessionFragments);
    }
    EXPECT_TRUE(h.fake.uploads().isEmpty());
    // Packages in the making sit in a folder ending in ".prep"; a failed attempt must not leave
    // one behind.
    for (const QString& file : h.files(u"PACKAGED"_s))
        EXPECT_FALSE(file.contains(u".prep/"_s)) << file.toStdString();

    h.maintain();
    const QList<qvtest::AnalyticsUpload> uploads = h.fake.uploads();
    ASSERT_EQ(uploads.size(), 1);
    int custom = 0;
    for (const auto& file : uploads.first().files) {
        EXPECT_TRUE(file.recordsComplete) << file.name.constData();
        // Added up over the files of the single upload: fewer than 300 would mean lost events,
        // more would mean duplicates.
        custom += int(keysOf(file.records).count("custom"));
    }
    EXPECT_EQ(custom, events);
}

// Many threads logging past the size limit: one run is pending at a time, the fragments
// switch between the events of a batch, and every event reaches the service once.
TEST(FLTAnalyticsController, ABurstPastTheSizeLimitQueuesOneRunAtATime) {
    Harness h;
    h.start();
    constexpr int threads = 16;
    constexpr int perThread = 500;
    // Starts count threads and returns when their events are written. The thread number goes into
    // the event name and n into an attribute, so each pair marks one event, provided that two
    // bursts don't share thread numbers.
    const auto burst = [&h](int firstThread, int count) {
        std::vector<std::thread> callers;
        for (int thread = firstThread; thread < firstThread + count; ++thread) {
            callers.emplace_back([&h, thread] {
                for (int n = 0; n < perThread; ++n)
                    logCustom(*h.controller, u"t%1"_s.arg(thread), {{u"n"_s, n}});
            });
        }
        for (std::thread& caller : callers)
            caller.join();
        h.controller->waitForPendingEvents();
    };

    // The maintenance queue held through a burst that passes the limit many times over:
    // the runs pending when it is let go are counted as they run (no URL, so each run ends
    // on the queue, upload step included).
    h.analytics({{u"max_byte_size_per_file"_s, 16 * 1024}, {u"url"_s, QVariant()}});
    // The block queued below waits on this promise, which keeps the maintenance queue busy while
    // events are still being written. Run requests therefore pile up behind it, or merge, until
    // set_value().
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    h.controller->sessionMaintenanceQueue()->async([released] { released.wait(); });
    constexpr int heldThreads = 4;
    burst(0, heldThreads);
    // With the queue held, no fragment can be packaged, so what was logged is still in ACTIVE. The
    // sum has to pass 131,072 bytes, eight times the limit; otherwise a single pending run would
    // be no achievement.
    qint64 logged = 0;
    for (const QString& file : h.files(u"ACTIVE"_s))
        logged += QFileInfo(h.root() + u"/v1/ACTIVE/"_s + file).size();
    ASSERT_GT(logged, 8 * 16 * 1024); // each event after the first 16 KiB asked for a run
    const int beforeRelease = h.runs();
    release.set_value();
    // The empty block lines up behind the runs that were already pending, so they have been
    // counted when this returns.
    h.idle();
    EXPECT_EQ(h.runs() - beforeRelease, 1) << "size-triggered runs pending at the end of the burst";

    // Unheld, with uploads: at most ten runs a second.
    h.analytics({{u"max_byte_size_per_file"_s, 64 * 1024}});
    QElapsedTimer clock;
    clock.start();
    // Threads 4 to 15, so no pair of thread and n repeats one from the held burst.
    burst(heldThreads, threads - heldThreads);
    h.idle(); // the runs the burst queued have begun, and all but the last finished
    // At least one second is counted: a burst done in 0.2 s may still use ten runs, one of 3 s may
    // use thirty.
    const double seconds = std::max(1.0, double(clock.elapsed()) / 1000.0);
    // Counts from the start of the test, so the run of the held burst is included in the figure.
    const int burstRuns = h.runs();
    EXPECT_LE(burstRuns, int(10 * seconds)) << "in " << seconds << " s";

    // Drained (a run that finds an upload under way sends nothing): each event went out once.
    EXPECT_TRUE(qvtest::waitUntil([&] {
        // A run that meets an upload in progress reports an error, so the loop asks again. It ends
        // with a run free of upload errors that leaves PACKAGED empty.
        const FLTAnalyticsMaintenanceReport report = h.maintain();
        return !report.transmitPackagedSessionFragments && h.files(u"PACKAGED"_s).isEmpty();
    }, 20s));
    std::map<std::pair<int, int>, int> seen;
    for (const qvtest::AnalyticsUpload& upload : h.fake.uploads()) {
        for (const auto& file : upload.files) {
            EXPECT_TRUE(file.recordsComplete);
            for (const auto& record : file.records) {
                if (record.key != "custom")
                    continue;
                const QVariantMap payload = QJsonDocument::fromJson(record.payload.value_or(QByteArray())).toVariant().toMap();
                // "t12" without its first letter gives thread 12; with n = 7 the key is {12, 7}.
                // The value counts how often that event arrived.
                ++seen[{payload.value(u"custom_type"_s).toString().mid(1).toInt(),
                        payload.value(u"custom_attributes"_s).toMap().value(u"n"_s).toInt()}];
            }
        }
    }
    // 16 threads with 500 events make 8,000 different keys. A lost event lowers this number, while
    // one sent twice shows only in the check below.
    EXPECT_EQ(int(seen.size()), threads * perThread); // the held burst's events too
    EXPECT_TRUE(std::all_of(seen.cbegin(), seen.cend(), [](const auto& entry) { return entry.second == 1; }));
}

// Covers the ways a run starts by itself: a log growing past its limit, and a timer whose first
// firing depends on the stored date of the last maintenance.
TEST(FLTAnalyticsController, TimerAndSizeTrigger) {
    Harness h;
    // Set before start(), which hands it to the controller. A second of the settings now lasts 10
    // ms, so an interval of 300 takes 3 s.
    h.secondLength = 10ms;
    h.start();
    // An interval of 0 leaves the timer off, so the next run can come from the size limit alone.
    h.analytics({{u"flush_interval_secs"_s, 0}});
    EXPECT_FALSE(h.controller->isTimerScheduled());

    // The size trigger starts a run.
    h.analytics({{u"max_byte_size_per_file"_s, 300}});
    // The two values alone take 200 bytes; names, the remaining JSON and the metadata line bring
    // the log past 300.
    logCustom(*h.controller, u"big"_s, {{u"a"_s, QString(100, u'a')}, {u"b"_s, QString(100, u'b')}});
    EXPECT_TRUE(qvtest::waitUntil([&] { return h.runs() >= 1; }, 10s));
    EXPECT_EQ(h.fake.uploads().size(), 1);

    // A stored date long past: the first firing comes at once, then every interval.
    h.defaults.setObject(QDateTime::currentDateTimeUtc().addSecs(-3600), FLTAnalyticsController::lastMaintenanceDateKey);
    const int before = h.runs();
    // Delivering settings sets up the timer anew from the stored date, which is why the date is
    // written first.
    h.analytics({{u"flush_interval_secs"_s, 300}}); // 3 s here
    EXPECT_TRUE(h.controller->isTimerScheduled());
    // 2 s is less than the 3 s interval, so a run seen in this time didn't wait for a full one.
    EXPECT_TRUE(qvtest::waitUntil([&] { return h.runs() > before; }, 2s));

    // A stored date in the future counts as now: the first firing waits a whole interval.
    h.defaults.setObject(QDateTime::currentDateTimeUtc().addSecs(3600), FLTAnalyticsController::lastMaintenanceDateKey);
    h.analytics({{u"flush_interval_secs"_s, 300}});
    // Taken after the settings were delivered, so that only runs of the new timer count from here.
    const int scheduled = h.runs();
    // 1 s lies well inside the 3 s interval: a firing at once would show, a regular one can't have
    // come yet.
    qvtest::spinEventLoop(1s);
    EXPECT_EQ(h.runs(), scheduled);
    EXPECT_TRUE(qvtest::waitUntil([&] { return h.runs() > scheduled; }, 8s));
}

// Four threads log 400 events each without settings, and the open log is read directly. Order is
// promised within one thread; how the threads interleave is left open.
TEST(FLTAnalyticsController, LowPriorityEventsFromManyThreadsAreAllWrittenInTheirOrder) {
    Harness h;
    h.start();
    constexpr int threads = 4;
    constexpr int perThread = 400;
    std::vector<std::thread> callers;
    for (int thread = 0; thread < threads; ++thread) {
        callers.emplace_back([&h, thread] {
            for (int n = 0; n < perThread; ++n)
                logCustom(*h.controller, u"t%1"_s.arg(thread), {{u"n"_s, n}});
        });
    }
    for (std::thread& caller : callers)
        caller.join();
    h.controller->waitForPendingEvents(); // returns only once every handed-over event is written

    // Custom events have priority 2, hence this file of the fragment that is still open.
    const QByteArray log = readFile(h.controller->currentSessionFragmentDirectoryURL() + u"/2.log"_s);
    std::array<int, threads> next{};
    int custom = 0;
    for (const QByteArray& line : log.split('\n')) {
        const QByteArrayList fields = line.split('\t');
        // The key is the second field and the JSON payload the fourth. This skips the metadata
        // line and the empty piece that follows the last newline.
        if (fields.size() < 4 || fields[1] != "custom")
            continue;
        ++custom;
        const QVariantMap payload = QJsonDocument::fromJson(fields[3]).toVariant().toMap();
        const int thread = payload.value(u"custom_type"_s).toString().mid(1).toInt();
        // Guards the array index below.
        ASSERT_TRUE(thread >= 0 && thread < threads);
        // Each thread has its own expected number: after n = 0 and 1 of thread 2, next[2] is 2. A
        // gap, a repeat or a swap fails. The macro evaluates its arguments once, so the increment
        // is counted once.
        EXPECT_EQ(payload.value(u"custom_attributes"_s).toMap().value(u"n"_s).toInt(), next[size_t(thread)]++);
    }
    EXPECT_EQ(custom, threads * perThread);
    EXPECT_TRUE(log.startsWith(QByteArray::number(h.controller->sessionTimestamp()) + "\tmetadata\t"));
}

// Runs two sessions over one folder. The second reports a crash of the first, and the event has to
// land in the first session's folder with that session's metadata.
TEST(FLTAnalyticsController, PreviousSessionCrashGoesIntoThatSession) {
    Harness h;
    h.start();
    // Read before stop(), which gives up the controller that knows them.
    const QString firstSession = h.controller->sessionIdentifier();
    const quint64 firstTimestamp = h.controller->sessionTimestamp();
    const QByteArray firstMetadata = h.controller->metadataJSONData().value_or(QByteArray());
    h.stop();

    h.start();
    // 12,900 ms is cut down to whole seconds, not rounded: both the fragment's name and the
    // record's timestamp carry 12000.
    h.controller->logPreviousSessionCrashedOnDate(QDateTime::fromMSecsSinceEpoch(12900));
    h.idle();
    // A session's folder is named by its timestamp and identifier, so this points at the first
    // session, not the one now running.
    const QString sessionDir = u"%1_%2"_s.arg(firstTimestamp).arg(firstSession);
    const QStringList crashed = filesUnder(h.root() + u"/v1/ACTIVE/"_s + sessionDir);
    ASSERT_EQ(crashed.size(), 1);
    EXPECT_TRUE(crashed.first().startsWith(u"12000_"_s));
    // A crash has priority 1, so it goes into 1.log.
    EXPECT_TRUE(crashed.first().endsWith(u"/1.log"_s));
    bool complete = false;
    const auto records = qvtest::parseEventLog(readFile(h.root() + u"/v1/ACTIVE/"_s + sessionDir + u'/' + crashed.first()),
                                               &complete);
    EXPECT_TRUE(complete);
    ASSERT_EQ(keysOf(records), (QByteArrayList{"metadata", "app_crashed"}));
    // Compared with the bytes saved from the first session; metadata written by the second would
    // belong to the wrong launch.
    EXPECT_EQ(records[0].payload, std::optional(firstMetadata));
    EXPECT_EQ(records[1].timestamp, 12000u);

    // The next run packages and sends it with this run's other closed fragments.
    h.deliverSettings();
    h.maintain();
    // Other closed fragments may go out in the same run, so all uploads are searched without
    // assuming a position.
    bool sent = false;
    for (const auto& upload : h.fake.uploads()) {
        for (const auto& file : upload.files)
            sent = sent || keysOf(file.records).contains("app_crashed");
    }
    EXPECT_TRUE(sent);
}

// A missing token doesn't prevent the start, and a second start changes nothing even with a token:
// the same controller stays in place.
TEST(Tally, StartsOnceAndIgnoresANilName) {
    Tally tally;
    tally.startWithBetaToken(std::nullopt);
    const auto controller = tally.analyticsController();
    ASSERT_TRUE(controller);
    tally.startWithBetaToken(u"2:OTHER"_s);
    EXPECT_EQ(tally.analyticsController(), controller);
    EXPECT_EQ(controller->analyticsRootDirectoryURL(), Tally::analyticsRootDirectory());
    // The session's files are prepared off the starting thread.
    ASSERT_TRUE(controller->waitUntilStarted(std::chrono::seconds(10)));
    EXPECT_TRUE(QFileInfo(controller->currentSessionFragmentDirectoryURL()).isDir());
    EXPECT_EQ(tally.kitClassName(), u"Tally"_s);
    EXPECT_EQ(tally.bundleIdentifier(), u"com.faultline.tally.mac"_s);
}
