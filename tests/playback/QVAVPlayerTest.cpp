// The second engine on real GStreamer with the ffmpeg-made fixtures, audio into a
// clocked fakesink and frames into the engine's layer.
#include "playback/QVAVPlayer.h"

#include "RecordingPlayerDelegate.h"
#include "playback/QVAVPlayerLayer.h"
#include "playback/QVMedia.h"
#include "playback/QVMediaParser.h"
#include "playback/QVTrack.h"
#include "platform/gst/GstPlayPipeline.h"
#include "tests/support/TestHelpers.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <cmath>

using namespace std::chrono_literals;

namespace {

QString fixture(const char* name) {
    return QStringLiteral(QV_PLAYBACK_FIXTURES "/") + QString::fromUtf8(name);
}

std::shared_ptr<QVMedia> mediaOf(const QUrl& url) {
    auto media = std::make_shared<QVMedia>();
    media->setContentURL(url);
    media->setAVFoundationSupported(true);
    return media;
}

std::shared_ptr<QVMedia> fixtureMedia(const char* name) {
    return mediaOf(QUrl::fromLocalFile(fixture(name)));
}

// Records on which thread the time reports arrive.
class ThreadCheckingDelegate : public RecordingPlayerDelegate {
public:
    bool offMainThread = false;
    QList<double> durations;
    void playerDidUpdateTime(const Player& player, double time) override {
        // Or-ed in and never reset, so a single report from another thread during the whole test
        // is enough to show at the end.
        offMainThread |= QThread::currentThread() != QCoreApplication::instance()->thread();
        RecordingPlayerDelegate::playerDidUpdateTime(player, time);
    }
    // Replaces the base class's handling and does not call it, so durations are kept in this list
    // alone.
    void playerDidUpdateDuration(const Player&, double duration) override { durations.append(duration); }
    // A null entry is kept as well: the list being non-empty says that a report came, and the
    // entry says whether it brought a media.
    QList<std::shared_ptr<QVMedia>> prerolled;
    void playerDidPrerollMedia(const Player&, const std::shared_ptr<QVMedia>& probed) override { prerolled.append(probed); }
};

// What a probe decides from, in one line.
// `languagesFrom`, when given, lends its text tracks' languages where `media` has none.
QString describe(const QVMedia& media, const QVMedia* languagesFrom = nullptr) {
    // The duration is rounded to hundredths of a second, so smaller differences between two
    // readers do not usually make the lines differ.
    QString text = QStringLiteral("%1 %2x%3 %4 s, second engine %5:")
                       .arg(media.containerFormat().value_or(QStringLiteral("none")))
                       .arg(media.videoSize().width())
                       .arg(media.videoSize().height())
                       .arg(media.duration(), 0, 'f', 2)
                       .arg(media.AVFoundationSupported());
    const auto tracks = media.tracks();
    for (qsizetype index = 0; index < tracks.size(); ++index) {
        const auto& track = tracks[index];
        // Tracks are matched by their index, so both media must list them in the same order. Only
        // an empty language of a text track is filled in; a language that is there but differs
        // still shows up in the comparison.
        QString language = track->trackLanguage();
        if (language.isEmpty() && track->trackType() == QVTrackTypeText && languagesFrom &&
            index < languagesFrom->tracks().size())
            language = languagesFrom->tracks()[index]->trackLanguage();
        // Codec and language go in through one call, so a percent sign in the first cannot be
        // taken for the place of the second.
        text += QStringLiteral(" [%1 type %2 %3 %4]")
                    .arg(track->trackId())
                    .arg(track->trackType())
                    .arg(track->trackCodec(), language);
    }
    return text + QStringLiteral(" active video %1 audio %2").arg(media.activeVideoIndex()).arg(media.activeAudioIndex());
}

std::shared_ptr<QVMedia> probed(const QUrl& url) {
    // Starts from the address alone, so whatever the result says about tracks, size or support was
    // found by the parser.
    auto media = std::make_shared<QVMedia>();
    media->setContentURL(url);
    // The outer optional tells "no answer yet" from an answer that is a null media. Both come back
    // as null, so the caller has to check.
    std::optional<std::shared_ptr<QVMedia>> result;
    QVMediaParser::forPlayback().parseMedia(media, [&](const std::shared_ptr<QVMedia>& m, const std::optional<platform::Error>&) {
        result = m;
    });
    EXPECT_TRUE(qvtest::waitUntil([&] { return result.has_value(); }, 30s));
    return result.value_or(nullptr);
}

class QVAVPlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(engine.pipeline().isValid());
        engine.setDelegate(delegate);
    }
    // Searches every state recorded so far, not just the latest. A state reached earlier satisfies
    // it at once, so a test that plays several media has to clear the list in between.
    bool waitForState(QVPlayerState state, std::chrono::milliseconds timeout = 10s) {
        return qvtest::waitUntil([&] { return delegate->states.contains(state); }, timeout);
    }
    // Looks at the latest report only, and with no report yet it keeps waiting.
    bool waitForTime(double atLeast, std::chrono::milliseconds timeout = 10s) {
        return qvtest::waitUntil([&] { return !delegate->times.isEmpty() && delegate->times.last() >= atLeast; },
                                 timeout);
    }

    // Declared before the engine and so destroyed after it; this reference outlasts the engine's
    // teardown.
    std::shared_ptr<ThreadCheckingDelegate> delegate = std::make_shared<ThreadCheckingDelegate>();
    QVAVPlayer engine{QVAVPlayer::Options{.fakeAudio = true}};
};

TEST_F(QVAVPlayerTest, PlaysThroughReadyPlayingAndPausedAtTheEnd) {
    engine.setMedia(fixtureMedia("h264aac.mp4"));
    ASSERT_TRUE(waitForState(QVPlayerStateReadyToPlay));
    // Setting the media prerolls it without play(), and nothing but ReadyToPlay may have been
    // reported by then.
    EXPECT_EQ(delegate->states, QList<QVPlayerState>{QVPlayerStateReadyToPlay});
    ASSERT_FALSE(delegate->durations.isEmpty());
    EXPECT_NEAR(delegate->durations.first(), 2.0, 0.1);
    engine.play();
    ASSERT_TRUE(waitForState(QVPlayerStatePlaying));
    // The end of the media shows as Paused; there is no state of its own for it.
    ASSERT_TRUE(waitForState(QVPlayerStatePaused, 15s));
    // The whole list is compared, so a repeated or an additional state fails as well.
    EXPECT_EQ(delegate->states, (QList<QVPlayerState>{QVPlayerStateReadyToPlay, QVPlayerStatePlaying,
                                                      QVPlayerStatePaused}));
    // Two seconds would give about 200 reports; the low bound allows for a busy machine.
    EXPECT_GT(delegate->times.size(), 20); // 10 ms ticks over 2 s
    EXPECT_FALSE(delegate->offMainThread);
    EXPECT_TRUE(delegate->failures.isEmpty());
    EXPECT_TRUE(delegate->sizes.contains(QSizeF(320, 240)));
    // The last frame stays in the layer after the end.
    EXPECT_FALSE(engine.playerLayer()->image().isNull());
}

TEST_F(QVAVPlayerTest, TicksOnlyWhilePlaying) {
    engine.setMedia(fixtureMedia("h264aac.mp4"));
    engine.play();
    ASSERT_TRUE(waitForTime(0.3));
    engine.pause();
    ASSERT_TRUE(waitForState(QVPlayerStatePaused));
    // Counted only after Paused was reported, since a last tick may still come between the call to
    // pause() and that report.
    const qsizetype ticks = delegate->times.size();
    QElapsedTimer timer;
    timer.start();
    (void)qvtest::waitUntil([&] { return timer.elapsed() > 150; }, 1s);
    // At 10 ms a tick, the 150 ms just waited would have brought about 15 more reports.
    EXPECT_EQ(delegate->times.size(), ticks);
}

TEST_F(QVAVPlayerTest, SeekCompletesWithoutErrorAtTheTime) {
    engine.setMedia(fixtureMedia("h264aac.mp4"));
    // Asked before preroll: held until the item is ready.
    bool done = false;
    // Starts out holding an error, so the check below proves that the callback ran and cleared it.
    std::optional<platform::Error> error{platform::Error(QStringLiteral("x"), 1)};
    engine.seekToTime(1.5, [&](const std::optional<platform::Error>& e) {
        done = true;
        error = e;
    });
    ASSERT_TRUE(qvtest::waitUntil([&] { return done; }, 10s));
    EXPECT_FALSE(error.has_value());
    ASSERT_FALSE(delegate->times.isEmpty()); // one tick after the seek, though paused
    // Checked twice, as the time the delegate was told and as the pipeline's own position, because
    // one could be right without the other.
    EXPECT_NEAR(delegate->times.last(), 1.5, 0.05);
    EXPECT_NEAR(engine.pipeline().position(), 1.5, 0.05);

    // A seek replaced by a newer one completes too, with no error.
    int completions = 0;
    // A clean completion adds 1 and an error 100, so a total of exactly 2 means that both
    // callbacks ran, once each and without error. The older seek may not be dropped silently.
    engine.seekToTime(0.2, [&](const std::optional<platform::Error>& e) { completions += e ? 100 : 1; });
    engine.seekToTime(0.8, [&](const std::optional<platform::Error>& e) { completions += e ? 100 : 1; });
    ASSERT_TRUE(qvtest::waitUntil([&] { return completions >= 2; }, 10s));
    EXPECT_EQ(completions, 2);
    EXPECT_NEAR(engine.pipeline().position(), 0.8, 0.05);

    // A rate change while a seek is under way keeps the seek's target.
    done = false;
    // An error leaves `done` false, so a failed seek shows up as the wait running out.
    engine.seekToTime(1.2, [&](const std::optional<platform::Error>& e) { done = !e; });
    // GStreamer changes the rate through a seek of its own. If that one started from the current
    // position, about 0.8, the target of 1.2 would be lost.
    engine.setRate(2.0f);
    ASSERT_TRUE(qvtest::waitUntil([&] { return done; }, 10s));
    // Polled and not read once, as the rate change may still be settling when the seek reports
    // completion.
    EXPECT_TRUE(qvtest::waitUntil([&] { return std::abs(engine.pipeline().position() - 1.2) < 0.05; }, 2s))
        << engine.pipeline().position();
}

TEST_F(QVAVPlayerTest, VolumeAndMuteAreThePipelines) {
    engine.setMedia(fixtureMedia("h264aac.mp4"));
    // Set straight after the media, without waiting for preroll, so the values must be accepted at
    // any stage of loading.
    engine.setVolume(0.25f);
    engine.setMuted(true);
    EXPECT_FLOAT_EQ(engine.volume(), 0.25f);
    EXPECT_TRUE(engine.isMuted());
    engine.setMuted(false);
    // Asks the pipeline and not the engine, to show that the change went all the way down.
    EXPECT_FALSE(engine.pipeline().isMuted());
}

TEST_F(QVAVPlayerTest, RateTwoMutesAndRunsTwiceAsFast) {
    engine.setMedia(fixtureMedia("h264aac.mp4"));
    ASSERT_TRUE(waitForState(QVPlayerStateReadyToPlay));
    // Set before play(), so playback starts at the new rate and no change falls into the measured
    // stretch.
    engine.setRate(2.0f);
    EXPECT_TRUE(engine.isMuted());
    engine.play();
    ASSERT_TRUE(waitForTime(0.2));
    // Measuring starts after 0.2 s of media, which keeps the start-up delay out of the result.
    const double start = delegate->times.last();
    QElapsedTimer timer;
    timer.start();
    ASSERT_TRUE(waitForTime(start + 1.0));
    const double wall = timer.elapsed() / 1000.0;
    const double media = delegate->times.last() - start;
    // One second of media should take about half a second, a ratio of 2. The bound of 1.5 leaves
    // room for polling and load, and still rules out normal speed.
    EXPECT_GT(media / wall, 1.5) << media << " s of media in " << wall << " s";
    // Only two states: the rate change is not a pause.
    EXPECT_EQ(delegate->states.count(QVPlayerStatePlaying), 1);
    EXPECT_FALSE(engine.canPlayAtRate(-1));
}

TEST_F(QVAVPlayerTest, ActiveAudioWaitsForPrerollThenSelectsTheStream) {
    auto media = fixtureMedia("tracks.mkv");
    // The choice is stored in the media; the engine reads it when updateActiveAudio is called.
    media->setActiveAudioIndex(1);
    engine.setMedia(media);
    engine.updateActiveAudio(); // before preroll: retried
    ASSERT_TRUE(qvtest::waitUntil([&] { return engine.pipeline().currentAudio() == 1; }, 10s));
    EXPECT_TRUE(engine.pipeline().isAudioEnabled());
    // -1 means no sound: it switches the audio off and does not pick a stream.
    media->setActiveAudioIndex(-1);
    engine.updateActiveAudio();
    EXPECT_FALSE(engine.pipeline().isAudioEnabled());
    // Coming back from -1 has to do two things, switch the audio on again and select the first
    // stream. After preroll both show at once, without a wait.
    media->setActiveAudioIndex(0);
    engine.updateActiveAudio();
    EXPECT_TRUE(engine.pipeline().isAudioEnabled());
    EXPECT_EQ(engine.pipeline().currentAudio(), 0);
}

TEST_F(QVAVPlayerTest, NothingQueuedReachesAnEngineThatIsGone) {
    // Passes the time through waitUntil and not by sleeping, so that calls still queued get their
    // chance to run and be noticed.
    auto spin = [](int ms) {
        QElapsedTimer timer;
        timer.start();
        (void)qvtest::waitUntil([&] { return timer.elapsed() > ms; }, 1s);
    };
    // Torn down before preroll, with an audio retry pending.
    auto doomed = std::make_unique<QVAVPlayer>(QVAVPlayer::Options{.fakeAudio = true, .retryIntervalMs = 5});
    // The delegate is shared with the fixture's own engine, but that one never gets a media in
    // this test, so the reports come from the doomed engine.
    doomed->setDelegate(delegate);
    doomed->setMedia(fixtureMedia("h264aac.mp4"));
    doomed->updateActiveAudio();
    doomed.reset();
    // Ten times the retry interval of 5 ms: a retry timer that outlived its engine would have
    // fired by now.
    spin(50);
    EXPECT_TRUE(delegate->states.isEmpty());

    // Torn down while playing, with frames and bus messages on their way.
    doomed = std::make_unique<QVAVPlayer>(QVAVPlayer::Options{.fakeAudio = true});
    doomed->setDelegate(delegate);
    doomed->setMedia(fixtureMedia("h264aac.mp4"));
    doomed->play();
    ASSERT_TRUE(waitForTime(0.3));
    bool seekCompleted = false;
    // The engine is destroyed right after this call, without a wait, to catch the seek while it is
    // under way.
    doomed->seekToTime(1.0, [&](const std::optional<platform::Error>&) { seekCompleted = true; });
    doomed.reset();
    // Counted after the destruction, so reports made during it are allowed; only what comes later
    // is not.
    const qsizetype reports = delegate->states.size() + delegate->times.size();
    spin(100);
    EXPECT_EQ(delegate->states.size() + delegate->times.size(), reports);
    // Whoever asked for the seek may be waiting for its callback, which therefore has to come even
    // when the engine goes first.
    EXPECT_TRUE(seekCompleted) << "a seek under way still completes";
}

TEST_F(QVAVPlayerTest, BrokenMediaFailsOnceAndRefusesSeeks) {
    // The same engine takes all three files in turn, so each round also shows that a failure does
    // not keep the next media from being tried.
    for (const char* name : {"junk.mp4", "empty.mp4", "text.mp4"}) {
        // Cleared before the media is set, so that a failure reported early still counts for this
        // file.
        delegate->failures.clear();
        engine.setMedia(fixtureMedia(name));
        engine.play();
        ASSERT_TRUE(qvtest::waitUntil([&] { return !delegate->failures.isEmpty(); }, 10s)) << name;
        (void)qvtest::waitUntil([&] { return delegate->failures.size() > 1; }, 200ms);
        EXPECT_EQ(delegate->failures.size(), 1) << name;
        ASSERT_TRUE(delegate->failures.first().has_value());
        EXPECT_FALSE(delegate->failures.first()->domain().isEmpty()) << name;
        // The outer optional says whether the callback came, the inner one whether it brought an
        // error. A refused seek must do both, not just stay silent.
        std::optional<std::optional<platform::Error>> result;
        engine.seekToTime(0.5, [&](const std::optional<platform::Error>& e) { result = e; });
        ASSERT_TRUE(qvtest::waitUntil([&] { return result.has_value(); }, 5s));
        EXPECT_TRUE(result->has_value()) << name << ": a refused seek is an error";
    }
}

// A media not probed yet: the preroll reads what the probe would, stream for stream, in
// the file's own order (here subtitles before the sound, and two languages).
TEST_F(QVAVPlayerTest, PrerollOfAMediaNotProbedReadsWhatTheProbeWould) {
    QTemporaryDir folder;
    const QString interleaved = folder.filePath(QStringLiteral("tracks.mp4"));
    QProcess ffmpeg;
    // Repacks without encoding again: -map 0 takes every stream and -c copy keeps them as they
    // are. The later -c:s overrides that for subtitles, which become mov_text, the text format MP4
    // carries.
    ffmpeg.start(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                                            QStringLiteral("-i"), fixture("tracks.mkv"), QStringLiteral("-map"),
                                            QStringLiteral("0"), QStringLiteral("-c"), QStringLiteral("copy"),
                                            QStringLiteral("-c:s"), QStringLiteral("mov_text"), interleaved});
    // The exit code means something only once the process has ended, hence the order. Without an
    // ffmpeg on the path the test stops here with its error output.
    ASSERT_TRUE(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0) << ffmpeg.readAllStandardError().constData();

    for (const QString& path : {fixture("h264aac.mp4"), interleaved}) {
        SCOPED_TRACE(path.toStdString());
        delegate->prerolled.clear();
        delegate->states.clear();
        const QUrl url = QUrl::fromLocalFile(path);
        // Built here and not with fixtureMedia: no support flag is set, so the preroll has to find
        // that out as the probe does.
        auto media = std::make_shared<QVMedia>();
        media->setContentURL(url);
        engine.setMedia(media);
        ASSERT_TRUE(qvtest::waitUntil([&] { return !delegate->prerolled.isEmpty(); }, 10s));
        ASSERT_NE(delegate->prerolled.first(), nullptr);
        // The engine must not fill in the caller's object; what it read comes back in a separate
        // one.
        EXPECT_NE(delegate->prerolled.first(), media) << "a media of its own";
        // The discoverer behind the probe may answer, on a loaded machine, before a sparse
        // stream's tags have reached it: a text track it left without a language takes
        // the preroll's, and everything else must read alike.
        const QString read = describe(*delegate->prerolled.first());
        const auto probe = probed(url);
        ASSERT_NE(probe, nullptr);
        // The preroll's media is passed as the source of languages for the probe's line, never the
        // other way round, so a language the preroll missed is still noticed. As text, a mismatch
        // prints both lines in full.
        EXPECT_EQ(read.toStdString(), describe(*probe, delegate->prerolled.first().get()).toStdString());
    }

    // A probed media, and a container whose probe needs libvlc: nothing read, or nothing told.
    delegate->prerolled.clear();
    delegate->states.clear();
    auto media = fixtureMedia("h264aac.mp4");
    // One empty track is enough to make the media count as probed.
    media->setTracks({std::make_shared<QVTrack>()});
    engine.setMedia(media);
    // The state serves as the marker here: once the item is ready, a preroll report would have
    // come.
    ASSERT_TRUE(waitForState(QVPlayerStateReadyToPlay));
    EXPECT_TRUE(delegate->prerolled.isEmpty());
    engine.setMedia(fixtureMedia("tracks.mkv"));
    ASSERT_TRUE(qvtest::waitUntil([&] { return !delegate->prerolled.isEmpty(); }, 10s));
    // A null report tells that preroll was reached but that the details have to come from a probe.
    EXPECT_EQ(delegate->prerolled.first(), nullptr);
}

TEST_F(QVAVPlayerTest, NoContentURLTakesThePipelineDown) {
    engine.setMedia(fixtureMedia("h264aac.mp4"));
    ASSERT_TRUE(waitForState(QVPlayerStateReadyToPlay));
    // The new media has no address, so the pipeline of the one before has to go and nothing takes
    // its place.
    engine.setMedia(std::make_shared<QVMedia>());
    // A negative position means that there is none; 0 would be a real place at the start.
    EXPECT_LT(engine.pipeline().position(), 0);
    engine.play(); // nothing to play: no failure either
    engine.updateActiveAudio();
    bool refused = false;
    // Without a pipeline no seek can ever finish, so the callback has to bring an error; otherwise
    // the caller would wait for good.
    engine.seekToTime(1, [&](const std::optional<platform::Error>& e) { refused = e.has_value(); });
    ASSERT_TRUE(qvtest::waitUntil([&] { return refused; }, 2s));
    EXPECT_TRUE(delegate->failures.isEmpty());
}

} // namespace

// Transport streams, whose position runs ahead of the clock from the start: each plays
// to its end with a moving time and no failure (a complete file is not "incomplete").
TEST_F(QVAVPlayerTest, TransportStreamsPlayToTheirEndWithAMovingTime) {
    QTemporaryDir folder;
    // Two pairs of codecs in the same container, so the rule is not tested on one decoder's timing
    // alone.
    const struct {
        const char* name;
        QStringList codecs;
    } streams[] = {
        {"h264-aac.ts", {QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
                         QStringLiteral("ultrafast"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
                         QStringLiteral("-c:a"), QStringLiteral("aac")}},
        {"mpeg2-mp2.ts", {QStringLiteral("-c:v"), QStringLiteral("mpeg2video"), QStringLiteral("-c:a"), QStringLiteral("mp2")}},
    };
    for (const auto& stream : streams) {
        SCOPED_TRACE(stream.name);
        const QString path = folder.filePath(QString::fromLatin1(stream.name));
        QProcess ffmpeg;
        // Makes three seconds from ffmpeg's built-in sources, 75 pictures at 25 a second and a
        // sine tone, so no input file is needed. The codec options stand after both inputs, where
        // ffmpeg applies them to the output.
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                                 QStringLiteral("lavfi"), QStringLiteral("-i"),
                                 QStringLiteral("testsrc=size=160x120:rate=25:duration=3"), QStringLiteral("-f"),
                                 QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=duration=3")} +
                         stream.codecs + QStringList{QStringLiteral("-f"), QStringLiteral("mpegts"), path});
        ASSERT_TRUE(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0) << ffmpeg.readAllStandardError().constData();
        // waitForState looks through the whole list, so without this the second stream would pass
        // on the first one's states.
        delegate->states.clear();
        delegate->times.clear();
        delegate->failures.clear();
        engine.setMedia(mediaOf(QUrl::fromLocalFile(path)));
        engine.play();
        ASSERT_TRUE(waitForState(QVPlayerStatePlaying));
        // Paused is how the engine reports the end; nothing in this test calls pause().
        ASSERT_TRUE(waitForState(QVPlayerStatePaused, 20s));
        EXPECT_TRUE(delegate->failures.isEmpty());
        ASSERT_FALSE(delegate->times.isEmpty());
        EXPECT_GT(delegate->times.size(), 10);
        // The last report must lie within half a second of the end at 3 s, so stopping early does
        // not pass as an end.
        EXPECT_GT(delegate->times.last(), 2.5);
        // Time moved while it played, not only at the end.
        EXPECT_GT(delegate->times.value(delegate->times.size() / 2), 0.3);
    }
}
