// Quitting while a session plays on a remote device: the shut-down sequence stops the
// device and waits for its answer, but never longer than a short bound.

#include "app/AppDelegate.h"
#include "app/QVLib.h"
#include "playback/QVPlayerInfo.h"
#include "playback/QVPlayersController.h"
#include "tests/playback/ControllerFixture.h"
#include "tests/support/ProcessOfItsOwn.h"
#include "tests/support/ScriptedPlayerDevice.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

class AppQuitWhileCasting : public ::testing::Test {
protected:
    void SetUp() override {
        QVLib::Collaborators c = QVLib::defaultCollaborators();
        c.synchronizeDatabase = [](std::function<void()> done) { QTimer::singleShot(0, [done] { done(); }); };
        c.saveDownloads = [] {};
        c.closeCaches = [] {};
        QVLib::setCollaborators(c);
        QVSettingsManager::sharedManager().setBool(false, u"automatically-search-subtitles"_s);
        controller->setDelegate(windows);
    }
    void TearDown() override { QVLib::setCollaborators(QVLib::defaultCollaborators()); }

    // A session of a small film, cast to the device.
    void castFilm() {
        const QString clip = QDir(qvtest::testRoot()).filePath(u"quit-cast.mp4"_s);
        QProcess ffmpeg;
        ffmpeg.start(u"ffmpeg"_s, {u"-v"_s, u"error"_s, u"-y"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
                                   u"testsrc2=size=160x120:rate=10:duration=10"_s, u"-c:v"_s, u"libx264"_s,
                                   u"-preset"_s, u"ultrafast"_s, u"-pix_fmt"_s, u"yuv420p"_s, clip});
        ASSERT_TRUE(ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0);
        controller->addPlayerWithItem(
            std::make_shared<qvtest::TestItem>(u"Film"_s, QList<QUrl>{QUrl::fromLocalFile(clip)}));
        ASSERT_TRUE(qvtest::waitUntil([&] { return !windows->added.isEmpty(); }, 20s));
        controller->playerDidSelectDevice(windows->made.first(), device);
        ASSERT_TRUE(qvtest::waitUntil([&] { return device->count(u"start"_s) == 1; }));
        device->held = {u"stop"_s};
    }

    std::shared_ptr<QVPlayersController> controller = QVPlayersController::sharedController();
    std::shared_ptr<qvtest::RecordingControllerDelegate> windows =
        std::make_shared<qvtest::RecordingControllerDelegate>();
    std::shared_ptr<qvtest::ScriptedPlayerDevice> device = std::make_shared<qvtest::ScriptedPlayerDevice>();
    std::shared_ptr<AppDelegate> delegate = std::make_shared<AppDelegate>();
};

// A quit ends the process's players' controller for good, as it does in the program (no
// window is made afterwards): each test quits in a process of its own, so that this test
// program also passes when run whole, after other tests that quit.
TEST_F(AppQuitWhileCasting, TheDeviceIsStoppedAndItsAnswerAwaitedBeforeTheProgramEnds) {
    qvtest::inAProcessOfItsOwn([&] {
        castFilm();
        ASSERT_FALSE(HasFatalFailure());
        // The renderer answers its Stop a little later, while the sequence waits.
        bool answered = false;
        QTimer::singleShot(200ms, [&] {
            answered = true;
            device->release(u"stop"_s);
        });
        delegate->applicationWillTerminate();
        EXPECT_EQ(device->count(u"stop"_s), 1);
        EXPECT_TRUE(answered) << "the sequence ended before the device answered its Stop";
        EXPECT_FALSE(controller->infoWithPlayerDevice(device));
    });
}

TEST_F(AppQuitWhileCasting, ADeviceThatNeverAnswersHoldsTheQuitUpOnlyAShortWhile) {
    qvtest::inAProcessOfItsOwn([&] {
        castFilm();
        ASSERT_FALSE(HasFatalFailure());
        QElapsedTimer elapsed;
        elapsed.start();
        delegate->applicationWillTerminate();
        EXPECT_EQ(device->count(u"stop"_s), 1);
        EXPECT_GE(elapsed.elapsed(), 1900);
        EXPECT_LT(elapsed.elapsed(), 4000);
        // Neither the device nor its session is kept alive by the Stop it never answered.
        const std::weak_ptr<qvtest::ScriptedPlayerDevice> left = device;
        device.reset();
        EXPECT_TRUE(left.expired()) << "the unanswered Stop keeps the device and its session";
    });
}

} // namespace
