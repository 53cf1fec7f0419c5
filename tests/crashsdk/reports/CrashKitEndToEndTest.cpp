// The kit in real processes: a child program (crashkit-child) started as the application
// starts the kit, crashed, and started again against the fake crash service.

#include "tests/crashsdk/reports/ReportsTestSupport.h"
#include "tests/support/FakeCrashService.h"
#include "tests/support/TestHelpers.h"
#include "tests/support/TestPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using qvtest::FakeCrashService;

namespace {

// One installation of the child: its own home and XDG folders, bundle information and
// settings document, kept across its runs.
class ChildInstallation {
public:
    // Creates the folders that start() later hands to the child as its home and XDG directories,
    // and copies the application's bundle information beside them. setSettings({}) then writes the
    // fake service's own settings, so a settings document is in place before the first run.
    ChildInstallation() {
        for (const char* folder : {"home", "cache", "config", "data"})
            QDir().mkpath(root_.path() + u'/' + QLatin1StringView(folder));
        QFile info(qvtest::path(QV_APP_INFO));
        info.open(QIODevice::ReadOnly);
        reportstest::writeFile(root_.path() + u"/Info.json"_s, info.readAll());
        setSettings({});
    }

    // The settings document the next start finds: the fake's, with these features.
    void setSettings(const QVariantMap& features) {
        // Each call builds the document afresh from the fake's, so features given in an earlier
        // call do not carry over. A given feature replaces the fake's value of the same name, and
        // the fake's other features stay.
        QJsonObject document = QJsonDocument::fromJson(FakeCrashService::settingsDocument(FakeCrashService::Status::Activated)).object();
        QVariantMap merged = document.value(u"features"_s).toObject().toVariantMap();
        for (auto it = features.cbegin(); it != features.cend(); ++it)
            merged.insert(it.key(), it.value());
        document.insert(u"features"_s, QJsonObject::fromVariantMap(merged));
        // This must lie under the same "cache" folder that start() exports as XDG_CACHE_HOME, or
        // the child would not find the document.
        const QString folder = root_.path() + u"/cache/io.keel.sdk.mac.data/com.quenvo.Quenvo"_s;
        QDir().mkpath(folder);
        reportstest::writeFile(folder + u"/settings.json"_s, QJsonDocument(document).toJson());
    }

    [[nodiscard]] QString store() const { return root_.path() + u"/cache/com.faultline.data/com.quenvo.Quenvo/v3"_s; }
    // Lists files as well as folders. A state folder that does not exist gives an empty list too,
    // so an empty result does not prove that anything was ever there.
    [[nodiscard]] QStringList entries(const QString& state) const {
        return QDir(store() + u'/' + state).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    }

    // The caller has to keep the returned object for as long as the child should run, because
    // destroying a QProcess kills its process. The child inherits the test's environment, and the
    // values set below replace inherited ones of the same name.
    std::unique_ptr<QProcess> start(const QStringList& arguments, const QList<std::pair<QByteArray, QByteArray>>& extra = {}) {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        const auto set = [&](const char* name, const QString& value) { environment.insert(QLatin1StringView(name), value); };
        set("HOME", root_.path() + u"/home"_s);
        set("XDG_CACHE_HOME", root_.path() + u"/cache"_s);
        set("XDG_CONFIG_HOME", root_.path() + u"/config"_s);
        set("XDG_DATA_HOME", root_.path() + u"/data"_s);
        set("QV_BUNDLE_INFO", root_.path() + u"/Info.json"_s);
        set("QT_QPA_PLATFORM", u"offscreen"_s);
        set("SettingsEndpoint", service.baseUrl().toString());
        set("ConfigureEndpoint", service.baseUrl().toString());
        set("FaultlineReportsEndpoint", service.baseUrl().toString());
        // Applied last, so a test can override any of the variables above.
        for (const auto& [name, value] : extra)
            environment.insert(QString::fromUtf8(name), QString::fromUtf8(value));
        process->setProcessEnvironment(environment);
        process->start(qvtest::path(QV_CRASHKIT_CHILD), arguments);
        process->waitForStarted();
        return process;
    }

    // A run that crashes in crashkit::writeThroughNullPointer; true once it died of SIGSEGV.
    bool crashOnce(const QStringList& arguments = {u"--crash"_s}) {
        // A child still running after 20 seconds gives false, and the local process object then
        // kills it on leaving the function. A normal exit gives false as well.
        const auto process = start(arguments);
        return process->waitForFinished(20000) && process->exitStatus() == QProcess::CrashExit;
    }

    // A second report beside the only one in "active", as another crashed run would leave it.
    void duplicateReport(const QString& identifier) {
        // Call this while exactly one entry is in "active". With none, value(0) is an empty string
        // and the original would be the "active" folder itself.
        const QString active = store() + u"/active"_s;
        const QString original = active + u'/' + entries(u"active"_s).value(0);
        const QString copy = active + u'/' + identifier;
        QDir().mkpath(copy);
        for (const QString& name : QDir(original).entryList(QDir::Files))
            QFile::copy(original + u'/' + name, copy + u'/' + name);
        // The metadata carries the session's identifier, which is also its folder's name. Without
        // this rewrite both folders would claim the same session. The pattern matches the
        // serialised bytes exactly, with no space after the colon, and a replace that finds
        // nothing leaves the text as it was.
        const QByteArray metadata = reportstest::readFile(copy + u"/metadata.clsrecord"_s);
        QByteArray renamed = metadata;
        renamed.replace("\"session_id\":\"" + QFileInfo(original).fileName().toUtf8() + '"',
                        "\"session_id\":\"" + identifier.toUtf8() + '"');
        QFile::remove(copy + u"/metadata.clsrecord"_s);
        reportstest::writeFile(copy + u"/metadata.clsrecord"_s, renamed);
    }

    static void stop(QProcess& process) {
        // SIGKILL leaves the child no chance to tidy up, so the store stays as it was at that
        // moment. Waiting afterwards means that a caller reading the store, as the cut-off upload
        // test does, no longer races with a running child.
        if (process.state() != QProcess::NotRunning) {
            ::kill(pid_t(process.processId()), SIGKILL);
            process.waitForFinished(5000);
        }
    }

    [[nodiscard]] int uploads() const { return int(service.reportUploads().size()); }

    // Public so that tests can script answers and look at the uploads. It outlives the single
    // runs, so uploads() counts over all starts of this installation.
    FakeCrashService service;

private:
    // Removed with the installation. The tests declare their processes after it, so those are
    // destroyed first and no child is still writing when the folder goes.
    QTemporaryDir root_;
};

// Reading drains the pipe, so the text is gathered in the caller's buffer across polls. If "star"
// arrives in one poll and "ted" in the next, "started" is still found. Pass the same buffer each
// time.
bool printed(QProcess& process, const QByteArray& line, QByteArray& output) {
    output += process.readAllStandardOutput();
    return output.contains(line);
}

} // namespace

TEST(CrashKitEndToEnd, ACrashIsUploadedSymbolicatedAtTheNextStart) {
    ChildInstallation child;
    ASSERT_TRUE(child.crashOnce());
    // The crashed run left exactly one report, so the single upload awaited below can only be that
    // one.
    ASSERT_EQ(child.entries(u"active"_s).size(), 1);
    const auto next = child.start({});
    ASSERT_TRUE(qvtest::waitUntil([&] { return child.uploads() == 1; }, std::chrono::seconds(20)));
    const auto upload = child.service.reportUploads().front();
    EXPECT_TRUE(upload.complete);
    // Sent after the start returned, and still with the application's key.
    EXPECT_EQ(upload.request.header("X-Faultline-API-Key"), "5fb87377bace5bbfcb67ed04b2c6147e737dcbd2");
    // The symbolicated file goes out beside the raw record, not in its place. The demangled
    // function name and the child's own binary name show that the frames were resolved.
    const std::optional<QByteArray> symbolicated = upload.file("signal.clsrecord.symbolicated");
    ASSERT_TRUE(symbolicated);
    EXPECT_TRUE(symbolicated->contains("crashkit::writeThroughNullPointer(int volatile*)")) << symbolicated->left(2000).constData();
    EXPECT_TRUE(symbolicated->contains("crashkit-child\""));
    EXPECT_TRUE(upload.file("signal.clsrecord").has_value());
    EXPECT_TRUE(upload.file("metadata.clsrecord").value_or(QByteArray()).contains("\"host\":{"));
    // Only this run's directory is left, the package is gone and the launch got past its first turn.
    EXPECT_TRUE(qvtest::waitUntil([&] { return child.entries(u"prepared"_s).isEmpty(); }));
    // The crashed run's folder has gone from "active", and the one entry left belongs to the run
    // that is still going.
    EXPECT_EQ(child.entries(u"active"_s).size(), 1);
    // The marker goes after the first turn of the loop, which nothing orders against the upload.
    EXPECT_TRUE(qvtest::waitUntil([&] { return !QFileInfo::exists(child.store() + u"/launchmarker"_s); }));
    ChildInstallation::stop(*next);
}

// A crash record whose writer ran away after its valid lines: the upload keeps the head
// (64 MiB up to a whole line), symbolicated, and the report's own log says it was cut.
TEST(CrashKitEndToEnd, ACrashRecordOver64MiBIsSentAsItsHead) {
    ChildInstallation child;
    ASSERT_TRUE(child.crashOnce());
    const QString report = child.store() + u"/active/"_s + child.entries(u"active"_s).value(0);
    const QString record = report + u"/signal.clsrecord"_s;
    const QByteArray head = reportstest::readFile(record);
    // The appended lines must start on a line of their own. Otherwise the first would merge with
    // the record's last line and the original head would be damaged.
    ASSERT_TRUE(head.endsWith('\n'));
    QFile file(record);
    ASSERT_TRUE(file.open(QIODevice::Append));
    // One line is 12 + 80 + 3 = 95 bytes, so the loop stops at 11,038 lines, or 1,048,610 bytes. A
    // hundred such blocks make about 100 MiB, well past the limit of 67,108,864 bytes.
    QByteArray lines;
    while (lines.size() < 1024 * 1024)
        lines += "{\"runaway\":\"" + QByteArray(80, 'x') + "\"}\n";
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(file.write(lines), lines.size());
    file.close();

    const auto next = child.start({});
    ASSERT_TRUE(qvtest::waitUntil([&] { return child.uploads() == 1; }, std::chrono::seconds(60)));
    const auto upload = child.service.reportUploads().front();
    const std::optional<QByteArray> sent = upload.file("signal.clsrecord");
    ASSERT_TRUE(sent);
    EXPECT_TRUE(sent->startsWith(head));
    EXPECT_LE(sent->size(), 64 * 1024 * 1024);
    // Cutting back to a whole line may cost at most 94 bytes of a 95-byte line. indexOf gives 94
    // here, so the size must be above 67,108,864 - 95 = 67,108,769. A cut that dropped more than
    // the one broken line would fail.
    EXPECT_GT(sent->size(), 64 * 1024 * 1024 - lines.indexOf('\n') - 1);
    EXPECT_TRUE(sent->endsWith("\"}\n"));
    EXPECT_TRUE(upload.file("signal.clsrecord.symbolicated").value_or(QByteArray())
                    .contains("crashkit::writeThroughNullPointer(int volatile*)"));
    // The logged size is the record's full length before the cut, that is, the original head plus
    // the hundred blocks.
    EXPECT_TRUE(upload.file("sdk.log").value_or(QByteArray()).contains("signal.clsrecord is " +
                                                                          QByteArray::number(head.size() + 100 * lines.size())))
        << upload.file("sdk.log").value_or(QByteArray()).right(1000).constData();
    ChildInstallation::stop(*next);
}

// A run that started on a full disk has empty metadata and image records; its crash record
// is whole. The next start sends it under its folder's name. (A folder without a readable
// crash record and without metadata still goes unsent.)
TEST(CrashKitEndToEnd, ACrashWithUnreadableMetadataIsSentUnderItsFolderName) {
    ChildInstallation child;
    ASSERT_TRUE(child.crashOnce());
    const QString name = child.entries(u"active"_s).value(0);
    const QString report = child.store() + u"/active/"_s + name;
    // Truncating both files leaves signal.clsrecord as the only record with content, so the
    // identifier has to come from the folder.
    for (const QString& emptied : {u"/metadata.clsrecord"_s, u"/binary_images.clsrecord"_s}) {
        QFile file(report + emptied);
        ASSERT_TRUE(file.resize(0));
    }
    // A second folder whose metadata and crash record are both empty. It has nothing worth sending
    // and is expected to disappear without an upload.
    const QString bare = child.store() + u"/active/0123456789abcdef0123456789abcdef"_s;
    QDir().mkpath(bare);
    reportstest::writeFile(bare + u"/metadata.clsrecord"_s, "");
    reportstest::writeFile(bare + u"/signal.clsrecord"_s, "");

    const auto next = child.start({});
    ASSERT_TRUE(qvtest::waitUntil([&] { return child.uploads() == 1; }, std::chrono::seconds(20)));
    const auto upload = child.service.reportUploads().front();
    ASSERT_GE(upload.fields.size(), 1);
    const auto reportId = std::find_if(upload.fields.begin(), upload.fields.end(),
                                       [](const auto& field) { return field.name == "report_id"; });
    // Stops the test before the iterator is used, since find_if returns the end when no field
    // matches.
    ASSERT_NE(reportId, upload.fields.end());
    EXPECT_EQ(reportId->value, name.toUtf8());
    EXPECT_TRUE(upload.file("signal.clsrecord").value_or(QByteArray()).contains("{\"threads\":["));
    // Both waits come before the final count. An upload made for the bare folder would by then
    // have had its chance to arrive, so a count of 1 means that it was dropped unsent.
    EXPECT_TRUE(qvtest::waitUntil([&] { return !QFileInfo::exists(bare); }));
    EXPECT_TRUE(qvtest::waitUntil([&] { return child.entries(u"prepared"_s).isEmpty(); }));
    EXPECT_EQ(child.uploads(), 1);
    ChildInstallation::stop(*next);
}

TEST(CrashKitEndToEnd, TheDelegateHearsTheCrash) {
    ChildInstallation child;
    const auto crashed = child.start({u"--crash"_s, u"--delegate"_s});
    ASSERT_TRUE(crashed->waitForFinished(20000));
    EXPECT_EQ(crashed->exitStatus(), QProcess::CrashExit);
    // The crashing process itself prints the delegate's line, directly after "started" and before
    // it dies. QProcess still hands over the buffered output once the child has ended.
    EXPECT_TRUE(crashed->readAllStandardOutput().contains("started\ndelegate heard the crash\n"));
}

// The delegate adds keys and user details to an earlier report before it is sent.
TEST(CrashKitEndToEnd, TheDelegateTagsAnEarlierReport) {
    ChildInstallation child;
    ASSERT_TRUE(child.crashOnce());
    const auto next = child.start({u"--tag-reports"_s});
    ASSERT_TRUE(qvtest::waitUntil([&] { return child.uploads() == 1; }, std::chrono::seconds(20)));
    const FakeCrashService::ReportUpload upload = child.service.reportUploads().front();
    // All parts are joined because the test does not care which file carries the tags, only that
    // the package contains them.
    QByteArray files;
    for (const auto& field : upload.fields)
        files += upload.file(field.name).value_or(QByteArray());
    // Keys and values are stored hex-encoded, so the search is for the encoded text; "user-7", for
    // instance, appears as 757365722d37.
    EXPECT_TRUE(files.contains(QByteArray("tag-key").toHex()));
    EXPECT_TRUE(files.contains(QByteArray("tag-value").toHex()));
    EXPECT_TRUE(files.contains(QByteArray("user-7").toHex()));
    ChildInstallation::stop(*next);
}

TEST(CrashKitEndToEnd, ACrashBeforeTheFirstLoopTurnMakesTheNextStartUrgent) {
    ChildInstallation child;
    ASSERT_TRUE(child.crashOnce({u"--crash-before-loop"_s}));
    // The marker survives because this run died before the loop turn that removes it. It is what
    // the next start finds.
    EXPECT_TRUE(QFileInfo::exists(child.store() + u"/launchmarker"_s));
    const auto next = child.start({});
    QByteArray output;
    ASSERT_TRUE(qvtest::waitUntil([&] { return printed(*next, "started", output); }, std::chrono::seconds(20)));
    // Urgent: uploaded while the kit started, before the start returned.
    EXPECT_EQ(child.uploads(), 1);
    EXPECT_TRUE(qvtest::waitUntil([&] { return !QFileInfo::exists(child.store() + u"/launchmarker"_s); }));
    ChildInstallation::stop(*next);
}

TEST(CrashKitEndToEnd, ThePromptDecidesForEveryReportOfTheRun) {
    struct Case {
        const char* answer;
        int uploads;
    };
    // Each case has its own installation, so an answer remembered by one run cannot decide the
    // next. Two reports are waiting each time, hence two uploads or none, never one.
    for (const Case& test : {Case{"1000", 2}, Case{"1001", 2}, Case{"1002", 0}}) {
        ChildInstallation child;
        ASSERT_TRUE(child.crashOnce());
        child.duplicateReport(u"second-report"_s);
        // Set after the crash, so only the next start sees the prompt switched on.
        child.setSettings({{u"prompt_enabled"_s, true}});
        const auto next = child.start({u"--answers"_s, QString::fromLatin1(test.answer)});
        // Done once both earlier reports left "active" (sent or removed).
        ASSERT_TRUE(qvtest::waitUntil([&] { return child.entries(u"active"_s).size() == 1 &&
                                                   child.entries(u"processing"_s).isEmpty() &&
                                                   child.uploads() == test.uploads; },
                                      std::chrono::seconds(20)))
            << test.answer;
        // The prompt's line may still wait in the pipe when the reports have gone.
        QByteArray output;
        EXPECT_TRUE(qvtest::waitUntil([&] { return printed(*next, "prompt\t", output); }, std::chrono::seconds(5)))
            << test.answer;
        // printed() may return as soon as the beginning of the line has arrived, so whatever came
        // since is added before the output is counted and compared.
        output += next->readAllStandardOutput();
        // One question covers both reports; asking once per report would give two.
        EXPECT_EQ(output.count("prompt\t"), 1) << test.answer;
        EXPECT_TRUE(output.contains("prompt\tSend Crash Report?\tLooks like we crashed! Please help us fix the problem by "
                                    "sending a crash report.\tSend|Always Send|Don't Send\n"));
        ChildInstallation::stop(*next);
    }
}

TEST(CrashKitEndToEnd, ARunWithoutACrashIsRemovedUnasked) {
    ChildInstallation child;
    const auto quiet = child.start({u"--exit-after"_s, u"200"_s});
    ASSERT_TRUE(quiet->waitForFinished(20000));
    // A run that ends normally leaves its folder behind too, so it is the next start that has to
    // tell it from a crash.
    ASSERT_EQ(child.entries(u"active"_s).size(), 1);
    const QString earlier = child.entries(u"active"_s).front();
    child.setSettings({{u"prompt_enabled"_s, true}});
    const auto next = child.start({});
    // Looks for the earlier folder by name, because the new run adds a folder of its own and the
    // count alone would not show the removal.
    ASSERT_TRUE(qvtest::waitUntil([&] { return !child.entries(u"active"_s).contains(earlier); }, std::chrono::seconds(20)));
    EXPECT_FALSE(next->readAllStandardOutput().contains("prompt\t"));
    EXPECT_EQ(child.uploads(), 0);
    ChildInstallation::stop(*next);
}

TEST(CrashKitEndToEnd, SwitchesKeepReportsFromBeingSent) {
    ChildInstallation off;
    ASSERT_TRUE(off.crashOnce());
    off.setSettings({{u"collect_reports"_s, false}});
    const auto disabled = off.start({});
    QByteArray output;
    ASSERT_TRUE(qvtest::waitUntil([&] { return printed(*disabled, "started", output); }, std::chrono::seconds(20)));
    // Read as soon as "started" appears, so the emptying must be finished before the start
    // returns. The list includes the new run, which gets no folder either.
    EXPECT_TRUE(off.entries(u"active"_s).isEmpty());
    EXPECT_EQ(off.uploads(), 0);
    ChildInstallation::stop(*disabled);

    ChildInstallation held;
    ASSERT_TRUE(held.crashOnce());
    // Here the report is still collected and packaged, but the package stays in "prepared" and is
    // not uploaded.
    const auto waiting = held.start({}, {{"FaultlineSubmitReports", "NO"}});
    ASSERT_TRUE(qvtest::waitUntil([&] { return held.entries(u"prepared"_s).size() == 1; }, std::chrono::seconds(20)));
    EXPECT_EQ(held.uploads(), 0);
    ChildInstallation::stop(*waiting);
}

TEST(CrashKitEndToEnd, AnUploadCutOffByAKillIsSentWholeAtTheNextStart) {
    ChildInstallation child;
    ASSERT_TRUE(child.crashOnce());
    // The answer is held for 60 seconds, longer than the 20 seconds waited below, so the child is
    // killed before it can learn that the upload was accepted.
    child.service.script(FakeCrashService::Kind::Reports, {202, {}, {}, std::chrono::seconds(60)});
    const auto killed = child.start({});
    // The upload has arrived and its answer is held (other requests are answered at once).
    ASSERT_TRUE(qvtest::waitUntil([&] { return child.uploads() == 1 && child.service.server().requestsInProgress() >= 1; },
                                  std::chrono::seconds(20)));
    ChildInstallation::stop(*killed);
    const QStringList prepared = child.entries(u"prepared"_s);
    ASSERT_EQ(prepared.size(), 1);
    // Read before the next start, which deletes the package once it has been sent.
    const QByteArray package = reportstest::readFile(child.store() + u"/prepared/"_s + prepared.front());

    const auto next = child.start({});
    ASSERT_TRUE(qvtest::waitUntil([&] { return child.entries(u"prepared"_s).isEmpty(); }, std::chrono::seconds(20)));
    // The service saw this package twice. The last upload belongs to the second start, and its
    // body must equal the stored package byte for byte, so it was resent and not built anew.
    const auto upload = child.service.reportUploads().back();
    EXPECT_TRUE(upload.complete);
    EXPECT_EQ(upload.request.body, package);
    ChildInstallation::stop(*next);
}
