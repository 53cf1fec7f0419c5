// What the second engine draws: its layer painted into an image over solid-colour
// fixtures, with adjustments and captions, and an HLS stream from a local server.
#include "playback/QVAVPlayer.h"

#include "RecordingPlayerDelegate.h"
#include "playback/QVAVPlayerLayer.h"
#include "playback/QVMedia.h"
#include "playback/QVVLCPlayer.h"
#include "playback/QVVideoAdjustments.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/gst/GstPlayPipeline.h"
#include "platform/vlc/VLCMediaPlayer.h"
#include "subtitles/QVSubtitles.h"
#include "subtitles/QVSubtitlesLayer.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/TestHelpers.h"
#include "tests/support/TestPaths.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QPainter>

using namespace std::chrono_literals;

namespace {

QString fixture(const QString& name) {
    return qvtest::path(QV_PLAYBACK_FIXTURES "/") + name;
}

// No probe runs here, so the media carries only its address and the flag that
// QVAVPlayer::supportsMedia asks for; tracks, size and duration stay as a new QVMedia has them.
std::shared_ptr<QVMedia> mediaOf(const QUrl& url) {
    auto media = std::make_shared<QVMedia>();
    media->setContentURL(url);
    media->setAVFoundationSupported(true);
    return media;
}

class QVAVPlayerPictureTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(engine.pipeline().isValid());
        engine.setDelegate(delegate);
        // draw() sizes its image from this frame, so it has to be set before the first drawing.
        // The caption test also counts on exactly 64 by 48.
        engine.layer()->setFrame(QRectF(0, 0, 64, 48));
    }
    // The first frame of a fixture, through the given adjustments, drawn by the layer.
    QImage firstFrame(const QString& name, const std::function<void(QVVideoAdjustments&)>& change) {
        // The adjustments go in before the media. The wait below ends at the first picture and
        // could not tell an unadjusted frame from an adjusted one.
        auto adjustments = std::make_shared<QVVideoAdjustments>();
        change(*adjustments);
        engine.setVideoAdjustments(adjustments);
        engine.setMedia(mediaOf(QUrl::fromLocalFile(fixture(name))));
        // Nothing calls play(): the picture shown at preroll is enough. When a test calls this
        // twice on one engine, the wait relies on setMedia having emptied the layer, since the
        // previous fixture's frame would otherwise satisfy it at once.
        EXPECT_TRUE(qvtest::waitUntil([&] { return !engine.playerLayer()->image().isNull(); }, 10s)) << name.toStdString();
        return draw();
    }
    QImage draw() const {
        const QSize size = engine.layer()->frame().size().toSize();
        QImage image(size, QImage::Format_RGB32);
        // A new QImage holds undefined pixels. White marks whatever the layer leaves unpainted,
        // and differs clearly from the red and grey fixtures.
        image.fill(Qt::white);
        QPainter painter(&image);
        engine.layer()->drawInContext(painter);
        return image;
    }
    // With the 64 by 48 frame this reads pixel (32, 24), well away from any border.
    static QColor centre(const QImage& image) { return image.pixelColor(image.width() / 2, image.height() / 2); }

    // Declared before the engine, so it is destroyed after it: this reference still holds the
    // delegate while the engine is torn down.
    std::shared_ptr<RecordingPlayerDelegate> delegate = std::make_shared<RecordingPlayerDelegate>();
    QVAVPlayer engine{QVAVPlayer::Options{.fakeAudio = true}};
};

TEST_F(QVAVPlayerPictureTest, NeutralAdjustmentsKeepTheColour) {
    for (const auto& [name, expected] : {std::pair{QStringLiteral("red.mp4"), QColor(255, 0, 0)},
                                         std::pair{QStringLiteral("grey.mp4"), QColor(128, 128, 128)}}) {
        const QColor c = centre(firstFrame(name, [](QVVideoAdjustments&) {}));
        // Six levels leave room for rounding in encoding and colour conversion: full red passes
        // from 249 up, mid-grey from 122 to 134.
        EXPECT_NEAR(c.red(), expected.red(), 6) << name.toStdString();
        EXPECT_NEAR(c.green(), expected.green(), 6) << name.toStdString();
        EXPECT_NEAR(c.blue(), expected.blue(), 6) << name.toStdString();
    }
}

TEST_F(QVAVPlayerPictureTest, AdjustmentsChangeThePicture) {
    // A third of a turn takes red to green or to blue, depending on the direction. Asking for blue
    // pins the direction and not just that something changed.
    const QColor hue = centre(firstFrame(QStringLiteral("red.mp4"), [](QVVideoAdjustments& a) { a.setHue(120); }));
    EXPECT_GT(hue.blue(), hue.red()) << hue.name().toStdString();
    EXPECT_GT(hue.blue(), hue.green()) << hue.name().toStdString();

    // Neutral brightness is 1 and the filter gets the difference, here 0.5. The check only wants
    // red above 168, not an exact level.
    const QColor bright =
        centre(firstFrame(QStringLiteral("grey.mp4"), [](QVVideoAdjustments& a) { a.setBrightness(1.5f); }));
    EXPECT_GT(bright.red(), 128 + 40);

    // Mid-grey is about 0.5 of full scale, and 0.5 to the power 1/2 is about 0.71, so the result
    // clears the bound of 148 with room to spare.
    const QColor gamma = centre(firstFrame(QStringLiteral("grey.mp4"), [](QVVideoAdjustments& a) { a.setGamma(2.0f); }));
    EXPECT_GT(gamma.red(), 128 + 20) << "gamma above 1 brightens mid-grey";
}

// The centre colour the VLC engine shows for a fixture with one adjustment, from a
// snapshot of libvlc's dummy output once it has played a little.
QColor vlcCentre(const QString& name, const std::function<void(QVVideoAdjustments&)>& change) {
    // Stored before the player below is built, so the dummy outputs are in place whenever it reads
    // its parameters; with them libvlc opens neither a window nor a sound device.
    platform::UserDefaults::standard().setObject(QStringLiteral("VLCParams"),
                                                 QStringList{QStringLiteral("--vout=dummy"), QStringLiteral("--aout=dummy")});
    auto delegate = std::make_shared<RecordingPlayerDelegate>();
    QVVLCPlayer vlc;
    vlc.setDelegate(delegate);
    auto adjustments = std::make_shared<QVVideoAdjustments>();
    change(*adjustments);
    vlc.setVideoAdjustments(adjustments);
    vlc.setMedia(mediaOf(QUrl::fromLocalFile(fixture(name))));
    vlc.play();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("snapshot.png"));
    // The order of the conditions matters: a snapshot is tried only after a time above 0.3 s was
    // reported. Because takeSnapshot is part of the condition, a refused attempt is repeated at
    // the next poll until the 10 s are over.
    EXPECT_TRUE(qvtest::waitUntil(
        [&] { return !delegate->times.isEmpty() && delegate->times.last() > 0.3 && vlc.mediaPlayer()->takeSnapshot(path); },
        10s));
    // If no snapshot was written the image is null and the invalid colour returned reads as black,
    // so the caller's comparison goes on without touching a pixel that is not there.
    const QImage image(path);
    return image.isNull() ? QColor() : image.pixelColor(image.width() / 2, image.height() / 2);
}

TEST_F(QVAVPlayerPictureTest, HueAndGammaTurnTheWayTheVLCEngineTurns) {
    struct Case {
        const char* name;
        QString fixture;
        std::function<void(QVVideoAdjustments&)> change;
    };
    // 300 degrees is the same as -60, so the two hues turn opposite ways, and the two gammas lie
    // on either side of the neutral 1. A sign or a reciprocal taken the wrong way in one engine
    // would show in at least one row.
    const Case cases[] = {
        {"hue 120", QStringLiteral("red.mp4"), [](QVVideoAdjustments& a) { a.setHue(120); }},
        {"hue 300", QStringLiteral("red.mp4"), [](QVVideoAdjustments& a) { a.setHue(300); }},
        {"gamma 2", QStringLiteral("grey.mp4"), [](QVVideoAdjustments& a) { a.setGamma(2.0f); }},
        {"gamma 0.5", QStringLiteral("grey.mp4"), [](QVVideoAdjustments& a) { a.setGamma(0.5f); }},
    };
    for (const Case& c : cases) {
        const QColor ours = centre(firstFrame(c.fixture, c.change));
        const QColor theirs = vlcCentre(c.fixture, c.change);
        // The two pictures come from different decoders, filters and conversions, hence 16 levels
        // here against the 6 allowed for an unadjusted colour.
        EXPECT_NEAR(ours.red(), theirs.red(), 16) << c.name;
        EXPECT_NEAR(ours.green(), theirs.green(), 16) << c.name;
        EXPECT_NEAR(ours.blue(), theirs.blue(), 16) << c.name;
    }
}

TEST_F(QVAVPlayerPictureTest, FramesWiderThanTheLimitAreDropped) {
    engine.setMedia(mediaOf(QUrl::fromLocalFile(fixture(QStringLiteral("wide.mkv")))));
    engine.play();
    // Two endings are accepted: the engine reports a failure, or it runs through the file without
    // a picture and pauses. The checks below hold for both.
    ASSERT_TRUE(qvtest::waitUntil(
        [&] { return !delegate->failures.isEmpty() || delegate->states.contains(QVPlayerStatePaused); }, 10s));
    EXPECT_TRUE(engine.playerLayer()->image().isNull());
    EXPECT_TRUE(engine.pipeline().latestFrame().isNull());
    // The size is reported to the delegate as well, so a dropped frame must not announce one
    // either.
    EXPECT_TRUE(delegate->sizes.isEmpty());
    EXPECT_LE(delegate->failures.size(), 1);
    (void)draw(); // black, no crash
}

TEST_F(QVAVPlayerPictureTest, CaptionShowsOverThePictureAtOneSecond) {
    engine.setMedia(mediaOf(QUrl::fromLocalFile(fixture(QStringLiteral("h264aac.mp4")))));
    bool sought = false;
    // Seeking without playing leaves the picture standing still at 1.0 s, which makes the two
    // drawings comparable pixel by pixel.
    engine.seekToTime(1.0, [&](const std::optional<platform::Error>&) { sought = true; });
    // The completion and the picture are separate events, so both are awaited before the plain
    // drawing is taken.
    ASSERT_TRUE(qvtest::waitUntil([&] { return sought && !engine.playerLayer()->image().isNull(); }, 10s));
    const QImage plain = draw();

    engine.loadSubtitles(QVSubtitles::subtitlesWithURL(QUrl::fromLocalFile(fixture(QStringLiteral("external.srt")))));
    QVSubtitlesLayer* captions = engine.subtitlesLayer();
    ASSERT_NE(captions, nullptr);
    EXPECT_EQ(captions->frame(), QRectF(0, 0, 64, 48));
    // The captions arrive some time after loadSubtitles returns; until then a seek would find no
    // line to show.
    ASSERT_TRUE(qvtest::waitUntil([&] { return !captions->captions().isEmpty(); }, 10s));
    // Reset first, or the next wait would end at once on the earlier seek. Seeking to the same
    // time again makes the paused engine report 1.0 s once more, now with captions loaded to look
    // it up in.
    sought = false;
    engine.seekToTime(1.0, [&](const std::optional<platform::Error>&) { sought = true; });
    ASSERT_TRUE(qvtest::waitUntil([&] { return sought; }, 10s));
    EXPECT_EQ(captions->displayedText(), QStringLiteral("External line"));
    const QImage captioned = draw();
    // The text block can reach past the picture's border, and copying outside an image pads it
    // with blank pixels. The intersection compares real ones only.
    const QRect area = captions->textBlockRect().toAlignedRect().intersected(captioned.rect());
    ASSERT_FALSE(area.isEmpty());
    EXPECT_NE(captioned.copy(area), plain.copy(area));
    // Both drawings show the same still frame, so the top 8 of 48 rows can be compared exactly,
    // without a tolerance.
    EXPECT_EQ(captioned.copy(0, 0, 64, 8), plain.copy(0, 0, 64, 8)) << "the picture stays above the text";

    // The caption layer follows the player layer's frame.
    engine.layer()->setFrame(QRectF(10, 10, 128, 96));
    // The caption frame is in the player layer's own coordinates: it takes the new size, but its
    // origin stays at 0, 0 although the layer moved to 10, 10.
    EXPECT_EQ(captions->frame(), QRectF(0, 0, 128, 96));

    engine.loadSubtitles(nullptr);
    // Both references are checked, the engine's and the player layer's, because a caption layer
    // dropped by only one of them could still be drawn.
    EXPECT_EQ(engine.subtitlesLayer(), nullptr);
    EXPECT_EQ(engine.playerLayer()->subtitlesLayer(), nullptr);
    engine.loadSubtitles(QVSubtitles::subtitlesWithURL(QUrl::fromLocalFile(fixture(QStringLiteral("external.srt")))));
    ASSERT_NE(engine.subtitlesLayer(), nullptr);
    EXPECT_EQ(engine.playerLayer()->subtitlesLayer(), engine.subtitlesLayer());
    // The valid file was loaded again just above so that there is a layer for the invalid
    // subtitles to remove.
    engine.loadSubtitles(std::make_shared<QVSubtitles>()); // invalid
    EXPECT_EQ(engine.subtitlesLayer(), nullptr);
}

TEST_F(QVAVPlayerPictureTest, BrokenSubtitlesReportThroughTheEngine) {
    auto subtitles = std::make_shared<QVSubtitles>();
    // The fields are set by hand and not through subtitlesWithURL, so the test does not depend on
    // what that does with a file that is not there.
    subtitles->setURL(QUrl::fromLocalFile(fixture(QStringLiteral("missing.srt"))));
    subtitles->setFormat(1);
    engine.loadSubtitles(subtitles);
    ASSERT_TRUE(qvtest::waitUntil([&] { return !delegate->subtitleFailures.isEmpty(); }, 10s));
    EXPECT_EQ(delegate->subtitleFailures.size(), 1);
}

// Serves the HLS fixture; `missing` answers 404.
void serveHls(qvtest::ScriptedHttpServer& server, const QByteArray& missing = {}) {
    // `missing` is captured by value because the responder is called long after this function has
    // returned.
    server.setResponder([missing](const qvtest::ScriptedHttpServer::Request& request)
                            -> std::optional<qvtest::ScriptedHttpServer::Response> {
        // Only the last part of the path counts: "/hls/stream.m3u8" gives "stream.m3u8". Without a
        // slash lastIndexOf is -1, and adding 1 keeps the whole path; with a slash at the end the
        // name is empty and answers 404.
        const QByteArray name = request.path().mid(request.path().lastIndexOf('/') + 1);
        QFile file(fixture(QStringLiteral("hls/") + QString::fromLatin1(name)));
        if (name.isEmpty() || name == missing || !file.open(QIODevice::ReadOnly)) {
            qvtest::ScriptedHttpServer::Response notFound;
            notFound.status = 404;
            return notFound;
        }
        const QByteArray type = name.endsWith(".m3u8") ? "application/vnd.apple.mpegurl" : "video/mp2t";
        return qvtest::ScriptedHttpServer::Response::withBody(file.readAll(), type);
    });
}

TEST_F(QVAVPlayerPictureTest, HlsFromALocalServerPlays) {
    qvtest::ScriptedHttpServer server;
    serveHls(server);
    engine.setMedia(mediaOf(server.url(QStringLiteral("/hls/stream.m3u8"))));
    engine.play();
    ASSERT_TRUE(qvtest::waitUntil([&] { return delegate->states.contains(QVPlayerStatePlaying); }, 10s));
    // The Playing state alone does not show that segments arrive, so the test also waits until the
    // time has passed half a second.
    ASSERT_TRUE(qvtest::waitUntil([&] { return !delegate->times.isEmpty() && delegate->times.last() > 0.5; }, 10s));
    EXPECT_TRUE(delegate->failures.isEmpty());
    EXPECT_TRUE(delegate->sizes.contains(QSizeF(160, 120)));
}

TEST_F(QVAVPlayerPictureTest, HlsSegmentAnswering404FailsOnce) {
    qvtest::ScriptedHttpServer server;
    // The playlist and the other segments are still served, so the failure comes from the stream's
    // content and not from opening it.
    serveHls(server, "segment1.ts");
    engine.setMedia(mediaOf(server.url(QStringLiteral("/hls/stream.m3u8"))));
    engine.play();
    ASSERT_TRUE(qvtest::waitUntil([&] { return !delegate->failures.isEmpty(); }, 20s));
    (void)qvtest::waitUntil([&] { return delegate->failures.size() > 1; }, 300ms);
    // The wait just above gives a second report 300 ms to turn up. Its result is ignored, since
    // running out of time is the good outcome.
    EXPECT_EQ(delegate->failures.size(), 1);
}

} // namespace
