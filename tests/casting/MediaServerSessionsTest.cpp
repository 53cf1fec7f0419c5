// A media server's video played and cast by the real players controller, as the files
// library hands it over (a file item over the server's file), with the real renderer device
// against the fake renderer: the server's caption file is loaded and travels to the renderer,
// and a session that plays on the renderer stops it when its window closes or the program
// quits, keeping the renderer's time as the play position.

#include "UPNPPlayerDeviceSupport.h"

#include "casting/QVUPNPFile.h"
#include "libraries/QVFileItem.h"
#include "tests/Netvane/NetvaneTestSupport.h"
#include "tests/playback/ControllerFixture.h"
#include "tests/support/FakeUPnPDevice.h"
#include "tests/support/ScriptedHttpServer.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace mediaserversessions {

const QByteArray ServerFilmTransport = "urn:schemas-upnp-org:service:AVTransport:1";

class MediaServerSessions : public qvtest::ControllerTest {
protected:
    void SetUp() override {
        ControllerTest::SetUp();
        mediaServer.setResponder([](const qvtest::ScriptedHttpServer::Request& request)
                                     -> std::optional<qvtest::ScriptedHttpServer::Response> {
            if (request.path() == "/Captions/27.srt")
                return qvtest::ScriptedHttpServer::Response::withBody("1\n00:00:01,000 --> 00:00:04,000\nHello there\n\n",
                                                                      "text/srt");
            return std::nullopt;
        });
    }

    QUrl movieURL() const { return mediaServer.url(u"/MediaItems/27.mp4"_s); }
    QUrl captionsURL() const { return mediaServer.url(u"/Captions/27.srt"_s); }

    // The server's film as the files library sees it, with its caption file listed the way
    // minidlna lists one: a text/srt resource after the video.
    std::shared_ptr<QVFileItem> serverFilm() const {
        const QString didl =
            u"<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
            "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\">"
            "<item id=\"64$27\" parentID=\"64\" restricted=\"1\"><dc:title>Film</dc:title>"
            "<upnp:class>object.item.videoItem</upnp:class>"
            "<res size=\"5000\" protocolInfo=\"http-get:*:video/mp4:*\">%1</res>"
            "<res protocolInfo=\"http-get:*:text/srt:*\">%2</res></item></DIDL-Lite>"_s.arg(
                movieURL().toString(), captionsURL().toString());
        const auto objects = UPNPMediaServerObjectParser::parseString(didl, nullptr);
        if (!objects || objects->isEmpty())
            return nullptr;
        return QVFileItem::itemWithFile(std::make_shared<QVUPNPFile>(objects->first(), nullptr));
    }

    int captionRequests() const {
        int count = 0;
        for (const auto& request : mediaServer.requests())
            count += request.path() == "/Captions/27.srt" ? 1 : 0;
        return count;
    }

    // The fake renderer, answering reads with the film at `position` seconds.
    void startRenderer(const QByteArray& position = "0:00:42") {
        fake.useCastingRenderer();
        fake.setActionResponse("GetTransportInfo",
                               qvtest::FakeUPnPDevice::actionResponse(ServerFilmTransport, "GetTransportInfo",
                                                                      {{"CurrentTransportState", "PLAYING"},
                                                                       {"CurrentTransportStatus", "OK"},
                                                                       {"CurrentSpeed", "1"}}));
        fake.setActionResponse("GetMediaInfo", qvtest::FakeUPnPDevice::actionResponse(
                                                   ServerFilmTransport, "GetMediaInfo",
                                                   {{"NrTracks", "1"}, {"MediaDuration", "0:01:40"},
                                                    {"CurrentURI", movieURL().toEncoded()}}));
        fake.setActionResponse("GetPositionInfo",
                               qvtest::FakeUPnPDevice::actionResponse(ServerFilmTransport, "GetPositionInfo",
                                                                      {{"RelTime", position}}));
        renderer = std::dynamic_pointer_cast<UPNPMediaRendererDevice>(netvanetest::loadedRenderer(fake));
        ASSERT_TRUE(renderer);
        QVUPNPPlayerDevice::Options options;
        options.settleWait = 50ms;
        device = std::make_shared<QVUPNPPlayerDevice>(renderer, options);
    }

    // Casts the window's session and waits until the renderer plays it and its time has
    // reached the controller.
    void cast(const std::shared_ptr<qvtest::RecordingPlayer>& window, double rendererTime) {
        const auto session = controller->infoWithPlayer(window);
        ASSERT_TRUE(session);
        controller->playerDidSelectDevice(window, device);
        ASSERT_TRUE(qvtest::waitUntil([&] { return session->activeDeviceIsPlaying; }, 5s))
            << fake.soapActions().join(u" "_s).toStdString();
        ASSERT_TRUE(qvtest::waitUntil([&] { return session->currentTime >= rendererTime; }, 5s)) << session->currentTime;
    }

    std::optional<double> savedPosition(const std::shared_ptr<QVItem>& item) {
        database->drain();
        std::optional<double> played;
        bool answered = false;
        database->savedPositionWithItem(item, [&](const auto&, double, double interval, double) {
            played = interval;
            answered = true;
        });
        EXPECT_TRUE(qvtest::waitUntil([&] { return answered; }));
        return played;
    }

    qvtest::ScriptedHttpServer mediaServer;
    qvtest::FakeUPnPDevice fake;
    std::shared_ptr<UPNPMediaRendererDevice> renderer;
    std::shared_ptr<QVUPNPPlayerDevice> device;
};

TEST_F(MediaServerSessions, TheServersCaptionFileIsLoadedAndCastWithTheFilm) {
    const auto film = serverFilm();
    ASSERT_TRUE(film);
    auto window = openPlaying(film);
    ASSERT_TRUE(window);
    const auto media = info()->media;
    ASSERT_TRUE(media);
    // "Disabled", then the server's captions, on from the start.
    ASSERT_EQ(media->subtitles().size(), 2);
    const auto active = media->activeSubtitles();
    ASSERT_TRUE(active);
    EXPECT_EQ(active->URL(), captionsURL());
    EXPECT_GE(captionRequests(), 1) << "the server was never asked for its caption file";

    startRenderer();
    ASSERT_FALSE(HasFatalFailure());
    cast(window, 42);
    ASSERT_FALSE(HasFatalFailure());
    const QByteArray body = fake.lastCall("SetAVTransportURI").body;
    const QByteArray srt = captionsURL().toEncoded();
    EXPECT_TRUE(body.contains("pv:subtitleFileType=&amp;quot;SRT&amp;quot; pv:subtitleFileUri=&amp;quot;" + srt +
                              "&amp;quot;") ||
                body.contains("pv:subtitleFileType=&quot;SRT&quot; pv:subtitleFileUri=&quot;" + srt + "&quot;"))
        << body.constData();
    EXPECT_TRUE(body.contains("text/srt:*&quot;&gt;" + srt) || body.contains("text/srt:*&amp;quot;&amp;gt;" + srt))
        << body.constData();
}

// Closing the window and quitting each stop the renderer (the one thing left that could),
// and the position kept is the renderer's time, not the paused window's.
TEST_F(MediaServerSessions, ClosingOrQuittingWhileCastingStopsTheRendererAndKeepsItsTime) {
    for (const bool quitting : {false, true}) {
        SCOPED_TRACE(quitting ? "quit" : "close");
        const auto film = serverFilm();
        ASSERT_TRUE(film);
        auto window = openPlaying(film);
        ASSERT_TRUE(window);
        // The window had played to 10 s before the cast.
        controller->playerDidUpdateTime(window, 10);
        startRenderer(quitting ? "0:00:55" : "0:00:42");
        ASSERT_FALSE(HasFatalFailure());
        cast(window, quitting ? 55 : 42);
        ASSERT_FALSE(HasFatalFailure());
        const double rendererTime = controller->infoWithPlayer(window)->currentTime;
        const auto stopsBefore = fake.soapActions().count(u"Stop"_s);
        const auto windowPlays = window->count(u"play"_s);
        const auto windowSeeks = window->count(u"seek"_s);

        // At quit, the program hears once the renderer has answered its Stop.
        bool devicesStopped = false;
        qsizetype stopsWhenHeard = -1;
        if (quitting) {
            controller->applicationWillTerminate([&] {
                devicesStopped = true;
                stopsWhenHeard = fake.soapActions().count(u"Stop"_s);
            });
        } else {
            window->close();
        }
        EXPECT_TRUE(qvtest::waitUntil([&] { return fake.soapActions().count(u"Stop"_s) > stopsBefore; }, 5s))
            << fake.soapActions().join(u" "_s).toStdString();
        if (quitting) {
            ASSERT_TRUE(qvtest::waitUntil([&] { return devicesStopped; }, 5s));
            EXPECT_EQ(stopsWhenHeard, stopsBefore + 1);
        }
        // One Stop, and nothing plays on in the window that went.
        qvtest::spinEventLoop(100ms);
        EXPECT_EQ(fake.soapActions().count(u"Stop"_s), stopsBefore + 1);
        EXPECT_EQ(window->count(u"play"_s), windowPlays);
        EXPECT_EQ(window->count(u"seek"_s), windowSeeks);
        const auto saved = savedPosition(film);
        ASSERT_TRUE(saved.has_value());
        EXPECT_GE(*saved, 42.0);
        EXPECT_LE(*saved, rendererTime + 1.5);
        if (quitting)
            window->close();
        EXPECT_FALSE(controller->infoWithPlayerDevice(device));
    }
}

} // namespace mediaserversessions
