// Twitch and live-TV channels through the players controller with the headless VLC
// player, on the fakes' live HLS stream that ffmpeg made for this run.

#include "catalogue/QVDatabase.h"
#include "core/QVSettingsManager.h"
#include "libraries/QVTVChannel.h"
#include "libraries/QVTwitchChannel.h"
#include "libraries/QVTwitchStream.h"
#include "playback/QVPlayerInfo.h"
#include "playback/QVPlayersController.h"
#include "tests/support/FakeLiveTV.h"
#include "tests/support/FakeTwitch.h"
#include "tests/support/HeadlessPlayer.h"
#include "tests/support/TestHelpers.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace qvtest;
using namespace Qt::StringLiterals;

namespace {

// Hands the controller a new headless player whenever it asks for one and keeps them in order of
// creation. The tests watch the first entry, and TearDown closes whatever was made. The other
// notifications are ignored because failures are observed through the alert sink.
class HeadlessDelegate : public QVPlayersControllerDelegate {
public:
    QList<std::shared_ptr<HeadlessPlayer>> made;
    std::shared_ptr<QVPlayer> playerInstanceForController(QVPlayersController&) override {
        made << std::make_shared<HeadlessPlayer>();
        return made.last();
    }
    void playersControllerDidAddPlayer(QVPlayersController&, const std::shared_ptr<QVPlayer>&) override {}
    void playersControllerDidRemovePlayer(QVPlayersController&, const std::shared_ptr<QVPlayer>&) override {}
    void playersControllerDidFailToLoadContentURLWithItem(QVPlayersController&, const std::shared_ptr<QVItem>&,
                                                          const std::shared_ptr<QVPlayer>&,
                                                          const platform::Error&) override {}
};

// Runs the real players controller against both fakes. They take the shared stream in their
// constructors, so stream must stay declared before twitch and tv. Each test has its own database
// file, controller and alert list.
class LivePlaybackTest : public ::testing::Test {
protected:
    std::shared_ptr<const LiveHLSStream> stream = LiveHLSStream::shared();
    FakeTwitch twitch{stream};
    FakeLiveTV tv{stream};
    QTemporaryDir folder;
    std::shared_ptr<QVDatabase> database;
    std::shared_ptr<HeadlessDelegate> delegate = std::make_shared<HeadlessDelegate>();
    std::shared_ptr<QVPlayersController> controller;
    QStringList alerts;

    void SetUp() override {
        // Without a usable stream no playback can succeed, so the test stops here and shows the
        // stream's own error text.
        ASSERT_TRUE(stream->isValid()) << stream->errorText().toStdString();
        // Switched off before the controller exists, since playing an item should not bring a
        // subtitle search into these tests.
        QVSettingsManager::sharedManager().setBool(false, u"automatically-search-subtitles"_s);
        QVDatabase::Options options;
        options.path = folder.filePath(u"qv.db"_s);
        database = std::make_shared<QVDatabase>(options);
        QVPlayersController::Collaborators c;
        c.database = database;
        // Alerts go into a list instead of onto the screen. The title is dropped; the message text
        // later explains a failed wait.
        c.alertSink = [this](const std::optional<QString>&, const QString& message) { alerts << message; };
        controller = QVPlayersController::controllerWithCollaborators(std::move(c));
        controller->setDelegate(delegate);
    }
    // The order matters: players are closed while their controller still exists, then the
    // controller is released, and the database finishes its pending work last, when this fixture
    // no longer holds anything that adds to it.
    void TearDown() override {
        for (const auto& player : delegate->made)
            player->close();
        controller.reset();
        database->drain();
    }

    // The channel name ends up in the request paths, so it selects which path of the fake answers
    // or fails: "gone" leads to gone.m3u8. The first three endpoints point at the fake, the fourth
    // is empty, and there is no owning library.
    std::shared_ptr<QVTwitchStream> twitchStream(const QString& name) {
        const QVariantMap data{{u"channel"_s, QVariantMap{{u"name"_s, name}, {u"status"_s, u"Live now"_s}}}};
        return std::make_shared<QVTwitchStream>(data, QVTwitchEndpoints{twitch.baseURL(), twitch.baseURL(),
                                                                        twitch.baseURL(), QUrl()},
                                                std::weak_ptr<QVTwitchLibrary>());
    }

    // Plays `item` until it is playing and its time has moved on by a second.
    void expectPlaying(const std::shared_ptr<QVItem>& item) {
        // Loading goes on after this call returns, so the player may not have been made yet. The
        // condition therefore checks that the list is not empty before it looks at the first
        // player.
        controller->addPlayerWithItem(item);
        const auto playing = [&] {
            return !delegate->made.isEmpty() && controller->isPlayerPlaying(delegate->made.first());
        };
        ASSERT_TRUE(waitUntil(playing, std::chrono::seconds(30))) << alerts.join(u'\n').toStdString();
        const auto info = controller->infoWithPlayer(delegate->made.first());
        ASSERT_TRUE(info);
        // The playing state alone could be reported before any picture arrives. Requiring the time
        // to pass start + 1 shows that the stream really advances: from 0.4, for instance, it must
        // go beyond 1.4. The info object is updated in place, so it need not be fetched again.
        const double start = info->currentTime;
        EXPECT_TRUE(waitUntil([&] { return info->currentTime > start + 1; }, std::chrono::seconds(15)))
            << start << " -> " << info->currentTime;
        EXPECT_TRUE(alerts.isEmpty()) << alerts.join(u'\n').toStdString();
    }

    // Opens `item` and expects the controller's alert, never a hang.
    void expectAlert(const std::shared_ptr<QVItem>& item) {
        // Relies on an empty alert list at the start, as a fresh fixture has. The message may be
        // any text; the wait is limited to fifteen seconds.
        controller->addPlayerWithItem(item);
        EXPECT_TRUE(waitUntil([&] { return !alerts.isEmpty(); }, std::chrono::seconds(15)));
    }
};

} // namespace

TEST_F(LivePlaybackTest, ATwitchChannelPlaysItsLivePlaylist) {
    expectPlaying(twitchStream(u"live_one"_s));
    // One playback asks for one access token; a second request would mean the channel was resolved
    // twice.
    EXPECT_EQ(twitch.requestsTo(u"/api/channels/live_one/access_token"_s).size(), 1);
    // At least two segments show that the player kept following the live playlist instead of
    // stopping after its first piece. More are fine, as the number depends on timing.
    int segments = 0;
    for (const auto& request : twitch.requests())
        segments += request.path().startsWith("/api/channel/hls/seg-") ? 1 : 0;
    EXPECT_GE(segments, 2);
}

TEST_F(LivePlaybackTest, ALiveTVPageChannelPlaysTheStreamItsPageNames) {
    // The page names the fake's own stream, so the address found by the rule can really be played.
    tv.setPage(u"/watch/one"_s, "<html><body><video src=\"" + tv.streamURL().toEncoded() + "\"></video></body></html>");
    QUrl channelURL = tv.url(u"/watch/one"_s);
    channelURL.setScheme(u"html"_s);
    // Match 0, group 1: the text between the quotes of the first video tag.
    channelURL.setFragment(u"re=$0:1;<video src=\"([^\"]+)\""_s);
    expectPlaying(QVTVChannel::channelWithTitle(u"One"_s, std::nullopt, channelURL));
}

TEST_F(LivePlaybackTest, AnExpiredPlaylistEndsInAnAlert) {
    // The playlist is what fails here, not the token, so the alert has to come from the step after
    // the channel was granted access.
    twitch.failPath(u"/api/channel/hls/gone.m3u8"_s, {403, R"([{"error":"Forbidden","error_code":"expired"}])"});
    expectAlert(twitchStream(u"gone"_s));
}

TEST_F(LivePlaybackTest, AnHTMLPageInPlaceOfThePlaylistEndsInAnAlert) {
    // Status 200 reports success, so the trouble shows in the content alone: a page where a
    // playlist was expected.
    twitch.failPath(u"/api/channel/hls/page.m3u8"_s, {200, "<html><body>Offline</body></html>", "text/html"});
    expectAlert(twitchStream(u"page"_s));
}

TEST_F(LivePlaybackTest, AFailingTokenServiceEndsInAnAlert) {
    twitch.failPath(u"/api/channels/down/access_token"_s, {500, R"({"error":"Internal Server Error"})"});
    expectAlert(twitchStream(u"down"_s));
    // Without a token the playlist must not be asked for at all.
    EXPECT_EQ(twitch.requestsTo(u"/api/channel/hls/down.m3u8"_s).size(), 0);
}
