// keelctl as a user runs it: two launches against the fake service (the install ID kept,
// one icon hash), an executable's identity, and one request through the network client.

#include "tests/support/FakeCrashService.h"
#include "tests/support/TestHelpers.h"
#include "tests/support/TestPaths.h"

#include <QDir>
#include <QHostAddress>
#include <QJsonDocument>
#include <QProcess>
#include <QTcpServer>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <algorithm>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using qvtest::FakeCrashService;

namespace {

// Starts keelctl as a child process and checks what its caller can see: the exit code, the
// tab-separated lines on standard output and the requests that reach a server inside the test.
// keelctl() blocks until the program has ended, so a fake service must be set up before the run
// that should meet it, and its recorded requests are read afterwards. events() strips the times,
// which lets a test compare event lines exactly. What one launch leaves for the next lies in the
// XDG folders, so launches that share an environment share that state.
struct KeelctlRun {
    // Stays -1 when the program did not start, crashed or was killed, which keeps those cases
    // apart from the exit code 1 that several tests expect.
    int exitCode = -1;
    QStringList lines;
};

// Arguments go to the program as a list, without a shell, so quotes, commas and spaces inside one
// argument arrive unchanged.
KeelctlRun keelctl(const QStringList& arguments, const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(qvtest::path(QV_KEELCTL), arguments);
    KeelctlRun run;
    if (!process.waitForStarted(5000))
        return run;
    // The fake answers on its own thread, so a blocking wait is safe here.
    if (!process.waitForFinished(60000)) {
        // Killing makes exitStatus() report a crash, so the run ends with -1 below. The second
        // wait lets the process finish before its output is read and the QProcess is destroyed.
        process.kill();
        process.waitForFinished();
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    // Skipping empty parts drops the piece after the last newline, and blank lines with it, so
    // indexes into lines count only lines with text.
    run.lines = QString::fromUtf8(process.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    return run;
}

// The lines without their time column.
QStringList events(const QStringList& lines) {
    QStringList found;
    for (const QString& line : lines) {
        // A time is digits and dots up to the first tab: "0.25\tsettings\t-" becomes
        // "settings\t-", with the later tabs kept. Lines that start with a word, such as
        // install-id, are left out.
        if (QRegularExpression(u"^[0-9.]+\t"_s).match(line).hasMatch())
            found.append(line.section(u'\t', 1));
    }
    return found;
}

// Returns the first matching form field, or an empty array when the request has none; a caller
// that compares two hashes must therefore check their length as well.
QByteArray iconHashOf(const qvtest::ScriptedHttpServer::Request& post) {
    for (const auto& field : FakeCrashService::parseMultipart(post.body, post.header("Content-Type"))) {
        if (field.name == "app[icon][hash]")
            return field.value;
    }
    return {};
}

} // namespace

TEST(Keelctl, TwoLaunchesKeepTheInstallIDAndSendOneIconHash) {
    FakeCrashService fake;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Both launches use this one home. It must hold no install ID before the first launch, which
    // expects "first", and must stay untouched until the second, which expects "kept".
    const QString home = qvtest::testRoot() + u"/keelctl-home"_s;
    for (const QString& folder : {u"data"_s, u"cache"_s, u"config"_s})
        QDir().mkpath(home + u'/' + folder);
    environment.insert(u"XDG_DATA_HOME"_s, home + u"/data"_s);
    environment.insert(u"XDG_CACHE_HOME"_s, home + u"/cache"_s);
    environment.insert(u"XDG_CONFIG_HOME"_s, home + u"/config"_s);
    environment.insert(u"SettingsEndpoint"_s, fake.baseUrl().toString());
    environment.insert(u"ConfigureEndpoint"_s, fake.baseUrl().toString());
    // The offscreen platform lets a Qt program with a user interface run on a machine without a
    // display.
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);

    const KeelctlRun first = keelctl({u"start"_s, u"--seconds"_s, u"20"_s}, environment);
    ASSERT_EQ(first.exitCode, 0) << first.lines.join(u'\n').toStdString();
    // The assertion stops the test here if output is short, since the lines below index the first
    // two entries directly.
    ASSERT_GE(first.lines.size(), 2);
    const QStringList installLine = first.lines[0].split(u'\t');
    ASSERT_EQ(installLine.size(), 3);
    EXPECT_TRUE(QRegularExpression(u"^[0-9A-F-]{36}$"_s).match(installLine[1]).hasMatch());
    EXPECT_EQ(installLine[2], u"first"_s);
    EXPECT_TRUE(QRegularExpression(u"^instance-id\t[0-9a-f]{40}$"_s).match(first.lines[1]).hasMatch());
    // The whole list is compared, so an extra, missing or reordered event fails: one create has to
    // sit between the two settings events.
    EXPECT_EQ(events(first.lines), (QStringList{u"settings\t-"_s, u"onboarding\tcreate\t-"_s, u"settings\t-"_s,
                                                u"settings-available"_s}));

    // Changed while no keelctl is running, so only the second launch meets the new status. That
    // launch must still send a create, because two are counted below.
    fake.setStatus(FakeCrashService::Status::New);
    const KeelctlRun second = keelctl({u"start"_s, u"--seconds"_s, u"20"_s}, environment);
    ASSERT_EQ(second.exitCode, 0);
    // value() gives an empty string for a missing line, so short output fails the comparison
    // instead of indexing past the end.
    EXPECT_EQ(second.lines.value(0), u"install-id\t%1\tkept"_s.arg(installLine[1]));
    EXPECT_EQ(second.lines.value(1), first.lines[1]);

    QList<QByteArray> hashes;
    for (const auto& request : fake.requests()) {
        if (FakeCrashService::kindOf(request) == FakeCrashService::Kind::Create)
            hashes.append(iconHashOf(request));
    }
    ASSERT_EQ(hashes.size(), 2);
    // The length check rules out two missing hashes, which would be empty and therefore equal.
    EXPECT_EQ(hashes[0].size(), 40);
    EXPECT_EQ(hashes[0], hashes[1]);
}

TEST(Keelctl, IdentityOfAUniversalFileAndARefusedOne) {
    const KeelctlRun universal = keelctl({u"identity"_s, qvtest::path(QV_CRASHSDK_FIXTURES "/universal.dylib")});
    ASSERT_EQ(universal.exitCode, 0);
    // Either architecture may come first. Each slice of this file has an identity of 32 hex
    // digits, while the run without a path below expects one slice with 40.
    EXPECT_EQ(universal.lines.filter(QRegularExpression(u"^slice\t(x86_64|arm64)\t[0-9a-f]{32}$"_s)).size(), 2);
    EXPECT_TRUE(universal.lines.contains(u"minimum\t10.7.0"_s));
    EXPECT_TRUE(universal.lines.contains(u"sdk\t10.11.0"_s));

    const KeelctlRun itself = keelctl({u"identity"_s});
    ASSERT_EQ(itself.exitCode, 0);
    EXPECT_EQ(itself.lines.filter(QRegularExpression(u"^slice\t\\S+\t[0-9a-f]{40}$"_s)).size(), 1);
    EXPECT_TRUE(itself.lines.contains(u"sdk\t0.0.0"_s));

    // The test root is a directory, not an executable. Exit code 1 means that the program itself
    // refused it; a crash would give -1.
    EXPECT_EQ(keelctl({u"identity"_s, qvtest::testRoot()}).exitCode, 1);
}

TEST(Keelctl, RequestReportsTheClientsError) {
    qvtest::ScriptedHttpServer server;
    server.setDefaultResponse(qvtest::ScriptedHttpServer::Response::withBody("{}", "application/json", 503));
    // With no retries the first 503 is final. The report then has status 0 and "-" in place of a
    // status, although the server did answer.
    const KeelctlRun limited = keelctl({u"request"_s, u"--retries"_s, u"0"_s, server.url(u"/x"_s).toString()});
    EXPECT_EQ(limited.lines, (QStringList{u"status\t0"_s, u"error\tKELNetworkError\t-6\t-"_s}));

    server.setDefaultResponse(qvtest::ScriptedHttpServer::Response::withBody("<html>", "text/html", 200));
    // The answer is a 200, but its text/html type does not match the accepted one, so the error
    // keeps the real status in its last column.
    const KeelctlRun wrongType = keelctl({u"request"_s, u"--accept"_s, u"application/json"_s, server.url(u"/x"_s).toString()});
    EXPECT_EQ(wrongType.lines, (QStringList{u"status\t200"_s, u"error\tKELNetworkError\t-4\t200"_s}));
}

// Quitting while the settings request waits on a server that never answers ends the
// program at once: nothing of the kit holds the exit.
TEST(Keelctl, QuittingMidRequestExitsAtOnce) {
    QTcpServer silent; // accepts, never answers
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    const QString url = u"http://127.0.0.1:%1"_s.arg(silent.serverPort());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"SettingsEndpoint"_s, url);
    environment.insert(u"ConfigureEndpoint"_s, url);
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    QProcess process;
    process.setProcessEnvironment(environment);
    // Started directly rather than through keelctl(), which would return only after the exit: the
    // test has to see the connection while the program is still running.
    process.start(qvtest::path(QV_KEELCTL), {u"start"_s, u"--seconds"_s, u"1"_s});
    ASSERT_TRUE(process.waitForStarted(5000));
    // A pending connection proves that the program had reached the server before it quit; without
    // this check an early exit could pass for a prompt one.
    ASSERT_TRUE(qvtest::waitUntil([&] { return silent.hasPendingConnections(); }, 10s));
    ASSERT_TRUE(qvtest::waitUntil([&] { return process.state() == QProcess::NotRunning; }, 5s));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 1); // no settings came
}

// Custom events logged after the start reach the analytics endpoint with the launch, once
// the settings of the run are applied and one maintenance has run.
TEST(Keelctl, FlushUploadsTheEventsOfTheRun) {
    FakeCrashService fake;
    fake.setStatus(FakeCrashService::Status::Activated);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // A home apart from the two-launch test's, so that this launch counts as an installation and
    // app_installed is among the uploaded keys.
    const QString home = qvtest::testRoot() + u"/keelctl-flush-home"_s;
    for (const QString& folder : {u"data"_s, u"cache"_s, u"config"_s})
        QDir().mkpath(home + u'/' + folder);
    environment.insert(u"XDG_DATA_HOME"_s, home + u"/data"_s);
    environment.insert(u"XDG_CACHE_HOME"_s, home + u"/cache"_s);
    environment.insert(u"XDG_CONFIG_HOME"_s, home + u"/config"_s);
    environment.insert(u"SettingsEndpoint"_s, fake.baseUrl().toString());
    environment.insert(u"ConfigureEndpoint"_s, fake.baseUrl().toString());
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);

    // The event's name stands before the first comma and key=value pairs follow. The quotes around
    // Buck belong to the value and must come back in custom_attributes.
    const KeelctlRun run = keelctl({u"start"_s, u"--event"_s, u"played,title=Big \"Buck\",kind=film"_s, u"--flush"_s},
                                   environment);
    ASSERT_EQ(run.exitCode, 0) << run.lines.join(u'\n').toStdString();
    EXPECT_TRUE(events(run.lines).contains(u"maintenance\tdone"_s)) << run.lines.join(u'\n').toStdString();
    QByteArrayList keys;
    QVariantMap custom;
    for (const auto& upload : fake.uploads()) {
        for (const auto& file : upload.files) {
            for (const auto& record : file.records) {
                keys.append(record.key);
                // A custom record without a payload leaves the map empty, so the checks on its
                // type and attributes fail.
                if (record.key == "custom")
                    custom = QJsonDocument::fromJson(record.payload.value_or(QByteArray())).toVariant().toMap();
            }
        }
    }
    EXPECT_TRUE(keys.contains("app_launched"));
    EXPECT_TRUE(keys.contains("app_installed"));
    EXPECT_EQ(custom.value(u"custom_type"_s).toString(), u"played"_s);
    EXPECT_EQ(custom.value(u"custom_attributes"_s).toMap(),
              (QVariantMap{{u"title"_s, u"Big \"Buck\""_s}, {u"kind"_s, u"film"_s}}));

    // An upload the service refuses is no maintenance done.
    fake.script(FakeCrashService::Kind::Analytics,
                qvtest::ScriptedHttpServer::Response::withBody("{}", "application/json", 400));
    const KeelctlRun refused = keelctl({u"start"_s, u"--event"_s, u"again"_s, u"--flush"_s}, environment);
    EXPECT_FALSE(events(refused.lines).contains(u"maintenance\tdone"_s)) << refused.lines.join(u'\n').toStdString();
    // Searches the unstripped lines because the text after "failed" is not fixed here; the leading
    // tab requires a column before "maintenance".
    EXPECT_TRUE(std::any_of(refused.lines.cbegin(), refused.lines.cend(),
                            [](const QString& line) { return line.contains(u"\tmaintenance\tfailed\t"_s); }))
        << refused.lines.join(u'\n').toStdString();
    EXPECT_EQ(refused.exitCode, 1);

    // A service that answers 500 is retried for minutes: giving up at the end of the run's
    // seconds says so.
    for (int attempt = 0; attempt < 12; ++attempt)
        fake.script(FakeCrashService::Kind::Analytics,
                    qvtest::ScriptedHttpServer::Response::withBody("{}", "application/json", 500));
    // Twelve 500 answers are queued so that the retries within three seconds do not use them up
    // and reach a normal answer. The 3 in the expected message is the --seconds value.
    const KeelctlRun given = keelctl({u"start"_s, u"--event"_s, u"late"_s, u"--flush"_s, u"--seconds"_s, u"3"_s},
                                     environment);
    EXPECT_EQ(given.exitCode, 1) << given.lines.join(u'\n').toStdString();
    EXPECT_TRUE(events(given.lines).contains(
        u"maintenance\tfailed\tthe upload was still under way when it gave up after 3 s"_s))
        << given.lines.join(u'\n').toStdString();

    // Analytics switched off: the maintenance is not run.
    fake.setCollectAnalytics(false);
    // Asking for a flush while analytics is off is no failure: the run reports "off" and exits
    // with 0, unlike the refused and timed-out uploads above.
    const KeelctlRun off = keelctl({u"start"_s, u"--flush"_s}, environment);
    EXPECT_TRUE(events(off.lines).contains(u"maintenance\toff"_s)) << off.lines.join(u'\n').toStdString();
    EXPECT_EQ(off.exitCode, 0);
}
