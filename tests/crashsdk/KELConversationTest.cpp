// The start-up conversation with the fake service: settings download, create or update,
// the notification, the requests' exact form, and the settings file kept whole when a
// download or its saving fails.

#include "crashsdk/base/KELBundle.h"
#include "crashsdk/keel/KELApplication.h"
#include "crashsdk/keel/KELSettingsOnboardingManager.h"
#include "tests/crashsdk/CrashSDKTestSupport.h"
#include "tests/support/FakeCrashService.h"
#include "tests/support/TestHelpers.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QPixmap>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using qvtest::FakeCrashService;
using qvtest::ScriptedHttpServer;

namespace {

// These versions come back in the create form as the app[build][libraries] fields, in the map's
// key order.
const QVariantMap kitVersions{{u"com.faultline.mac"_s, u"3.7.0"_s}, {u"io.keel.sdk.mac"_s, u"1.6.6"_s}};

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Makes the parent folders first, since SetUp removes the whole settings folder before each test.
void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(bytes);
}

// The window icon belongs to the whole process and is set before the model is made, so the model
// has a picture to report. Its 64 by 64 pixels are the width and height the create form must
// carry, and the identifier is the one expected in the installation header.
std::shared_ptr<KELApplicationIdentiferModel> modelWithIcon() {
    QPixmap picture(64, 64);
    picture.fill(Qt::darkCyan);
    QGuiApplication::setWindowIcon(QIcon(picture));
    return KELApplicationIdentiferModel::create(u"6A1F3C2E-0000-4000-8000-00000000CAFE"_s);
}

// One launch's conversation with the fake service, with retries that do not wait.
class Conversation {
public:
    // The member order matters: the fake service is built first, because both endpoint overrides
    // take its address, and the manager is made in the body, when the overrides are in force.
    // Destruction runs the other way, so the service outlives the manager.
    explicit Conversation(std::shared_ptr<KELFileManager> files = nullptr, std::function<QString()> token = {})
        : settings_("SettingsEndpoint", fake.baseUrl().toEncoded()),
          configure_("ConfigureEndpoint", fake.baseUrl().toEncoded()) {
        KELSettingsOnboardingManager::Options options;
        options.fileManager = std::move(files);
        options.advertisingToken = std::move(token);
        manager = KELSettingsOnboardingManager::create(modelWithIcon(), std::move(options));
        // The delay is ignored and the next attempt goes straight to the pool. With real waits,
        // the case with ten retries could outlast the 15 seconds run() allows.
        manager->networkClient()->setRetryScheduler([](double, kel::Task attempt) { kel::globalQueue().async(attempt); });
    }
    bool run() {
        manager->beginSettingsAndOnboardingOperationsWithAPIKey(u"api-key"_s, kitVersions);
        // The manager invalidates its network client when the conversation is over, whether it
        // went well or not. A true result therefore means ended, not succeeded; the tests look at
        // the requests, the notification and the file for the outcome.
        return qvtest::waitUntil([&] { return manager->networkClient()->isInvalidated(); }, 15s);
    }

    FakeCrashService fake;
    // Counting begins with construction, before run(), so a notification sent early in the
    // conversation is not missed.
    crashtest::NotificationCount notifications{KELSettingsAvailableNotification};
    std::shared_ptr<KELSettingsOnboardingManager> manager;

private:
    crashtest::EnvironmentOverride settings_;
    crashtest::EnvironmentOverride configure_;
};

class KELConversation : public ::testing::Test {
protected:
    // Settings stored by an earlier test would otherwise still be there and could pass for a fresh
    // download.
    void SetUp() override { QDir(KELSettingsOnboardingManager::settingsDirectoryPath()).removeRecursively(); }
};

ScriptedHttpServer::Response failing(int status) {
    return ScriptedHttpServer::Response::withBody("{}", "application/json", status);
}

} // namespace

TEST_F(KELConversation, FollowsTheApplicationsStatus) {
    struct Case {
        const char* name;
        FakeCrashService::Status status;
        std::vector<std::pair<FakeCrashService::Kind, int>> scripted; // kind, failing status, in order
        QByteArrayList methods;
        int notifications;
    };
    using Kind = FakeCrashService::Kind;
    using Status = FakeCrashService::Status;
    // A new application is created and its settings fetched again; a failed create ends without
    // notification. An update is different: with both attempts failed, the settings already
    // downloaded are still announced. The scripted answers fix the number of tries: eleven 503s
    // cover the first create and ten retries, and the third answer for update or download stays
    // unused, since a further retry would show in the methods.
    const Case cases[] = {
        {"new", Status::New, {}, {"GET", "POST", "GET"}, 1},
        {"update required", Status::UpdateRequired, {}, {"GET", "PUT"}, 1},
        {"activated", Status::Activated, {}, {"GET"}, 1},
        {"failed create", Status::New, {{Kind::Create, 400}}, {"GET", "POST"}, 0},
        {"create retried ten times", Status::New, std::vector(11, std::pair{Kind::Create, 503}),
         QByteArrayList(1, "GET") + QByteArrayList(11, "POST"), 0},
        {"update retried once", Status::UpdateRequired, std::vector(3, std::pair{Kind::Update, 503}), {"GET", "PUT", "PUT"}, 1},
        {"download retried once", Status::Activated, std::vector(3, std::pair{Kind::Settings, 500}), {"GET", "GET"}, 0},
        {"download not retried on 404", Status::Activated, {{Kind::Settings, 404}}, {"GET"}, 0},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // SetUp runs once for the whole test, not for each case, so the settings of the case
        // before are removed here.
        QDir(KELSettingsOnboardingManager::settingsDirectoryPath()).removeRecursively();
        Conversation conversation;
        // Status and scripted answers must be set before run(), which sends the first request.
        conversation.fake.setStatus(test.status);
        for (const auto& [kind, status] : test.scripted)
            conversation.fake.script(kind, failing(status));
        ASSERT_TRUE(conversation.run());
        EXPECT_EQ(conversation.fake.methods(), test.methods);
        EXPECT_EQ(conversation.notifications.count(), test.notifications);
    }
}

TEST_F(KELConversation, TheSettingsRequestKeepsItsQueryOrderAndHeaders) {
    for (const bool reportIdentifiers : {true, false}) {
        // The key in the bundle is k, while run() passes api-key. The header check below expects
        // the passed one, so the bundle's key must not leak into the request.
        crashtest::InfoOverride info{
            {u"Keel"_s, QVariantMap{{u"APIKey"_s, u"k"_s}, {u"ReportIdentifiers"_s, reportIdentifiers}}}};
        Conversation conversation(nullptr, [] { return u"advertising-token"_s; });
        conversation.fake.setStatus(FakeCrashService::Status::Activated);
        ASSERT_TRUE(conversation.run());
        const ScriptedHttpServer::Request get = conversation.fake.requests().front();
        const auto model = conversation.manager->appIdentifierModel();
        ASSERT_TRUE(model && model->icon());
        // The target is compared as one string, so a change in the order of the query items fails
        // here even if all the values are right.
        EXPECT_EQ(get.target, "/spi/v2/platforms/mac/apps/com.quenvo.Quenvo/settings?build_version=1&display_version=0.1.0"
                              "&instance=" + model->instanceIdentifier().toLatin1() +
                                  "&icon_hash=" + model->icon()->dataHash().toLatin1() + "&source=1");
        const std::pair<QByteArray, QByteArray> expected[] = {
            {"Accept", "application/json"},
            {"X-Faultline-Installation-ID", "6A1F3C2E-0000-4000-8000-00000000CAFE"},
            {"X-Faultline-Device-Model", KELHostGetModel().toUtf8()},
            {"X-Faultline-OS-Build-Version", KELHostGetOSBuildVersion().toUtf8()},
            {"X-Faultline-OS-Display-Version", KELHostGetOSDisplayVersion().toUtf8()},
            {"X-Faultline-API-Client-Version", "1.6.6"},
            {"User-Agent", "io.keel.sdk.mac/1.6.6 (49)"},
            {"Accept-Charset", "utf-8"},
            {"X-Faultline-Developer-Token", "a1b2c3d4e5f60718293a4b5c6d7e8f9012345678"},
            {"X-Faultline-API-Client-Id", "io.keel.sdk.mac"},
            {"X-Faultline-API-Client-Display-Version", "1.6.6"},
            {"X-Faultline-API-Client-Build-Version", "49"},
            {"X-Faultline-API-Key", "api-key"},
        };
        for (const auto& [name, value] : expected)
            EXPECT_EQ(get.header(name), value) << name.constData();
        // The token callback returns a value in both rounds. With ReportIdentifiers off, the
        // header must stay empty all the same.
        EXPECT_EQ(get.header("X-Faultline-Advertising-Token"),
                  reportIdentifiers ? QByteArray("advertising-token") : QByteArray());
    }
}

TEST_F(KELConversation, TheCreateFormMatchesTheGoldenBody) {
    Conversation conversation;
    ASSERT_TRUE(conversation.run());
    const QList<ScriptedHttpServer::Request> requests = conversation.fake.requests();
    // The three requests are download, create and download again, so the form is at index 1.
    ASSERT_EQ(requests.size(), 3);
    const ScriptedHttpServer::Request& post = requests[1];
    EXPECT_EQ(post.target, "/spi/v1/platforms/mac/apps");
    const QByteArray contentType = post.header("Content-Type");
    ASSERT_TRUE(contentType.startsWith("multipart/form-data; boundary="));
    // The prefix "multipart/form-data; boundary=" is 30 characters long, and the rest is the
    // boundary. It is taken from the request because the expected body has to be built around the
    // same one; 36 is the length of a UUID written with its dashes.
    const QByteArray boundary = contentType.mid(30);
    EXPECT_EQ(boundary.size(), 36);
    EXPECT_EQ(post.header("Content-Length").toLongLong(), post.body.size());

    const auto model = conversation.manager->appIdentifierModel();
    const auto icon = model->icon();
    // One line stands before the first boundary. The parts are then appended in the order they
    // must be sent, since the body is compared byte for byte.
    QByteArray expected = "MIME-Version: 1.0\r\n";
    const auto text = [&](const QByteArray& name, const QByteArray& value) {
        expected += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name +
                    "\"\r\nContent-Type: text/plain\r\n\r\n" + value + "\r\n";
    };
    text("app[identifier]", "com.quenvo.Quenvo");
    text("app[instance_identifier]", model->instanceIdentifier().toLatin1());
    text("app[name]", "Quenvo");
    text("app[build_version]", "1");
    text("app[display_version]", "0.1.0");
    text("app[source]", "1");
    text("app[minimum_sdk_version]", model->minimumSDKString().toLatin1());
    text("app[built_sdk_version]", "0.0.0");
    text("app[build][libraries][com.faultline.mac]", "3.7.0");
    text("app[build][libraries][io.keel.sdk.mac]", "1.6.6");
    // The build-id test program has a single architecture, so the first entry of the map is the
    // only slice.
    text("app[slices][][arch]", model->architectureUUIDMap().firstKey().toLatin1());
    text("app[slices][][uuid]", model->architectureUUIDMap().first().toLatin1());
    text("app[icon][hash]", icon->dataHash().toLatin1());
    text("app[icon][prerendered]", "true");
    text("app[icon][width]", "64");
    text("app[icon][height]", "64");
    // The picture goes in as raw PNG bytes, not as base64, with a file name and its own headers.
    // The line break after it belongs to the multipart form and not to the picture.
    expected += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"app[icon][data]\"; filename=\"icon.png\"\r\n"
                "Content-Type: image/png\r\nContent-Transfer-Encoding: binary\r\n\r\n" + icon->data() + "\r\n";
    // The final boundary has two more dashes, which tell the reader that no part follows.
    expected += "--" + boundary + "--\r\n";
    EXPECT_EQ(post.body, expected);
    EXPECT_EQ(QImage::fromData(icon->data(), "PNG").size(), QSize(64, 64));
}

TEST_F(KELConversation, EndpointsComeFromTheEnvironmentThenTheBundleThenBuiltIn) {
    // No model is needed, because only the lookup of configuration values is used and no
    // conversation is started.
    const auto manager = KELSettingsOnboardingManager::create(nullptr, {});
    // The test main sets this variable, and it would hide both the bundle's value and the built-in
    // one. It is put back at the end of the test.
    qunsetenv("ConfigureEndpoint");
    {
        crashtest::EnvironmentOverride environment("SettingsEndpoint", "http://127.0.0.1:7");
        crashtest::InfoOverride info{{u"Faultline"_s, QVariantMap{{u"SettingsEndpoint"_s, u"https://info.example"_s},
                                                                  {u"ConfigureEndpoint"_s, u"https://info.example"_s}}}};
        // Both sources name this endpoint and the environment wins; the next one is set in the
        // bundle alone.
        EXPECT_EQ(manager->valueForConfigurationKey(u"SettingsEndpoint"_s).toString(), u"http://127.0.0.1:7"_s);
        EXPECT_EQ(manager->valueForConfigurationKey(u"ConfigureEndpoint"_s).toString(), u"https://info.example"_s);
    }
    // The overrides ended with the block, so neither source names the endpoint now and the
    // built-in address answers.
    EXPECT_TRUE(manager->valueForConfigurationKey(u"ConfigureEndpoint"_s).toString().startsWith(u"https://"_s));
    qputenv("ConfigureEndpoint", "http://127.0.0.1:1"); // as the test main set it
}

// The settings land even when the temporary folder is on another file system.
TEST_F(KELConversation, SettingsLandFromATemporaryFolderOnAnotherFileSystem) {
    // The process number keeps test programs that run at the same time out of each other's folder.
    const QString shm = u"/dev/shm/quenvo-crashsdk-%1"_s.arg(QCoreApplication::applicationPid());
    if (!QDir().mkpath(shm))
        GTEST_SKIP() << "no /dev/shm";
    // Set before the conversation begins, so the download is placed in shared memory. A rename
    // cannot cross file systems, so the settings can only arrive by a copy.
    crashtest::EnvironmentOverride tmp("TMPDIR", shm.toLocal8Bit());
    Conversation conversation;
    conversation.fake.setStatus(FakeCrashService::Status::Activated);
    ASSERT_TRUE(conversation.run());
    EXPECT_EQ(readFile(KELSettingsOnboardingManager::settingsPath()),
              conversation.fake.currentSettingsDocument());
    // The downloaded body goes once its handler has returned.
    EXPECT_TRUE(qvtest::waitUntil([&] { return QDir(shm).entryList(QDir::Files).isEmpty(); }));
    QDir(shm).removeRecursively();
}

namespace {

class FailingMove final : public KELFileManager {
public:
    // Only the move is replaced; the other file operations are those of the base class, so the
    // download gets as far as the final step and fails there.
    bool moveItem(const QString&, const QString&) override { return false; }
};

} // namespace

TEST_F(KELConversation, AFailedMoveKeepsTheOldSettings) {
    const QByteArray old = R"({"app":{"status":"activated"},"old":true})";
    // Written after SetUp has cleared the folder. The extra "old" entry makes the text differ from
    // what the service sends, so an overwritten file cannot pass unnoticed.
    writeFile(KELSettingsOnboardingManager::settingsPath(), old);
    crashtest::LogCatcher log;
    Conversation conversation(std::make_shared<FailingMove>());
    conversation.fake.setStatus(FakeCrashService::Status::Activated);
    ASSERT_TRUE(conversation.run());
    EXPECT_EQ(readFile(KELSettingsOnboardingManager::settingsPath()), old);
    EXPECT_EQ(QDir(KELSettingsOnboardingManager::settingsDirectoryPath()).entryList(QDir::Files),
              QStringList{u"settings.json"_s}); // no partial copy left behind
    EXPECT_EQ(conversation.notifications.count(), 0);
    EXPECT_TRUE(log.contains(u"[Keel] Unable to complete settings download"_s));
}

// A body that cannot be written whole (the file-size limit cuts it short) fails the
// download instead of saving a truncated document.
TEST_F(KELConversation, AShortWriteKeepsTheOldSettings) {
    const QByteArray old = R"({"app":{"status":"activated"},"old":true})";
    writeFile(KELSettingsOnboardingManager::settingsPath(), old);
    crashtest::LogCatcher log;
    Conversation conversation;
    conversation.fake.setStatus(FakeCrashService::Status::Activated);
    // Going over the file-size limit raises this signal, which by default ends the process.
    // Ignored, it lets the write fail with an error the download can handle.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit previous{};
    getrlimit(RLIMIT_FSIZE, &previous);
    rlimit small = previous;
    // Only the soft limit is lowered; a process without special rights may raise it again up to
    // the unchanged hard limit. It holds for the whole process, so the old settings are written
    // before it.
    small.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is kept and checked only after the limit and the signal handler are restored. An
    // ASSERT here would return early and leave the remaining tests under a limit of 64 bytes.
    const bool ended = conversation.run();
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);
    ASSERT_TRUE(ended);
    EXPECT_EQ(readFile(KELSettingsOnboardingManager::settingsPath()), old);
    EXPECT_EQ(conversation.notifications.count(), 0);
    EXPECT_TRUE(log.contains(u"[Keel] failed to download settings"_s));
}

// A copy that a kill left between copy and rename goes at the next download.
TEST_F(KELConversation, AStalePartialCopyIsRemoved) {
    // The name is that of the settings file with a further part and the ending .part, which is how
    // the clean-up can know a partial copy from the settings themselves.
    const QString stale = KELSettingsOnboardingManager::settingsDirectoryPath() + u"/settings.json.0123.part"_s;
    writeFile(stale, QByteArray(4096, 'x'));
    Conversation conversation;
    conversation.fake.setStatus(FakeCrashService::Status::Activated);
    ASSERT_TRUE(conversation.run());
    EXPECT_FALSE(QFileInfo::exists(stale));
    EXPECT_EQ(readFile(KELSettingsOnboardingManager::settingsPath()), conversation.fake.currentSettingsDocument());
}

// A body the server cut short, or one that is no settings document at all, never takes
// the place of the settings already stored.
TEST_F(KELConversation, ACutOrJunkBodyKeepsTheOldSettings) {
    const QByteArray old = R"({"app":{"status":"activated"},"features":{"collect_reports":false},"old":true})";
    // The answer is the real settings document, stopped after 60 bytes, so it begins like a good
    // one and only its end gives it away.
    ScriptedHttpServer::Response cut = ScriptedHttpServer::Response::withBody(
        FakeCrashService::settingsDocument(FakeCrashService::Status::Activated), "application/json");
    cut.cutBodyAfter = 60;
    // The list parses as valid JSON, so a successful parse is not enough: the document must also
    // be an object.
    const std::pair<const char*, ScriptedHttpServer::Response> cases[] = {
        {"cut after 60 bytes", cut},
        {"junk", ScriptedHttpServer::Response::withBody("<html>maintenance</html>", "text/html")},
        {"a JSON list", ScriptedHttpServer::Response::withBody("[1,2,3]", "application/json")},
    };
    for (const auto& [name, answer] : cases) {
        // The old settings are written again for each case, so a case that overwrote them cannot
        // spoil the next one.
        writeFile(KELSettingsOnboardingManager::settingsPath(), old);
        Conversation conversation;
        conversation.fake.setStatus(FakeCrashService::Status::Activated);
        // The scripted answer is served in place of the document that the activated status would
        // give.
        conversation.fake.script(FakeCrashService::Kind::Settings, answer);
        ASSERT_TRUE(conversation.run()) << name;
        EXPECT_EQ(readFile(KELSettingsOnboardingManager::settingsPath()), old) << name;
        EXPECT_EQ(QDir(KELSettingsOnboardingManager::settingsDirectoryPath()).entryList(QDir::Files),
                  QStringList{u"settings.json"_s})
            << name;
        EXPECT_EQ(conversation.notifications.count(), 0) << name;
    }
}
