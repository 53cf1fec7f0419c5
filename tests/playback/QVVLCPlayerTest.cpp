#include "playback/QVVLCPlayer.h"

#include "RecordingPlayerDelegate.h"
#include "SixtySecondFilm.h"
#include "playback/QVMedia.h"
#include "playback/QVPlaybackFailures.h"
#include "playback/QVVideoAdjustments.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/vlc/VLCInstance.h"
#include "platform/vlc/VLCMediaPlayer.h"
#include "platform/vlc/VideoProcess.h"
#include "subtitles/QVSubtitles.h"
#include "subtitles/QVSubtitlesStyle.h"
#include "tests/support/MountNamespace.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/StallingMount.h"
#include "tests/support/TestHelpers.h"
#include "tests/support/TestPaths.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QWidget>

#include <condition_variable>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;
using platform::vlc::PlayerEvent;

namespace {

QString fixture(const char* name) {
    return qvtest::path(QV_PLAYBACK_FIXTURES "/") + QString::fromUtf8(name);
}

void useVLCParams(const QStringList& params) {
    platform::UserDefaults::standard().setObject(QStringLiteral("VLCParams"), params);
}

std::shared_ptr<QVTrack> track(qint64 type, const QString& id) {
    auto t = std::make_shared<QVTrack>();
    t->setTrackType(type);
    t->setTrackId(id);
    return t;
}

// The Matroska fixture as the parser lists it: video 0, subtitles 1, English 2, French 3.
std::shared_ptr<QVMedia> tracksMedia() {
    auto media = std::make_shared<QVMedia>();
    media->setContentURL(QUrl::fromLocalFile(fixture("tracks.mkv")));
    media->setTracks({track(QVTrackTypeVideo, QStringLiteral("0")), track(QVTrackTypeText, QStringLiteral("1")),
                      track(QVTrackTypeAudio, QStringLiteral("2")), track(QVTrackTypeAudio, QStringLiteral("3"))});
    return media;
}

class QVVLCPlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        useVLCParams({QStringLiteral("--vout=dummy"), QStringLiteral("--aout=dummy")});
        engine.setDelegate(delegate);
    }
    bool waitForState(QVPlayerState state, std::chrono::milliseconds timeout = 10s) {
        return qvtest::waitUntil([&] { return delegate->states.contains(state); }, timeout);
    }

    std::shared_ptr<RecordingPlayerDelegate> delegate = std::make_shared<RecordingPlayerDelegate>();
    QVVLCPlayer engine;
};

TEST_F(QVVLCPlayerTest, PlaysThroughReadyPlayingAndPausedAtTheEnd) {
    engine.setMedia(tracksMedia());
    ASSERT_EQ(delegate->states, QList<QVPlayerState>{QVPlayerStateReadyToPlay}); // at once
    engine.play();
    ASSERT_TRUE(waitForState(QVPlayerStatePlaying));
    ASSERT_TRUE(qvtest::waitUntil([&] { return delegate->states.last() == QVPlayerStatePaused; }, 15s));
    // Playing lasts until the end: no state in between.
    const auto playing = delegate->states.indexOf(QVPlayerStatePlaying);
    EXPECT_EQ(delegate->states.mid(playing), (QList<QVPlayerState>{QVPlayerStatePlaying, QVPlayerStatePaused}));
    EXPECT_FALSE(delegate->times.isEmpty());
    EXPECT_TRUE(delegate->failures.isEmpty());
    EXPECT_TRUE(delegate->sizes.contains(QSizeF(160, 120)));
}

// A local file's input opens as soon as the media is set and waits paused at its start:
// nothing reaches the delegate and nothing plays until play(), which then only resumes it.
TEST_F(QVVLCPlayerTest, ALocalFileOpensAheadSilentlyUntilPlay) {
    engine.setMedia(tracksMedia());
    ASSERT_TRUE(qvtest::waitUntil([&] { return engine.mediaPlayer()->hasInput(); }, 10s));
    qvtest::spinEventLoop(500ms);
    EXPECT_EQ(delegate->states, QList<QVPlayerState>{QVPlayerStateReadyToPlay});
    EXPECT_TRUE(delegate->times.isEmpty());
    EXPECT_FALSE(engine.mediaPlayer()->isPlaying());
    EXPECT_EQ(engine.mediaPlayer()->time(), 0);
    engine.play();
    ASSERT_TRUE(waitForState(QVPlayerStatePlaying));
    EXPECT_EQ(delegate->states, (QList<QVPlayerState>{QVPlayerStateReadyToPlay, QVPlayerStatePlaying}));
    EXPECT_TRUE(qvtest::waitUntil([&] { return engine.mediaPlayer()->time() > 0; }, 5s));
}

TEST_F(QVVLCPlayerTest, SeekPausesAtTheMillisecondAndKeepsTheRate) {
    engine.setMedia(tracksMedia());
    engine.setRate(1.5f);
    bool done = false;
    std::optional<platform::Error> error{platform::Error(QStringLiteral("x"), 1)};
    engine.seekToTime(0.7509, [&](const std::optional<platform::Error>& e) {
        done = true;
        error = e;
    });
    ASSERT_TRUE(qvtest::waitUntil([&] { return done; }));
    EXPECT_FALSE(error.has_value());
    EXPECT_FALSE(engine.isPlaying());
    ASSERT_TRUE(qvtest::waitUntil([&] { return engine.mediaPlayer()->time() == 750; }, 10s))
        << engine.mediaPlayer()->time();
    EXPECT_FLOAT_EQ(engine.rate(), 1.5f);
    qvtest::spinEventLoop(300ms);
    EXPECT_FALSE(engine.mediaPlayer()->isPlaying());
    EXPECT_FALSE(delegate->states.contains(QVPlayerStatePlaying));
}

TEST_F(QVVLCPlayerTest, SeekTargetsAreClamped) {
    engine.setMedia(tracksMedia());
    engine.seekToTime(std::nan(""), {});
    ASSERT_TRUE(waitForState(QVPlayerStatePaused));
    EXPECT_TRUE(qvtest::waitUntil([&] { return engine.mediaPlayer()->time() == 0; }));
    engine.seekToTime(-5.0, {});
    EXPECT_TRUE(qvtest::waitUntil([&] { return engine.mediaPlayer()->time() == 0; }));
}

TEST_F(QVVLCPlayerTest, StateTableWithScriptedEvents) {
    struct Step {
        PlayerEvent::Type event;
        bool playing;
        bool seeking;
        float cache;
        std::optional<QVPlayerState> reported;
        bool stillPlaying;
    };
    const Step steps[] = {
        {PlayerEvent::Stopped, true, false, 0, QVPlayerStatePaused, true},
        {PlayerEvent::Opening, true, false, 0, QVPlayerStateOpening, true},
        {PlayerEvent::Buffering, true, false, 40, QVPlayerStateOpening, true},
        {PlayerEvent::Buffering, true, true, 40, std::nullopt, false},   // seeking: the engine pauses
        {PlayerEvent::Buffering, false, false, 40, std::nullopt, false}, // not wanted: pauses
        {PlayerEvent::Buffering, true, false, 100, std::nullopt, true},  // a full cache is no buffering
        {PlayerEvent::EndReached, true, false, 0, QVPlayerStatePaused, true},
        {PlayerEvent::Playing, true, false, 0, QVPlayerStatePlaying, true},
        {PlayerEvent::Playing, true, true, 0, std::nullopt, false},
        {PlayerEvent::Playing, false, false, 0, std::nullopt, false},
        {PlayerEvent::Paused, true, false, 0, QVPlayerStatePaused, true},
        // Once the input plays, libvlc's cache reports are no buffering.
        {PlayerEvent::Buffering, true, false, 40, std::nullopt, true},
        {PlayerEvent::Buffering, false, false, 40, std::nullopt, false},
        {PlayerEvent::Opening, true, false, 0, QVPlayerStateOpening, true},
        {PlayerEvent::Buffering, true, false, 40, QVPlayerStateOpening, true},
    };
    for (const Step& step : steps) {
        delegate->states.clear();
        if (step.playing)
            engine.play();
        else
            engine.pause();
        engine.setSeeking(step.seeking);
        PlayerEvent event{step.event};
        event.cache = step.cache;
        engine.handleEvent(event);
        if (step.reported) {
            EXPECT_EQ(delegate->states, QList<QVPlayerState>{*step.reported}) << int(step.event);
        } else {
            EXPECT_TRUE(delegate->states.isEmpty()) << int(step.event);
        }
        EXPECT_EQ(engine.isPlaying(), step.stillPlaying) << int(step.event);
    }
    engine.handleEvent(PlayerEvent{PlayerEvent::EncounteredError});
    ASSERT_EQ(delegate->failures.size(), 1);
    EXPECT_FALSE(delegate->failures.first().has_value());
    EXPECT_TRUE(engine.canPlayAtRate(0));
    EXPECT_FALSE(engine.canPlayAtRate(-1));
}

// libvlc keeps only so many asks for an input that has not taken them yet, and drops the
// rest: the pause that answers each of an opening's cache reports must not be asked again
// and again, or a Play asked after them is dropped and the film never starts.
TEST_F(QVVLCPlayerTest, CacheReportsWhilePausedLeaveRoomForAPlayAskedAfterThem) {
    QFile clip(fixture("tracks.mkv"));
    ASSERT_TRUE(clip.open(QIODevice::ReadOnly));
    const QByteArray file = clip.readAll();
    // The server holds its first answer until the test lets it go: libvlc's input stays
    // opening, taking none of the asks meanwhile.
    std::mutex mutex;
    std::condition_variable let;
    bool released = false;
    qvtest::ScriptedHttpServer server;
    server.setResponder([&](const qvtest::ScriptedHttpServer::Request& request) {
        std::unique_lock lock(mutex);
        let.wait_for(lock, 30s, [&] { return released; });
        return std::optional(qvtest::ScriptedHttpServer::Response::forFile(request, file, "\"t\""));
    });
    const auto release = [&] {
        {
            std::lock_guard lock(mutex);
            released = true;
        }
        let.notify_all();
    };
    auto media = std::make_shared<QVMedia>();
    media->setContentURL(server.url(QStringLiteral("/tracks.mkv")));
    engine.setMedia(media);
    engine.play();
    if (!qvtest::waitUntil([&] { return server.requestCount() > 0; }, 10s)) {
        release();
        FAIL() << "libvlc never asked for the film";
    }
    engine.pause();
    for (int report = 0; report < 300; ++report) {
        PlayerEvent event{PlayerEvent::Buffering};
        event.cache = 10;
        engine.handleEvent(event);
    }
    engine.play();
    release();
    // The film plays on, halfway through its three seconds. (libvlc is playing for a moment
    // at the input's start whatever was asked: only the pauses it then takes tell whether
    // the Play after them was kept, and with it dropped the film stays at its start.)
    EXPECT_TRUE(qvtest::waitUntil([&] { return engine.mediaPlayer()->time() >= 1500; }, 20s))
        << "the Play asked after the cache reports never reached libvlc: the film stayed at "
        << engine.mediaPlayer()->time() << " ms";
}

// A jump past the data of a film cut short while it plays. On a loaded machine libvlc can
// take the Play that the jump's look asked of it only after it has paused at the end of
// the data, and then it ends the input, all before the controller's Play after the jump
// comes. That Play must meet the end as it does when it comes first: the user is told and
// the film stays where its data was, not started again from its beginning. The Play after
// that goes on from before that place, in a new input, and plays.
TEST_F(QVVLCPlayerTest, AnInputEndedPastTheDataBeforePlayIsToldAtPlayAndPlayGoesOnFromTheData) {
    QTemporaryDir folder;
    const QString path = qvtest::makeSixtySecondFilm(folder.filePath(QStringLiteral("cut.mkv")));
    ASSERT_TRUE(QFile::resize(path, 600 * 1024)); // about six seconds of sixty
    auto media = std::make_shared<QVMedia>();
    media->setContentURL(QUrl::fromLocalFile(path));
    engine.setMedia(media);
    engine.play();
    ASSERT_TRUE(qvtest::waitUntil([&] { return !delegate->times.isEmpty() && delegate->times.last() >= 0.5; }, 20s));
    const double played = delegate->times.last();
    const qsizetype statesBefore = delegate->states.size();
    engine.seekToTime(30.5, {});
    // libvlc finds no data there and pauses at the end of what it read.
    ASSERT_TRUE(qvtest::waitUntil([&] {
        return delegate->states.mid(statesBefore).contains(QVPlayerStatePaused) && !engine.mediaPlayer()->isPlaying();
    }, 10s));
    qvtest::spinEventLoop(300ms);
    if (engine.mediaPlayer()->hasInput())
        engine.mediaPlayer()->play(); // the late Play: libvlc resumes at the end and ends the input
    ASSERT_TRUE(qvtest::waitUntil([&] { return !engine.mediaPlayer()->hasInput(); }, 10s));
    qvtest::spinEventLoop(300ms);
    ASSERT_TRUE(delegate->failures.isEmpty()) << "told before Play was asked";

    const qsizetype timesBefore = delegate->times.size();
    engine.play();
    ASSERT_TRUE(qvtest::waitUntil([&] { return !delegate->failures.isEmpty(); }, 20s)) << "Play was not told of the end";
    EXPECT_EQ(delegate->failures.size(), 1);
    ASSERT_TRUE(delegate->failures.first().has_value());
    EXPECT_EQ(delegate->failures.first()->code(),
              QVPlaybackFailures::errorOfKind(QVPlaybackFailures::Kind::Incomplete).code());
    EXPECT_EQ(delegate->times.mid(timesBefore), QList<double>()) << "Play played from elsewhere before it told the end";
    EXPECT_FALSE(engine.isPlaying());
    // libvlc's end may come again after the user was told (when libvlc takes a Play asked
    // before its pause at the end only then): that end was told already.
    engine.handleEvent(PlayerEvent{PlayerEvent::EndReached});

    // The new input plays from before that place and is never paused on the way: a pause
    // asked while it opens is reported after it plays, where it reads as the data's end
    // whenever the Play after the place is set comes before it.
    QList<PlayerEvent::Type> events;
    engine.setEventObserver([&](const PlayerEvent& event) { events.append(event.type); });
    engine.play();
    EXPECT_TRUE(qvtest::waitUntil([&] { return delegate->times.last() > played + 1; }, 20s))
        << "Play did not go on: the last time told is " << delegate->times.last();
    engine.setEventObserver({});
    EXPECT_EQ(delegate->failures.size(), 1) << "told again without playing on";
    EXPECT_FALSE(events.contains(PlayerEvent::Paused)) << "the input opened to go on was paused";
}

// libvlc is loaded ahead on a worker, and the program may be on its way out meanwhile (a
// file that cannot be played is told at once, and answering ends the program). The kept
// instance must outlive the exit's destructors: a preload that asked for it then got an
// instance being released, and the process ended on SIGSEGV. In a child process that
// exits while a worker preloads again and again.
// A film on a share whose server went quiet, mounted to give up: libvlc's opening fails
// at once, and a look at whether the file can be read waits as long as the share. The
// failure is told within a moment, as a file that could not be read, while that look
// still waits: the main thread does not wait with it.
TEST_F(QVVLCPlayerTest, AFailureOnAShareThatWentQuietIsToldWithoutWaitingForTheShare) {
    QV_RUN_IN_MOUNT_NAMESPACE()
    qvtest::StallingMount share(QDir(qvtest::testRoot()).filePath(QStringLiteral("share")),
                                qvtest::path(QV_PLAYBACK_FIXTURES),
                                qvtest::StallingMount::Answering::AttributesWithFailingOpens);
    if (!share.isMounted())
        GTEST_SKIP() << "no file system of our own here: " << share.error().toStdString();
    // Should the look hold this thread, the share goes after a while, and the test says so.
    qvtest::ReleaseAfter watchdog(share, 30s);
    auto media = std::make_shared<QVMedia>();
    media->setContentURL(QUrl::fromLocalFile(share.folder() + QStringLiteral("/tracks.mkv")));
    engine.setMedia(media);
    engine.play();
    const bool told = qvtest::waitUntil([&] { return !delegate->failures.isEmpty(); }, 60s);
    const bool releasedFirst = share.released();
    watchdog.stop();
    ASSERT_TRUE(told) << "no failure was told";
    EXPECT_FALSE(releasedFirst) << "the failure came only once the share went away: the main thread waited on it";
    EXPECT_EQ(delegate->failures.first(), QVPlaybackFailures::errorOfKind(QVPlaybackFailures::Kind::Unreadable));
}

TEST(VLCInstanceDeathTest, AnExitWhileLibVLCIsPreloadedEndsCleanly) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto exitWhilePreloading = [] {
        const QStringList options{QStringLiteral("--vout=dummy"), QStringLiteral("--aout=dummy"),
                                  QStringLiteral("--no-video-title-show")};
        std::atomic<int> preloads = 0;
        std::thread([&] {
            for (;;) {
                if (platform::vlc::Instance::preload(options))
                    ++preloads;
            }
        }).detach();
        while (preloads < 3)
            std::this_thread::yield();
        std::exit(0);
    };
    for (int run = 0; run < 10; ++run)
        EXPECT_EXIT(exitWhilePreloading(), ::testing::ExitedWithCode(0), "") << "run " << run;
}

TEST_F(QVVLCPlayerTest, VolumeAndMuteThroughTheNullAlsaDevice) {
    useVLCParams({QStringLiteral("--vout=dummy"), QStringLiteral("--aout=alsa"),
                  QStringLiteral("--alsa-audio-device=null")});
    engine.setMedia(tracksMedia());
    engine.play();
    ASSERT_TRUE(waitForState(QVPlayerStatePlaying));
    ASSERT_TRUE(qvtest::waitUntil([&] { return engine.mediaPlayer()->volume() >= 0; }));
    engine.setVolume(0.555f);
    EXPECT_TRUE(qvtest::waitUntil([&] { return engine.mediaPlayer()->volume() == 55; }));
    EXPECT_FLOAT_EQ(engine.volume(), 0.55f);
    engine.setMuted(true);
    EXPECT_TRUE(qvtest::waitUntil([&] { return engine.isMuted(); }));
    engine.setMuted(false);
    EXPECT_TRUE(qvtest::waitUntil([&] { return !engine.isMuted(); }));
}

TEST_F(QVVLCPlayerTest, SubtitleDelayInMicroseconds) {
    engine.setMedia(tracksMedia());
    engine.setSubtitlesDelay(-1.5); // before the input exists: kept for it
    engine.play();
    EXPECT_TRUE(qvtest::waitUntil([&] { return engine.mediaPlayer()->spuDelay() == -1500000; }));
    EXPECT_DOUBLE_EQ(engine.subtitlesDelay(), -1.5);
    engine.setSubtitlesDelay(0.25);
    EXPECT_EQ(engine.mediaPlayer()->spuDelay(), 250000);
}

// libvlc lists audio as Disable (-1), English (2), French (3): the stream ids follow the
// video (0) and the subtitles (1), so "index + 1" would name the subtitles.
TEST_F(QVVLCPlayerTest, AudioTrackIsTheIdAtTheIndexPosition) {
    auto media = tracksMedia();
    engine.setMedia(media);
    media->setActiveAudioIndex(1);
    engine.updateActiveAudio(); // before libvlc lists anything: retried
    engine.play();
    ASSERT_TRUE(qvtest::waitUntil([&] { return engine.mediaPlayer()->audioTrack() == 3; }, 10s))
        << engine.mediaPlayer()->audioTrack();
    const std::pair<qint64, int> table[] = {{0, 2}, {1, 3}, {-1, -1}};
    for (const auto& [index, id] : table) {
        media->setActiveAudioIndex(index);
        engine.updateActiveAudio();
        EXPECT_TRUE(qvtest::waitUntil([&] { return engine.mediaPlayer()->audioTrack() == id; }))
            << index << " -> " << engine.mediaPlayer()->audioTrack();
    }
}

// libvlc lists an input's tracks as it finds them: on a busy machine the choice may meet a
// list that holds only the first audio track ([Disable, English]). The choice holds until
// libvlc lists its track, whether that is before the input plays or after.
TEST_F(QVVLCPlayerTest, AnAudioTrackChosenBeforeLibVLCListsItPlaysOnceListed) {
    for (const bool listedBeforePlaying : {true, false}) {
        SCOPED_TRACE(listedBeforePlaying ? "listed before playing" : "listed while playing");
        QVVLCPlayer player;
        auto recorder = std::make_shared<RecordingPlayerDelegate>();
        player.setDelegate(recorder);
        bool listed = false;
        player.setAudioTracksReader([&] {
            if (!listed)
                return QList<platform::vlc::TrackDescription>{{-1, QStringLiteral("Disable")}, {2, QStringLiteral("English")}};
            return player.mediaPlayer()->audioTracks();
        });
        auto media = tracksMedia();
        player.setMedia(media);
        media->setActiveAudioIndex(1); // French
        player.updateActiveAudio();
        if (listedBeforePlaying)
            listed = true;
        player.play();
        ASSERT_TRUE(qvtest::waitUntil([&] { return recorder->states.contains(QVPlayerStatePlaying); }, 10s));
        if (!listedBeforePlaying) {
            ASSERT_TRUE(qvtest::waitUntil([&] { return player.mediaPlayer()->audioTrack() == 2; }, 10s))
                << player.mediaPlayer()->audioTrack();
            listed = true;
            player.handleEvent({PlayerEvent::AudioTrackAdded, 3});
        }
        EXPECT_TRUE(qvtest::waitUntil([&] { return player.mediaPlayer()->audioTrack() == 3; }, 10s))
            << player.mediaPlayer()->audioTrack();
    }
}

TEST_F(QVVLCPlayerTest, EmbeddedSubtitlesRetriedUntilListed) {
    auto media = tracksMedia();
    engine.setMedia(media);
    auto subtitles = QVSubtitles::subtitlesWithTrack(*media->textTracks()->first());
    ASSERT_TRUE(subtitles);
    engine.loadSubtitles(subtitles); // nothing listed yet
    engine.play();
    ASSERT_TRUE(qvtest::waitUntil([&] { return engine.mediaPlayer()->subtitleTrack() == 1; }, 10s));
    engine.loadSubtitles(nullptr);
    EXPECT_TRUE(qvtest::waitUntil([&] { return engine.mediaPlayer()->subtitleTrack() == -1; }));
}

TEST_F(QVVLCPlayerTest, ExternalSubtitlesAreOpenedAndSelected) {
    engine.setMedia(tracksMedia());
    engine.play();
    ASSERT_TRUE(waitForState(QVPlayerStatePlaying));
    ASSERT_TRUE(qvtest::waitUntil([&] { return engine.mediaPlayer()->subtitleTracks().size() == 2; }));
    auto subtitles = QVSubtitles::subtitlesWithURL(QUrl::fromLocalFile(fixture("external.srt")));
    ASSERT_TRUE(subtitles);
    engine.loadSubtitles(subtitles);
    ASSERT_TRUE(qvtest::waitUntil([&] { return engine.mediaPlayer()->subtitleTracks().size() == 3; }, 10s));
    const int externalId = engine.mediaPlayer()->subtitleTracks().last().id;
    EXPECT_TRUE(qvtest::waitUntil([&] { return engine.mediaPlayer()->subtitleTrack() == externalId; }));
    EXPECT_TRUE(delegate->subtitleFailures.isEmpty());
}

TEST_F(QVVLCPlayerTest, AdjustFilterOffAtDefaultsOnOtherwise) {
    engine.setMedia(tracksMedia());
    auto adjustments = std::make_shared<QVVideoAdjustments>();
    engine.setVideoAdjustments(adjustments);
    EXPECT_FALSE(engine.mediaPlayer()->isAdjustEnabled());
    adjustments->setContrast(1.5f);
    adjustments->setHue(270);
    engine.setVideoAdjustments(adjustments);
    EXPECT_TRUE(engine.mediaPlayer()->isAdjustEnabled());
    using MP = platform::vlc::MediaPlayer;
    EXPECT_FLOAT_EQ(engine.mediaPlayer()->adjustValue(MP::Contrast), 1.5f);
    EXPECT_FLOAT_EQ(engine.mediaPlayer()->adjustValue(MP::Hue), -90.0f);
    adjustments->restoreDefaults();
    engine.setVideoAdjustments(adjustments);
    EXPECT_FALSE(engine.mediaPlayer()->isAdjustEnabled());
    EXPECT_FLOAT_EQ(engine.mediaPlayer()->adjustValue(MP::Contrast), 1.5f); // left as it was
}

TEST_F(QVVLCPlayerTest, InstanceOptionsPutTheUserParametersLast) {
    auto adjustments = std::make_shared<QVVideoAdjustments>();
    adjustments->setSharpen(0.5f);
    engine.setVideoAdjustments(adjustments);
    const QStringList options = engine.instanceOptions();
    EXPECT_EQ(options.first(), QStringLiteral("--play-and-pause"));
    EXPECT_TRUE(options.contains(QStringLiteral("--no-sub-autodetect-file")));
    EXPECT_TRUE(options.contains(QStringLiteral("--no-disable-screensaver")));
    EXPECT_TRUE(options.contains(QStringLiteral("--video-filter=sharpen")));
    EXPECT_TRUE(options.contains(QStringLiteral("--sharpen-sigma=0.5")));
    EXPECT_EQ(options.mid(options.size() - 2), (QStringList{QStringLiteral("--vout=dummy"), QStringLiteral("--aout=dummy")}));
    adjustments->setSharpen(0.0f);
    EXPECT_FALSE(engine.instanceOptions().contains(QStringLiteral("--video-filter=sharpen")));

    auto style = std::make_shared<QVSubtitlesStyle>();
    style->setFontFamily(QStringLiteral("DejaVu Sans"));
    style->setBold(true);
    style->setRelativeFontSize(12);
    engine.setSubtitlesStyle(style);
    const QStringList styled = engine.instanceOptions();
    EXPECT_TRUE(styled.contains(QStringLiteral("--freetype-font=DejaVu Sans")));
    EXPECT_TRUE(styled.contains(QStringLiteral("--freetype-bold")));
    EXPECT_TRUE(styled.contains(QStringLiteral("--freetype-rel-fontsize=12")));
    style->setFontFamily(QString());
    style->setBold(false);
    const QStringList plain = engine.instanceOptions();
    EXPECT_FALSE(plain.filter(QStringLiteral("--freetype-font")).size() + plain.filter(QStringLiteral("--freetype-bold")).size());
    // The instance is made with the values held then; libvlc accepts them all.
    engine.setMedia(tracksMedia());
    ASSERT_NE(engine.mediaPlayer(), nullptr);
    EXPECT_TRUE(delegate->failures.isEmpty());
    const auto* first = engine.mediaPlayer();
    engine.setMedia(tracksMedia()); // nothing changed: the same player
    EXPECT_EQ(engine.mediaPlayer(), first);
    style->setRelativeFontSize(20); // applies from the next media
    engine.setMedia(tracksMedia());
    EXPECT_TRUE(engine.instanceOptions().contains(QStringLiteral("--freetype-rel-fontsize=20")));
    EXPECT_TRUE(delegate->failures.isEmpty());
}

// libvlc's OpenGL outputs are left out only where no GPU can draw them.
TEST(VLCVideoOutputOptions, LeaveOutOpenGLOnlyWithoutARenderNode) {
    const QStringList withoutOpenGL{QStringLiteral("--gl=none"), QStringLiteral("--gles2=none")};
    const struct {
        QStringList entries; // made in the folder; none at all: no folder
        QStringList options;
    } cases[] = {
        {{}, withoutOpenGL},
        {{QStringLiteral("by-path")}, withoutOpenGL},
        {{QStringLiteral("card0")}, withoutOpenGL}, // a display controller that renders nothing
        {{QStringLiteral("card0"), QStringLiteral("renderD128")}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entries.join(u' ').toStdString());
        QTemporaryDir root;
        const QString dri = root.filePath(QStringLiteral("dri"));
        if (!c.entries.isEmpty()) {
            ASSERT_TRUE(QDir().mkpath(dri));
            for (const QString& entry : c.entries) {
                QFile node(dri + u'/' + entry);
                ASSERT_TRUE(node.open(QIODevice::WriteOnly));
            }
        }
        EXPECT_EQ(platform::vlc::videoOutputOptions(dri), c.options);
    }
}

TEST_F(QVVLCPlayerTest, ViewFillsItsParentAndItsWindowGoingStopsTheEngineFirst) {
    auto window = std::make_unique<QWidget>();
    window->resize(400, 300);
    QWidget* view = engine.view();
    ASSERT_NE(view, nullptr);
    view->setParent(window.get());
    EXPECT_EQ(view->geometry(), QRect(0, 0, 400, 300));
    window->show();
    window->resize(640, 360);
    EXPECT_TRUE(qvtest::waitUntil([&] { return view->geometry() == QRect(0, 0, 640, 360); }));
    EXPECT_TRUE(view->testAttribute(Qt::WA_NativeWindow));
    engine.setMedia(tracksMedia());
    engine.play();
    ASSERT_TRUE(waitForState(QVPlayerStatePlaying));
    window.reset(); // the view goes with its window: libvlc is stopped before
    EXPECT_EQ(engine.view(), nullptr);
    EXPECT_EQ(engine.mediaPlayer(), nullptr);
    engine.setMedia(tracksMedia()); // a new player, without a view
    EXPECT_NE(engine.mediaPlayer(), nullptr);
}

TEST_F(QVVLCPlayerTest, AnUnknownOptionFailsWithAnError) {
    useVLCParams({QStringLiteral("--no-such-option-anywhere")});
    engine.setMedia(tracksMedia());
    ASSERT_EQ(delegate->failures.size(), 1);
    ASSERT_TRUE(delegate->failures.first().has_value());
    EXPECT_EQ(delegate->failures.first()->code(), 3);
    EXPECT_TRUE(delegate->states.isEmpty());
    EXPECT_EQ(engine.mediaPlayer(), nullptr);
}

} // namespace

namespace {

std::shared_ptr<QVMedia> barsMedia() { // 20 s
    auto media = std::make_shared<QVMedia>();
    media->setContentURL(QUrl::fromLocalFile(fixture("bars.mp4")));
    return media;
}

// The libvlc player's time in seconds.
double playerTime(const QVVLCPlayer& engine) {
    return engine.mediaPlayer() ? static_cast<double>(engine.mediaPlayer()->time()) / 1000.0 : -1;
}

} // namespace

// A caption style or sharpen change reaches the playing media within a second: a new
// instance with the new options takes over at the same time, playing or paused as before,
// and the delegate hears no state of the change-over.
TEST_F(QVVLCPlayerTest, StyleAndSharpenChangesReopenTheMediaWhereItWas) {
    auto style = std::make_shared<QVSubtitlesStyle>();
    style->setRelativeFontSize(16);
    engine.setSubtitlesStyle(style);
    auto adjustments = std::make_shared<QVVideoAdjustments>();
    engine.setVideoAdjustments(adjustments);
    engine.setMedia(barsMedia());
    engine.play();
    ASSERT_TRUE(qvtest::waitUntil([&] { return !delegate->times.isEmpty() && delegate->times.last() >= 2.0; }, 15s));

    const double playingAt = playerTime(engine);
    const auto states = delegate->states;
    style->setRelativeFontSize(6);
    engine.setSubtitlesStyle(style);
    EXPECT_TRUE(engine.instanceOptions().contains(QStringLiteral("--freetype-rel-fontsize=6")));
    EXPECT_TRUE(engine.mediaPlayer()->hasMedia());
    ASSERT_TRUE(qvtest::waitUntil(
        [&] { return engine.mediaPlayer()->isPlaying() && std::abs(playerTime(engine) - playingAt) < 1.0; }, 10s))
        << playerTime(engine) << " after " << playingAt;
    EXPECT_TRUE(engine.isPlaying());
    EXPECT_EQ(delegate->states, states);

    engine.pause();
    ASSERT_TRUE(qvtest::waitUntil([&] { return delegate->states.last() == QVPlayerStatePaused; }));
    const double pausedAt = playerTime(engine);
    style->setRelativeFontSize(12);
    engine.setSubtitlesStyle(style);
    EXPECT_TRUE(engine.instanceOptions().contains(QStringLiteral("--freetype-rel-fontsize=12")));
    ASSERT_TRUE(qvtest::waitUntil(
        [&] { return engine.mediaPlayer()->hasInput() && std::abs(playerTime(engine) - pausedAt) < 1.0; }, 10s))
        << playerTime(engine) << " after " << pausedAt;
    // The new instance is paused once it has caught up; libvlc takes its pause in its own time.
    EXPECT_TRUE(qvtest::waitUntil([&] { return !engine.mediaPlayer()->isPlaying(); }, 5s));
    EXPECT_FALSE(engine.isPlaying());
    EXPECT_EQ(delegate->states.last(), QVPlayerStatePaused);
    EXPECT_TRUE(delegate->failures.isEmpty());

    // Sharpen takes the same road. (libvlc's dummy output cannot run the filter: only the
    // new instance's options are read back.)
    adjustments->setSharpen(2.0f);
    engine.setVideoAdjustments(adjustments);
    EXPECT_TRUE(engine.instanceOptions().contains(QStringLiteral("--sharpen-sigma=2")));
    EXPECT_TRUE(engine.instanceOptions().contains(QStringLiteral("--freetype-rel-fontsize=12")));
    EXPECT_TRUE(engine.mediaPlayer()->hasMedia());
}
