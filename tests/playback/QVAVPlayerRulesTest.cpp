// The second engine's rules as tables: which media it takes, how rates mute, and the
// element values the adjustments become.
#include "playback/QVAVPlayer.h"
#include "playback/QVAVPlayerLayer.h"
#include "playback/QVAVPlayerVideoCompositor.h"
#include "playback/QVMedia.h"
#include "playback/QVVideoAdjustments.h"
#include "platform/gst/GstAudioOutputs.h"
#include "platform/gst/GstPlayPipeline.h"
#include "subtitles/QVSubtitles.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using Filter = QVAVPlayerVideoCompositor::Filter;

// `embedded` wins over `valid`: an embedded track gets a track id and no address. With both false
// neither is set, which gives the invalid subtitles the table needs.
std::shared_ptr<QVSubtitles> subtitles(const char* extension, bool embedded, bool valid = true) {
    auto s = std::make_shared<QVSubtitles>();
    qint64 format = 0;
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and does not
    // compile in a function that has to return one.
    EXPECT_TRUE(QVSubtitles::subtitlesFormat(format, QString::fromLatin1(extension)));
    s->setFormat(format);
    if (embedded)
        s->setEmbeddedTrackId(QStringLiteral("2"));
    else if (valid)
        s->setURL(QUrl::fromLocalFile(QStringLiteral("/tmp/x.") + QString::fromLatin1(extension)));
    return s;
}

TEST(QVAVPlayerRules, SupportsMediaOnlyWithTheFlagAndDecodableExternalSubtitles) {
    struct Case {
        const char* name;
        bool flag;
        QList<std::shared_ptr<QVSubtitles>> subtitles;
        bool expected;
    };
    // One unsuitable entry refuses the whole media: srt passes alone but not beside an embedded
    // track. Invalid subtitles do not count, so an ass entry without an address leaves the srt
    // beside it accepted. No subtitles at all is fine as long as the flag is set.
    const Case cases[] = {
        {"flag alone", true, {}, true},
        {"no flag", false, {}, false},
        {"no flag, srt", false, {subtitles("srt", false)}, false},
        {"external srt", true, {subtitles("srt", false)}, true},
        {"only embedded", true, {subtitles("srt", true)}, false},
        {"valid webvtt", true, {subtitles("vtt", false)}, false},
        {"valid ssa", true, {subtitles("ssa", false)}, false},
        {"valid ass", true, {subtitles("ass", false)}, false},
        {"invalid ass beside srt", true, {subtitles("srt", false), subtitles("ass", false, false)}, true},
        {"srt beside embedded", true, {subtitles("srt", false), subtitles("srt", true)}, false},
    };
    for (const Case& c : cases) {
        QVMedia media;
        media.setAVFoundationSupported(c.flag);
        media.setSubtitles(c.subtitles);
        EXPECT_EQ(QVAVPlayer::supportsMedia(media), c.expected) << c.name;
    }
}

TEST(QVAVPlayerRules, FastRatesMuteAndNormalSpeedUnmutesOnlyTheEnginesOwnMute) {
    QVAVPlayer engine(QVAVPlayer::Options{.fakeAudio = true});
    ASSERT_TRUE(engine.pipeline().isValid());
    struct Step {
        float rate;
        // Empty means the user does nothing at this step. That differs from false, which calls
        // setMuted(false) and so takes back an earlier mute of the user's.
        std::optional<bool> userMute; // set before the rate
        bool muted;
        bool mutedByRate;
    };
    // One engine runs through all the steps, so their order matters. At the sixth the user has
    // muted before rate 2, so the mute is not the engine's and the return to 1 keeps it. At the
    // eighth the user has unmuted, rate 4 mutes on the engine's own account, and the last step
    // undoes that. The limit lies somewhere from 1.01 up to 1.5.
    const QList<Step> steps = {
        {2.0f, {}, true, true},     {1.0f, {}, false, false},    {1.01f, {}, false, false},
        {1.5f, {}, true, true},     {0.5f, {}, false, false},    {2.0f, true, true, false},
        {1.0f, {}, true, false},    {4.0f, false, true, true},   {1.0f, {}, false, false},
    };
    int index = 0;
    for (const Step& step : steps) {
        if (step.userMute)
            engine.setMuted(*step.userMute);
        engine.setRate(step.rate);
        EXPECT_EQ(engine.isMuted(), step.muted) << "step " << index;
        EXPECT_EQ(engine.isMutedByRate(), step.mutedByRate) << "step " << index;
        EXPECT_FLOAT_EQ(engine.rate(), step.rate) << "step " << index;
        ++index;
    }
    // No media is set, so these answers follow from the rate alone: backwards is refused, standing
    // still and fast are accepted.
    EXPECT_FALSE(engine.canPlayAtRate(-1));
    EXPECT_TRUE(engine.canPlayAtRate(0));
    EXPECT_TRUE(engine.canPlayAtRate(2));
}

TEST(QVAVPlayerRules, CompositorChainHoldsOnlyChangedParametersAsElementValues) {
    struct Case {
        const char* name;
        std::function<void(QVVideoAdjustments&)> change;
        QList<Filter> expected;
    };
    // Contrast passes through unchanged and brightness loses 1, so 1.5 becomes 0.5. Hue is divided
    // by 180 after angles above 180 are taken as negative: 90 gives 0.5, and 270 becomes -90 and
    // gives -0.5. Saturation stops at 2, the top of videobalance's range, and gamma at 0.01, the
    // lowest value the gamma element takes.
    const Case cases[] = {
        {"neutral", [](QVVideoAdjustments&) {}, {}},
        {"contrast alone", [](QVVideoAdjustments& a) { a.setContrast(1.5f); },
         {{QStringLiteral("videobalance"), {{QStringLiteral("contrast"), 1.5}}}}},
        {"brightness 1.5", [](QVVideoAdjustments& a) { a.setBrightness(1.5f); },
         {{QStringLiteral("videobalance"), {{QStringLiteral("brightness"), 0.5}}}}},
        {"saturation 3 clamped", [](QVVideoAdjustments& a) { a.setSaturation(3.0f); },
         {{QStringLiteral("videobalance"), {{QStringLiteral("saturation"), 2.0}}}}},
        {"hue 90", [](QVVideoAdjustments& a) { a.setHue(90); },
         {{QStringLiteral("videobalance"), {{QStringLiteral("hue"), 0.5}}}}},
        {"hue 270", [](QVVideoAdjustments& a) { a.setHue(270); },
         {{QStringLiteral("videobalance"), {{QStringLiteral("hue"), -0.5}}}}},
        {"gamma 2", [](QVVideoAdjustments& a) { a.setGamma(2.0f); },
         {{QStringLiteral("gamma"), {{QStringLiteral("gamma"), 2.0}}}}},
        {"gamma 0 floored", [](QVVideoAdjustments& a) { a.setGamma(0.0f); },
         {{QStringLiteral("gamma"), {{QStringLiteral("gamma"), 0.01}}}}},
        {"sharpen", [](QVVideoAdjustments& a) { a.setSharpen(2.0f); },
         {{QStringLiteral("unsharp"), {{QStringLiteral("gain"), 2.0}}}}},
        {"all in order",
         [](QVVideoAdjustments& a) {
             // The setters run in another order than the expected chain, which shows that the
             // order belongs to the compositor and not to the caller. Hue gets a videobalance of
             // its own after the one for contrast and saturation, and the untouched brightness
             // does not appear at all.
             a.setSaturation(0.5f);
             a.setContrast(0.5f);
             // 180 is the border case of the folding: it stays positive and gives 1.0, not -1.0.
             a.setHue(180);
             a.setGamma(3.0f);
             a.setSharpen(1.0f);
         },
         {{QStringLiteral("videobalance"), {{QStringLiteral("contrast"), 0.5}, {QStringLiteral("saturation"), 0.5}}},
          {QStringLiteral("videobalance"), {{QStringLiteral("hue"), 1.0}}},
          {QStringLiteral("gamma"), {{QStringLiteral("gamma"), 3.0}}},
          {QStringLiteral("unsharp"), {{QStringLiteral("gain"), 1.0}}}}},
    };
    for (const Case& c : cases) {
        auto adjustments = std::make_shared<QVVideoAdjustments>();
        c.change(*adjustments);
        QVAVPlayerVideoCompositor compositor;
        compositor.setVideoAdjustments(adjustments);
        EXPECT_EQ(compositor.filters(), c.expected) << c.name;
        // The same object is changed in place and handed over again, so the chain has to become
        // empty even though the compositor already knows the pointer.
        adjustments->restoreDefaults();
        compositor.setVideoAdjustments(adjustments);
        EXPECT_TRUE(compositor.filters().isEmpty()) << c.name << ": defaults clear the chain";
    }
}

TEST(QVAVPlayerRules, SharpenRaisesEdgeContrastAndKeepsFlatAreas) {
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(qRgb(100, 100, 100));
    // Columns 0 to 3 stay at 100 and columns 4 to 7 become 160, so the only edge runs between x =
    // 3 and x = 4.
    for (int y = 0; y < 8; ++y)
        for (int x = 4; x < 8; ++x)
            image.setPixel(x, y, qRgb(160, 160, 160));
    const QImage sharp = QVAVPlayerVideoCompositor::sharpenLuminance(image, 1.0f);
    EXPECT_LT(qRed(sharp.pixel(3, 4)), 100); // the dark side of the edge darkens
    EXPECT_GT(qRed(sharp.pixel(4, 4)), 160); // the bright side brightens
    // Columns 1 and 6 each lie three columns from the nearest pixel of the other shade, and there
    // the sharpening must have no effect left.
    EXPECT_EQ(sharp.pixel(1, 4), image.pixel(1, 4));
    EXPECT_EQ(sharp.pixel(6, 4), image.pixel(6, 4));
    // An amount of 0 has to return the very same pixels, not merely similar ones.
    EXPECT_EQ(QVAVPlayerVideoCompositor::sharpenLuminance(image, 0.0f), image);
    // A picture this small has no full neighbourhood around any pixel. Only the size is compared,
    // because its pixels were never filled in.
    EXPECT_EQ(QVAVPlayerVideoCompositor::sharpenLuminance(QImage(2, 1, QImage::Format_RGB32), 1.0f).size(),
              QSize(2, 1));
}

TEST(QVAVPlayerRules, AspectFillCoversTheBoundsCentred) {
    struct Case {
        QSizeF image;
        QRectF bounds;
        QRectF expected;
    };
    // The larger of the two ratios sets the scale. A 100 by 100 picture in 200 by 100 has ratios 2
    // and 1, so it becomes 200 by 200 and starts at (100 - 200) / 2 = -50. A picture without a
    // size has no ratio and gets the bounds themselves.
    const Case cases[] = {
        {{160, 90}, {0, 0, 160, 90}, {0, 0, 160, 90}},
        {{100, 100}, {0, 0, 200, 100}, {0, -50, 200, 200}},
        {{200, 100}, {0, 0, 100, 100}, {-50, 0, 200, 100}},
        {{0, 0}, {0, 0, 100, 50}, {0, 0, 100, 50}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QVAVPlayerLayer::aspectFillRect(c.image, c.bounds), c.expected) << c.image.width();
}

TEST(QVAVPlayerRules, DecoderThreadsFollowThePictureRateUpToTheCores) {
    struct Case {
        const char* name;
        int width, height;
        double fps;
        int processors, expected;
    };
    // The rows fit one thread for each 1920 x 1080 x 10 pixels a second, rounded up. 1080p25 gives
    // 2.5 and so 3, 1080p30 gives exactly 3 and must not become 4, and 720p30 gives 1.33 and so 2.
    // 2160p30 needs 12, which 8 cores cut to 8; with 0 cores known there is no cap.
    const Case cases[] = {
        {"size unknown: the decoder's own choice", 0, 1080, 25, 8, 0},
        {"720p30", 1280, 720, 30, 8, 2},
        {"1080p25", 1920, 1080, 25, 8, 3},
        {"1080p30 exactly", 1920, 1080, 30, 8, 3},
        {"1080p, rate unknown: as 30", 1920, 1080, 0, 8, 3},
        {"1080p60", 1920, 1080, 60, 8, 6},
        {"2160p30", 3840, 2160, 30, 8, 8},
        {"2160p60: no more than the cores", 3840, 2160, 60, 8, 8},
        {"one core", 1920, 1080, 25, 1, 1},
        {"cores unknown", 3840, 2160, 30, 0, 12},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::gst::PlayPipeline::decoderThreadsForPicture(c.width, c.height, c.fps, c.processors),
                  c.expected)
            << c.name;
}

using namespace Qt::StringLiterals;

// A socket at PATH, bound and left: what a running sound server leaves in its folder.
void bindSocketAt(const QString& path) {
    // bind creates the socket file but not the folders above it. A fatal assertion here leaves
    // only this helper, and the calling test goes on to its own check.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray bytes = QFile::encodeName(path);
    // sun_path is a short fixed array, 108 bytes on Linux. The strict comparison keeps one byte
    // for the closing zero, which the zeroed address already holds; a very long temporary folder
    // would stop here.
    ASSERT_LT(size_t(bytes.size()), sizeof(address.sun_path));
    memcpy(address.sun_path, bytes.constData(), size_t(bytes.size()));
    // Closing the descriptor does not remove the file bind made, so the socket stays in the
    // folder. Nothing ever listens on it, so it has to be recognised by its presence and not by
    // connecting.
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
}

// Makes an empty ordinary file, also where a real computer has a device node, so the search cannot
// insist on the file being a device.
void touch(const QString& path) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

// Each kind of sound output the automatic sink could open, alone on an otherwise empty
// computer; and what a computer without any may hold (JACK's files left by a client that
// found no server, OpenAL's installed settings, an empty sound-card folder).
TEST(AVPlayerRules, APipelineLooksForSoundOnlyWhereAnOutputMayBe) {
    struct Case {
        const char* name;
        // A case can plant files under the root or fill in a field of the places, whichever its
        // kind of output needs.
        std::function<void(const QString& root, platform::gst::AudioOutputPlaces&)> make;
        bool expected;
    };
    const Case cases[] = {
        {"nothing", [](const QString&, auto&) {}, false},
        {"JACK's database and OpenAL's settings, an empty card folder",
         [](const QString& root, auto&) {
             // This entry also begins with "jack" and lies in the folder where the servers'
             // sockets are expected, so the prefix alone must not count as a server.
             touch(root + u"/dev/shm/jack_db-1000/__db.001"_s);
             touch(root + u"/etc/openal/alsoft.conf"_s);
             // The folder exists but holds no pcm entry, so its mere existence must not count as a
             // card.
             QDir().mkpath(root + u"/dev/snd"_s);
         },
         false},
        {"an ALSA card", [](const QString& root, auto&) { touch(root + u"/dev/snd/pcmC0D0p"_s); }, true},
        {"OSS", [](const QString& root, auto&) { touch(root + u"/dev/dsp"_s); }, true},
        {"JACK 2's server", [](const QString& root, auto&) { bindSocketAt(root + u"/dev/shm/jack_default_1000_0"_s); },
         true},
        {"JACK 1's server",
         [](const QString& root, auto&) { bindSocketAt(root + u"/dev/shm/jack-1000/default/jack_0"_s); }, true},
        {"the session's PulseAudio",
         [](const QString& root, auto&) { bindSocketAt(root + u"/run/user/1000/pulse/native"_s); }, true},
        {"the session's PipeWire", [](const QString& root, auto&) { bindSocketAt(root + u"/run/user/1000/pipewire-0"_s); },
         true},
        {"a system-wide PulseAudio", [](const QString& root, auto&) { bindSocketAt(root + u"/run/pulse/native"_s); },
         true},
        {"PULSE_SERVER", [](const QString&, auto& places) { places.pulseServer = u"tcp:speakers.lan"_s; }, true},
        {"JACK_DEFAULT_SERVER", [](const QString&, auto& places) { places.jackServer = u"studio"_s; }, true},
        {"a person's ALSA settings", [](const QString& root, auto&) { touch(root + u"/home/.asoundrc"_s); }, true},
        {"the computer's ALSA settings", [](const QString& root, auto&) { touch(root + u"/etc/asound.conf"_s); }, true},
    };
    for (const Case& c : cases) {
        // A new root for each case, so that nothing planted by one row can answer for the next.
        QTemporaryDir root;
        ASSERT_TRUE(root.isValid());
        platform::gst::AudioOutputPlaces places;
        // All the folders point into the temporary root, which keeps the real computer's sound
        // set-up out of the result. JACK's sockets are found through this one, as dev/shm lies
        // beneath it.
        places.devices = root.filePath(u"dev"_s);
        places.sessionRuntime = root.filePath(u"run/user/1000"_s);
        places.systemRuntime = root.filePath(u"run"_s);
        places.home = root.filePath(u"home"_s);
        places.systemSettings = root.filePath(u"etc"_s);
        // Runs after the folders are filled in, so that what a case sets in the places is not
        // overwritten.
        c.make(root.path(), places);
        EXPECT_EQ(platform::gst::audioOutputMayExist(places), c.expected) << c.name;
    }
}

} // namespace
