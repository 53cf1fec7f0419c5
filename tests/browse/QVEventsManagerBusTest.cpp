// The events manager's notifications through the real notification centre, on a private
// bus whose notification server is python3-dbusmock's (markup, actions).

#include "browse/QVEventsManager.h"
#include "catalogue/QVAPI.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/support/BundleInfoFile.h"
#include "tests/support/PrivateBuses.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/TestHelpers.h"
#include "torrents/QVActiveDownload.h"
#include "torrents/QVDownloadsManager.h"
#include "tests/support/TestPaths.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Posts on an in-process notification centre and checks what the events manager sends over D-Bus
// to a mock server. The manager hands a notification to the schedule service, which passes it to
// the real UserNotificationCenter; that centre has the manager as its delegate, so an action
// signal from the mock travels back and ends in `played`. Bus traffic is asynchronous, so a test
// waits for the Notify call before reading its arguments. The last test does without the fixture
// and runs the qvdownloads program against a private bus of its own.
const QString Notifications = u"org.freedesktop.Notifications"_s;
const QString NotificationsPath = u"/org/freedesktop/Notifications"_s;

// Members go in reverse order of declaration: the manager is destroyed before the centres, the
// defaults and the bus that it works with.
class EventsManagerBusTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so a missing tool shows as
        // this message and not as a timeout.
        ASSERT_TRUE(buses.isReady()) << "dbus-daemon and python3-dbusmock are needed";
        center = std::make_unique<platform::UserNotificationCenter>(buses.connection(u"events-manager"_s));
        defaults = std::make_unique<platform::UserDefaults>(dir.filePath(u"defaults.conf"_s));
        QVEventsManager::Services s;
        // No title is identified, so the notification's text stays the file name.
        s.identify = [](const auto&, auto completion) { completion(nullptr); };
        s.itemImage = [](const auto&, auto completion) {
            // Wider than the limit checked below, so the scaling shows: 512 by 4 halves to 256 by
            // 2.
            QImage image(512, 4, QImage::Format_ARGB32); // small: the mock hands bytes back one by one
            image.fill(Qt::red);
            completion(image);
        };
        s.imageWithURL = [](const QUrl&, auto completion) { completion(QImage()); };
        s.registerFinishedDownload = [](const QString&) {};
        s.play = [this](const QUrl& url) { played << url; };
        s.schedule = [this](const auto& n) { center->scheduleNotification(n); };
        s.now = [] { return QDateTime::currentDateTime(); };
        s.defaults = defaults.get();
        // The in-process centre the tests post on, not to be confused with `center`, which talks
        // to the bus. Being the fixture's own, it carries no posts from elsewhere.
        s.center = &notices;
        manager = std::make_unique<QVEventsManager>(std::move(s));
        center->setDelegate(manager.get());
    }

    // Reads the mock's call log afresh, so it can be polled. The size check keeps the fixed
    // indices in range: 3 is the title, 4 the body, 5 the actions, 6 the hints.
    QList<QVariantList> notifyCalls() {
        QList<QVariantList> result;
        for (const auto& call : buses.calls(Notifications, NotificationsPath))
            if (call.method == u"Notify"_s && call.args.size() == 8)
                result << call.args;
        return result;
    }

    PrivateBuses buses{u"body body-markup actions"_s};
    QTemporaryDir dir;
    std::unique_ptr<platform::UserDefaults> defaults;
    platform::NotificationCenter notices;
    std::unique_ptr<platform::UserNotificationCenter> center;
    std::unique_ptr<QVEventsManager> manager;
    QList<QUrl> played;
};

TEST_F(EventsManagerBusTest, FinishedDownloadReachesTheServerAndItsActionsPlay) {
    auto download = std::make_shared<QVActiveDownload>();
    download->setOutputFilename(u"clip.mkv"_s);
    download->setOutputPath(u"/videos/clip.mkv"_s);
    notices.post(QVDownloadsManager::DidFinishDownloadNotification, nullptr,
                 {{u"download"_s, QVariant::fromValue(download)}});
    ASSERT_TRUE(qvtest::waitUntil([&] { return notifyCalls().size() == 1; }, 10s));
    const QVariantList args = notifyCalls().first();
    EXPECT_EQ(args.at(3).toString(), u"Download Finished"_s);
    EXPECT_EQ(args.at(4).toString(), u"clip.mkv"_s);
    // A flat list of key and label pairs: a click on the notification itself is "default" with no
    // label, the button is "defer" labelled Play.
    EXPECT_EQ(args.at(5).toStringList(), (QStringList{u"default"_s, u""_s, u"defer"_s, u"Play"_s}));
    // Qt leaves a nested container as an undecoded QDBusArgument, so the map, and the image inside
    // it, have to be extracted explicitly.
    const QVariantMap hints = qdbus_cast<QVariantMap>(args.at(6).value<QDBusArgument>());
    EXPECT_EQ(hints.value(u"sound-name"_s).toString(), u"message-new-instant"_s);
    ASSERT_TRUE(hints.contains(u"image-data"_s));
    platform::NotificationImage image;
    hints.value(u"image-data"_s).value<QDBusArgument>() >> image;
    EXPECT_EQ(image.width, 256); // at most 256 pixels on the longer side
    EXPECT_EQ(image.height, 2);
    // Rows may be padded, so the size follows from the stride and not from the width.
    EXPECT_EQ(image.data.size(), qsizetype(image.rowStride) * image.height);

    qvtest::spinEventLoop(100ms); // the Notify reply gives the centre its id
    // Both signals name notification 1, the first and only one on this bus.
    for (const QString& key : {u"default"_s, u"defer"_s})
        buses.emitFromMock(Notifications, NotificationsPath, Notifications, u"ActionInvoked"_s, u"us"_s,
                           {quint32(1), key});
    // Two plays from one notification: the centre must still know it after the first action.
    ASSERT_TRUE(qvtest::waitUntil([&] { return played.size() == 2; }, 10s));
    EXPECT_EQ(played.first(), QUrl::fromLocalFile(u"/videos/clip.mkv"_s));
}

TEST_F(EventsManagerBusTest, NewEpisodeTextsArePlainEvenWhereTheServerReadsMarkup) {
    // The title holds the characters that markup gives a meaning to; they must arrive as entities
    // for the user to read them unchanged.
    const QVariantList episodes{QVariantMap{{u"number"_s, 1}, {u"title"_s, u"Tom & Jerry <3>"_s}}};
    auto title = QVTitleInfo::titleInfoWithDictionary(
        {{u"imdb_id"_s, u"tt9"_s}, {u"title"_s, u"Show"_s}, {u"kind"_s, u"series"_s},
         {u"seasons"_s, QVariantList{QVariantMap{{u"number"_s, 1}, {u"episodes"_s, episodes}}}}});
    const auto episode = title->episodeWithSeasonEpisode(1, 1);
    notices.post(QString(QVAPIDidFindNewEpisodeFromSubscriptionNotification), nullptr,
                 {{QString(QVAPITitleInfoKey), QVariant::fromValue(title)},
                  {QString(QVAPITitleInfoEpisodeKey), QVariant::fromValue(episode)}});
    ASSERT_TRUE(qvtest::waitUntil([&] { return notifyCalls().size() == 1; }, 10s));
    const QVariantList args = notifyCalls().first();
    EXPECT_EQ(args.at(3).toString(), u"New Show episode"_s);
    EXPECT_EQ(args.at(4).toString(), u"%1 - Tom &amp; Jerry &lt;3&gt;"_s.arg(episode->name()));
    EXPECT_EQ(args.at(5).toStringList(), (QStringList{u"default"_s, u""_s}));

    // Without this wait the centre might not know the id yet and ignore the signal, and the check
    // for no play would pass for the wrong reason.
    qvtest::spinEventLoop(100ms);
    buses.emitFromMock(Notifications, NotificationsPath, Notifications, u"ActionInvoked"_s, u"us"_s,
                       {quint32(1), u"default"_s});
    // There is no event to wait for when nothing should happen, so a play gets a fixed time to
    // show up.
    qvtest::spinEventLoop(200ms);
    EXPECT_TRUE(played.isEmpty());
}

} // namespace

namespace {

// qvdownloads --notify --wait as a user runs it, its notifications on the private bus.
TEST(QVDownloadsNotify, OneNotificationForAServedFileNoneForAMissingOne) {
    PrivateBuses buses{u"body body-markup actions"_s};
    ASSERT_TRUE(buses.isReady());
    qvtest::ScriptedHttpServer server;
    server.setResponder([](const qvtest::ScriptedHttpServer::Request& request)
                            -> std::optional<qvtest::ScriptedHttpServer::Response> {
        if (request.target == "/clip.mkv")
            return qvtest::ScriptedHttpServer::Response::withBody("clip bytes", "video/x-matroska");
        return qvtest::ScriptedHttpServer::Response::withBody("gone", "text/plain", 404);
    });
    QTemporaryDir bundle;
    // The file's identification asks a service that is not there: the file name stays.
    ASSERT_TRUE(qvtest::writeBundleInfo(bundle.filePath(u"Info.json"_s), {{u"QVServiceURL"_s, qvtest::closedLocalURL()}}));
    const QByteArray busBefore = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    const QByteArray infoBefore = qgetenv("QV_BUNDLE_INFO");
    // Set in this process before the runs, for the program to inherit; put back before the checks.
    qputenv("DBUS_SESSION_BUS_ADDRESS", buses.address().toUtf8());
    qputenv("QV_BUNDLE_INFO", bundle.filePath(u"Info.json"_s).toUtf8());
    const auto run = [&](const QString& path) {
        return qvtest::runProgram(qvtest::path(QV_QVDOWNLOADS),
                                  {u"--notify"_s, u"--wait"_s, server.url(path).toString()}, 60000);
    };
    const qvtest::ProgramRun served = run(u"/clip.mkv"_s);
    const qvtest::ProgramRun missing = run(u"/missing.mkv"_s);
    qputenv("DBUS_SESSION_BUS_ADDRESS", busBefore);
    qputenv("QV_BUNDLE_INFO", infoBefore);

    // Keeps the lines that report a notification, whose title, text and button label are separated
    // by tabs, and ignores other output.
    const auto notified = [](const QByteArray& out) {
        QByteArrayList lines;
        for (const QByteArray& line : out.split('\n'))
            if (line.startsWith("notified "))
                lines << line;
        return lines;
    };
    EXPECT_EQ(served.status, 0) << served.out.constData() << served.err.constData();
    EXPECT_EQ(notified(served.out), QByteArrayList{"notified Download Finished\tclip.mkv\tPlay"}) << served.out.constData();
    EXPECT_EQ(missing.status, 1) << missing.out.constData();
    EXPECT_TRUE(notified(missing.out).isEmpty()) << missing.out.constData();
    // Counts over both runs, so 1 means that the missing file sent nothing to the bus either.
    int notifies = 0;
    for (const auto& call : buses.calls(Notifications, NotificationsPath))
        notifies += call.method == u"Notify"_s;
    EXPECT_EQ(notifies, 1);
}

} // namespace
