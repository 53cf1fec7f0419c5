// A media server's film in the real player window, opened as the files library hands it
// over (a file item over the server's file), played by the real players controller, media
// parser and engine from a local HTTP server that stands for the media server: the server's
// caption file is fetched and the window's engine shows it.

#include "player/QVPlayerWindow.h"

#include "casting/QVUPNPFile.h"
#include "catalogue/QVDatabase.h"
#include "core/QVSettingsManager.h"
#include "libraries/QVFileItem.h"
#include "playback/QVAVPlayer.h"
#include "playback/QVMedia.h"
#include "playback/QVPlayersController.h"
#include "playback/QVVLCPlayer.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/vlc/VLCMediaPlayer.h"
#include "subtitles/QVSubtitlesLayer.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/TestHelpers.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// Gives the controller a real, shown window when it asks for a player, and keeps it in a list so
// that the test can reach it.
class ServerFilmWindows : public QVPlayersControllerDelegate {
public:
    // These are owning references: a window lives on after close() until the list is cleared as
    // well.
    QList<std::shared_ptr<QVPlayerWindow>> windows;
    std::shared_ptr<QVPlayer> playerInstanceForController(QVPlayersController&) override {
        auto window = QVPlayerWindow::create();
        window->show();
        windows << window;
        return window;
    }
    void playersControllerDidAddPlayer(QVPlayersController&, const std::shared_ptr<QVPlayer>&) override {}
    void playersControllerDidRemovePlayer(QVPlayersController&, const std::shared_ptr<QVPlayer>&) override {}
    void playersControllerDidFailToLoadContentURLWithItem(QVPlayersController&, const std::shared_ptr<QVItem>&,
                                                          const std::shared_ptr<QVPlayer>&, const platform::Error&) override {}
};

// Returns the film's bytes, or an empty array if ffmpeg or the read fails, which the test asserts
// against. The clip is made once and found again under the test root. It lasts 20 s, longer than
// the caption, which ends at 15 s; faststart puts the index ahead of the pictures, so a player can
// begin before it has the whole file.
QByteArray serverFilmBytes() {
    const QString path = QDir(qvtest::testRoot()).filePath(u"server-film.mp4"_s);
    if (!QFile::exists(path)) {
        QProcess ffmpeg;
        ffmpeg.start(u"ffmpeg"_s, {u"-v"_s, u"error"_s, u"-y"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
                                   u"testsrc2=size=320x240:rate=10:duration=20"_s, u"-c:v"_s, u"libx264"_s,
                                   u"-preset"_s, u"ultrafast"_s, u"-g"_s, u"10"_s, u"-pix_fmt"_s, u"yuv420p"_s,
                                   u"-movflags"_s, u"+faststart"_s, path});
        if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0)
            return {};
    }
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Goes from a DIDL-Lite description to an item, from the item to a window through the controller,
// and from there to the caption on show. The server is declared before the controller and the
// windows, so it is still there to answer while they are being torn down.
TEST(MediaServerPlayback, TheServersCaptionIsFetchedAndShownInTheWindow) {
    const QByteArray film = serverFilmBytes();
    ASSERT_FALSE(film.isEmpty());
    qvtest::ScriptedHttpServer server;
    // The film is captured by value, so the responder does not depend on a local of the test.
    server.setResponder([film](const qvtest::ScriptedHttpServer::Request& request)
                            -> std::optional<qvtest::ScriptedHttpServer::Response> {
        if (request.path() == "/Captions/7.srt")
            return qvtest::ScriptedHttpServer::Response::withBody("1\n00:00:01,500 --> 00:00:15,000\nFrom the server\n\n",
                                                                  "text/srt");
        if (request.path() == "/MediaItems/7.mp4") {
            auto response = qvtest::ScriptedHttpServer::Response::forFile(request, film, "\"film\"");
            response.headers.append(qvtest::ScriptedHttpServer::Header("Content-Type", "video/mp4"));
            return response;
        }
        return std::nullopt;
    });
    // The two res elements differ in the MIME type of their protocolInfo: video/mp4 for the film,
    // text/srt for the caption. Both addresses go into one arg() call, which fills %1 and %2 in a
    // single pass, so a percent sign in the first address cannot be taken for a place marker.
    const QString didl =
        u"<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
        "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\">"
        "<item id=\"64$7\" parentID=\"64\" restricted=\"1\"><dc:title>Server Film</dc:title>"
        "<upnp:class>object.item.videoItem</upnp:class>"
        "<res protocolInfo=\"http-get:*:video/mp4:*\">%1</res>"
        "<res protocolInfo=\"http-get:*:text/srt:*\">%2</res></item></DIDL-Lite>"_s.arg(
            server.url(u"/MediaItems/7.mp4"_s).toString(), server.url(u"/Captions/7.srt"_s).toString());
    const auto objects = UPNPMediaServerObjectParser::parseString(didl, nullptr);
    ASSERT_TRUE(objects && !objects->isEmpty());
    const auto item = QVFileItem::itemWithFile(std::make_shared<QVUPNPFile>(objects->first(), nullptr));

    // With the search on, subtitles found elsewhere could join the list, and the count of two
    // below would no longer hold.
    QVSettingsManager::sharedManager().setBool(false, u"automatically-search-subtitles"_s);
    // If libvlc is the engine, the dummy outputs keep it from needing a display surface or a sound
    // device. They are set before a player exists.
    platform::UserDefaults::standard().setObject(u"VLCParams"_s, QStringList{u"--vout=dummy"_s, u"--aout=dummy"_s});
    QVDatabase::Options options;
    options.path = QDir(qvtest::testRoot()).filePath(u"server-film.db"_s);
    auto database = std::make_shared<QVDatabase>(options);
    QVPlayersController::Collaborators c;
    c.database = database;
    // Completes at once with an error, so the test does not depend on a configuration being
    // fetched.
    c.updateConfigIfNeeded = [](QVConfig::Completion done) { done(platform::Error(u"test"_s, 1)); };
    c.alertSink = [](const std::optional<QString>&, const QString&) {};
    auto controller = QVPlayersController::controllerWithCollaborators(std::move(c));
    auto windows = std::make_shared<ServerFilmWindows>();
    // Has to come before the item is added, since the window for it is made by this delegate.
    controller->setDelegate(windows);

    controller->addPlayerWithItem(item);
    ASSERT_TRUE(qvtest::waitUntil([&] { return !windows->windows.isEmpty(); }));
    auto window = windows->windows.first();
    // The window exists before its media does, so the two are awaited separately, the media with a
    // longer limit.
    ASSERT_TRUE(qvtest::waitUntil([&] { return window->media() != nullptr; }, 20s));
    // "Disabled", then the server's captions, on from the start.
    EXPECT_EQ(window->media()->subtitles().size(), 2);
    EXPECT_EQ(window->media()->activeSubtitlesIndex(), 1);
    // The caption file came from the server, and the engine shows it: libvlc has it as its
    // subtitle track, or the GStreamer engine's caption layer shows its line from 1.5 s on.
    int captionRequests = 0;
    for (const auto& request : server.requests())
        captionRequests += request.path() == "/Captions/7.srt" ? 1 : 0;
    // At least one, not exactly one: the file may be asked for more than once.
    EXPECT_GE(captionRequests, 1);
    bool shown = false;
    // Stays at -1 when libvlc shows the caption, as that branch reads no time; the check against
    // 1.5 s then does not apply.
    double shownAt = -1;
    ASSERT_TRUE(qvtest::waitUntil(
        [&] {
            // The renderer is looked up on each poll because it may not be there at first: both
            // casts then give null and the wait goes on. For libvlc a track number of 0 or more
            // means that a subtitle track is selected, while -1 means none.
            if (const auto vlc = std::dynamic_pointer_cast<QVVLCPlayer>(window->renderer())) {
                shown = vlc->mediaPlayer() && vlc->mediaPlayer()->subtitleTrack() >= 0;
            } else if (const auto av = std::dynamic_pointer_cast<QVAVPlayer>(window->renderer())) {
                QVSubtitlesLayer* captions = av->subtitlesLayer();
                if (captions && captions->displayedText() == u"From the server"_s) {
                    // Taken in the same poll that sees the text, so the time belongs to the
                    // caption on show.
                    shownAt = captions->currentPlaybackTime();
                    shown = true;
                }
            }
            return shown;
        },
        20s));
    if (shownAt >= 0) {
        EXPECT_GE(shownAt, 1.5);
    }

    // The window and the controller, which use the database, go first, and the database is drained
    // after them.
    window->close();
    windows->windows.clear();
    controller.reset();
    database->drain();
}

} // namespace
