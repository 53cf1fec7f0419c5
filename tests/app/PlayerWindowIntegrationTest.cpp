// The player window driven by the real players controller and the real VLC engine
// (libvlc's dummy outputs) on an ffmpeg clip with a side SRT file.

#include "player/QVPlayerWindow.h"

#include "app/AppDelegate.h"
#include "catalogue/QVDatabase.h"
#include "catalogue/QVItem.h"
#include "catalogue/QVSubtitledItem.h"
#include "core/QVSettingsManager.h"
#include "playback/QVMedia.h"
#include "playback/QVPlayerInfo.h"
#include "playback/QVPlayersController.h"
#include "playback/QVVLCPlayer.h"
#include "playback/QVVideoAdjustments.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/vlc/VLCMediaPlayer.h"
#include "player/QVPlayerWindowRules.h"
#include "player/QVTracksViewController.h"
#include "subtitles/QVSubtitles.h"
#include "tests/support/TestHelpers.h"
#include "widgets/QVPopover.h"

#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QProcess>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// One object in the three roles the controller needs: an item, something playable with a content
// URL, and a source of subtitle files. It names local files and turns the subtitle search down, so
// the side file is the only subtitle it offers.
class ClipItem : public QVItem, public QVPlayableItem, public QVSubtitledItem {
public:
    ClipItem(QUrl clip, QUrl subtitles) : m_clip(std::move(clip)), m_subtitles(std::move(subtitles)) {}
    QString title() const override { return QStringLiteral("Clip"); }
    qint64 itemType() const override { return TypePlayable; }
    std::optional<QString> basename() const override { return QStringLiteral("clip.mp4"); }
    std::optional<QList<QUrl>> contentURLs() const override { return QList<QUrl>{m_clip}; }
    std::optional<bool> shouldSearchForSubtitles() const override { return false; }
    std::optional<QList<QUrl>> subtitlesURLs() const override { return QList<QUrl>{m_subtitles}; }

private:
    QUrl m_clip, m_subtitles;
};

// Supplies real windows to the controller and keeps them for the test, which drives them with key
// presses and clicks.
class WindowMaker : public QVPlayersControllerDelegate {
public:
    QList<std::shared_ptr<QVPlayerWindow>> windows;
    std::shared_ptr<QVPlayer> playerInstanceForController(QVPlayersController&) override {
        auto window = QVPlayerWindow::create();
        window->setHideControlsInterval(100);
        window->show();
        windows << window;
        return window;
    }
    void playersControllerDidAddPlayer(QVPlayersController&, const std::shared_ptr<QVPlayer>&) override {}
    void playersControllerDidRemovePlayer(QVPlayersController&, const std::shared_ptr<QVPlayer>&) override {}
    void playersControllerDidFailToLoadContentURLWithItem(QVPlayersController&, const std::shared_ptr<QVItem>&,
                                                          const std::shared_ptr<QVPlayer>&, const platform::Error&) override {}
};

// Makes a clip of 120 s, long enough for a jump of 10 s and one of 60 s with playing time between
// them. With 10 frames a second and a key frame at least every 10 frames, a seek has a key frame
// within a second of its target.
bool makeClip(const QString& path) {
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                  QStringLiteral("lavfi"), QStringLiteral("-i"),
                  QStringLiteral("testsrc2=size=320x240:rate=10:duration=120"), QStringLiteral("-c:v"),
                  QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("ultrafast"), QStringLiteral("-g"),
                  QStringLiteral("10"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), path});
    return ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0;
}

// Joins a real controller, database and VLC engine, and replaces only what would reach outside:
// identifying files, updating the configuration and showing alerts.
struct IntegrationFixture : ::testing::Test {
    std::shared_ptr<WindowMaker> maker = std::make_shared<WindowMaker>();
    std::shared_ptr<QVDatabase> database;
    std::shared_ptr<QVPlayersController> controller;
    std::shared_ptr<ClipItem> item;

    void SetUp() override {
        const QDir folder(qvtest::testRoot());
        const QString clip = folder.filePath(QStringLiteral("clip.mp4"));
        if (!QFile::exists(clip)) {
            ASSERT_TRUE(makeClip(clip));
        }
        QFile srt(folder.filePath(QStringLiteral("clip.srt")));
        ASSERT_TRUE(srt.open(QIODevice::WriteOnly));
        // The single cue runs from 1 s to 110 s, so it spans the positions that the test jumps to.
        srt.write("1\n00:00:01,000 --> 00:01:50,000\nSide file\n\n");
        srt.close();
        item = std::make_shared<ClipItem>(QUrl::fromLocalFile(clip), QUrl::fromLocalFile(srt.fileName()));

        // Set before the controller makes a player, so that the engine starts with dummy outputs
        // and needs no video surface or sound device.
        platform::UserDefaults::standard().setObject(QStringLiteral("VLCParams"),
                                                     QStringList{QStringLiteral("--vout=dummy"), QStringLiteral("--aout=dummy")});
        QVSettingsManager::sharedManager().setBool(false, QStringLiteral("automatically-search-subtitles"));
        QVDatabase::Options options;
        options.path = folder.filePath(QStringLiteral("integration.db"));
        database = std::make_shared<QVDatabase>(options);
        QVPlayersController::Collaborators c;
        c.database = database;
        // Whatever file is asked about, the answer is the fixture's own item, given at once and on
        // the caller's stack.
        c.identifyFile = [this](const std::shared_ptr<QVFileProtocol>&, std::function<void(const std::shared_ptr<QVItem>&)> done) {
            done(item);
        };
        c.updateConfigIfNeeded = [](QVConfig::Completion done) { done(platform::Error(QStringLiteral("test"), 1)); };
        c.alertSink = [](const std::optional<QString>&, const QString&) {};
        controller = QVPlayersController::controllerWithCollaborators(std::move(c));
        controller->setDelegate(maker);
    }
    // Windows are closed while the controller still exists, and the database is drained once both
    // are gone. A test may have closed its window already, in which case close() is called on it a
    // second time.
    void TearDown() override {
        for (const auto& window : maker->windows)
            window->close();
        maker->windows.clear();
        controller.reset();
        database->drain();
    }
    // Null until the window has a VLC renderer, and null for a renderer of another kind. The
    // pointer is borrowed from the player, so the test asks for it afresh instead of keeping it.
    platform::vlc::MediaPlayer* engine(QVPlayerWindow& window) const {
        auto vlc = std::dynamic_pointer_cast<QVVLCPlayer>(window.renderer());
        return vlc ? vlc->mediaPlayer() : nullptr;
    }
};

// One long session in which the steps build on each other: the jumps carry playback past 65 s, and
// the position saved at the end is checked against that. Key presses act through the window, the
// controller and the engine, which learn of a change at different moments, hence the many waits.
TEST_F(IntegrationFixture, PlaysPausesJumpsAndSavesThePositionOnClose) {
    controller->addPlayerWithItem(item);
    ASSERT_TRUE(qvtest::waitUntil([&] { return !maker->windows.isEmpty(); }));
    auto window = maker->windows.first();
    // The size before the picture is known; the checks after the media has loaded expect another
    // one.
    EXPECT_EQ(window->size(), QSize(720, 405));
    // The engine's time is in milliseconds: past 500 the clip is really playing and not just
    // loaded. The order of the conditions keeps engine() from being used while it is null.
    ASSERT_TRUE(qvtest::waitUntil([&] { return window->media() && engine(*window) && engine(*window)->time() > 500; }, 20s));

    // Sized by the rule to the probed picture on this screen.
    const QSize visible = window->screen()->availableGeometry().size();
    // 320 by 240 must match the size given to ffmpeg in makeClip. The expected size comes from the
    // same rules that the window uses, so this checks that they are applied, not the numbers they
    // give.
    const QSize minimum = QVPlayerWindowRules::minimumSizeForVideo({320, 240}, visible);
    EXPECT_EQ(window->size(), QVPlayerWindowRules::fittedSizeForVideo({320, 240}, visible, minimum));
    // The side file is listed after "Disabled" and active.
    EXPECT_EQ(window->media()->subtitles().size(), 2);
    EXPECT_EQ(window->media()->activeSubtitlesIndex(), 1);

    // Space pauses (the play image comes back) and resumes.
    QTest::keyClick(window.get(), Qt::Key_Space);
    // The button shows what a click would do next, so the play image stands for a paused film.
    ASSERT_TRUE(qvtest::waitUntil([&] { return window->playButtonType() == QVPlayButtonTypePlay; }, 5s));
    EXPECT_FALSE(window->isPlaying());
    // The engine's own report of the pause reaches the controller a little later.
    ASSERT_TRUE(qvtest::waitUntil([&] { return !controller->isPlayerPlaying(window); }, 5s));
    QTest::keyClick(window.get(), Qt::Key_Space);
    ASSERT_TRUE(qvtest::waitUntil([&] { return window->playButtonType() == QVPlayButtonTypePause; }, 5s));

    // Right jumps 10 s, Ctrl+Right 60 s (each once the controller knows it plays).
    ASSERT_TRUE(qvtest::waitUntil([&] { return controller->isPlayerPlaying(window); }, 5s));
    const qint64 before = engine(*window)->time();
    QTest::keyClick(window.get(), Qt::Key_Right);
    // From 3000 ms the jump should land near 13000, and 12000 is enough. The spare second allows
    // for a controller whose known time is a little behind the engine's.
    EXPECT_TRUE(qvtest::waitUntil([&] { return engine(*window)->time() >= before + 9000; }, 5s))
        << engine(*window)->time() << " from " << before;
    // Playing on from there, the controller learns the new time before the next jump, which
    // goes from the time the controller knows (the engine's own can be ahead of it).
    const auto info = controller->infoWithPlayer(window);
    ASSERT_TRUE(info);
    // The controller's time is in seconds, hence the factor of 1000. With a start at 3000 ms this
    // waits for 13.5 s, which is beyond the landing point of the first jump and so shows that
    // playback went on from there.
    EXPECT_TRUE(qvtest::waitUntil(
        [&] { return controller->isPlayerPlaying(window) && info->currentTime * 1000 >= before + 10500; }, 5s))
        << info->currentTime << " s known, the engine at " << engine(*window)->time();
    // Taken from the controller and not from the engine, as the jump starts there: 13.6 s gives
    // 13600, and the engine must then reach 72600.
    const qint64 middle = qint64(info->currentTime * 1000);
    QTest::keyClick(window.get(), Qt::Key_Right, Qt::ControlModifier);
    EXPECT_TRUE(qvtest::waitUntil([&] { return engine(*window)->time() >= middle + 59000; }, 5s))
        << engine(*window)->time() << " from " << middle;

    // An adjustment reaches libvlc through the controller.
    window->videoAdjustments()->setContrast(1.5f);
    // Read back without a wait, so the change has to reach the engine within the call to
    // setContrast. libvlc applies its adjustments only while they are enabled, which is why the
    // switch is checked besides the value.
    EXPECT_TRUE(engine(*window)->isAdjustEnabled());
    EXPECT_FLOAT_EQ(engine(*window)->adjustValue(platform::vlc::MediaPlayer::Contrast), 1.5f);

    // The subtitles popover: Disabled, then the side file, marked; Disabled turns
    // libvlc's subtitles off.
    EXPECT_TRUE(qvtest::waitUntil([&] { return engine(*window)->subtitleTrack() >= 0; }, 5s));
    window->subtitlesClicked();
    // A missing popover and one with other content both end as null here, and the assertion stops
    // the test before the list is used.
    auto* tracks = window->popover() ? dynamic_cast<QVTracksViewController*>(window->popover()->contentViewController())
                                     : nullptr;
    ASSERT_TRUE(tracks);
    EXPECT_EQ(tracks->tableView()->count(), 2);
    EXPECT_TRUE(tracks->rowShowsActiveIndicator(1));
    // Rows and subtitle indexes run alike, so selecting row 0 must bring the active index from 1
    // to 0.
    tracks->tableView()->setCurrentRow(0);
    EXPECT_TRUE(qvtest::waitUntil([&] { return engine(*window)->subtitleTrack() == -1; }, 5s));
    EXPECT_EQ(window->media()->activeSubtitlesIndex(), 0);

    // Ctrl+F enters full screen, a background double click leaves it.
    QTest::keyClick(window.get(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(qvtest::waitUntil([&] { return window->isFullscreen(); }));
    QTest::mouseDClick(window->backgroundView(), Qt::LeftButton);
    EXPECT_TRUE(qvtest::waitUntil([&] { return !window->isFullscreen(); }));

    // Closing saves the position the controller last heard of.
    ASSERT_TRUE(qvtest::waitUntil([&] {
        // Only the 60 s jump can bring the controller past 65 s this soon, and it leaves a margin
        // over the 60 s expected of the saved position.
        const auto info = controller->infoWithPlayer(window);
        return info && info->currentTime > 65;
    }, 5s));
    // Read before the window closes, as the engine may not outlive it.
    const double playedAt = engine(*window)->time() / 1000.0;
    window->close();
    // Lets the write that closing the window set off finish before the position is read back.
    database->drain();
    // Empty until the callback has run, which tells a missing answer from a saved position of 0.
    std::optional<double> played;
    database->savedPositionWithItem(item, [&](const auto&, double, double interval, double) { played = interval; });
    ASSERT_TRUE(qvtest::waitUntil([&] { return played.has_value(); }));
    EXPECT_GT(*played, 60);
    // With the engine at 73.2 s, a saved position above 60 and up to 74.2 passes; the extra second
    // covers what plays between the reading and the close.
    EXPECT_LE(*played, playedAt + 1);
}

} // namespace
