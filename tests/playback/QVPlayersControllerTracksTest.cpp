// Tracks, subtitle delay and sizes, messages, the sleep text and remote devices.

#include "ControllerFixture.h"

#include "playback/QVSleepManager.h"
#include "playback/QVTrack.h"
#include "playback/QVVideoAdjustments.h"
#include "subtitles/QVSubtitles.h"
#include "subtitles/QVSubtitlesStyle.h"
#include "tests/support/ScriptedPlayerDevice.h"

using namespace qvtest;

namespace {

// The URL is on the loopback host, so opening the film contacts no other machine; the tracks a
// test needs come from probedTracks instead of a real file.
std::shared_ptr<TestItem> film() {
    return std::make_shared<TestItem>(QStringLiteral("Film"), QList<QUrl>{QUrl(QStringLiteral("http://127.0.0.1:1/film.mkv"))});
}

// Only type, id and language are set. The language goes in as the raw code, and a three-letter
// code such as "fre" is expected to read back as "fr" once the media is open.
std::shared_ptr<QVTrack> track(qint64 type, const QString& id, const QString& language) {
    auto t = std::make_shared<QVTrack>();
    t->setTrackType(type);
    t->setTrackId(id);
    t->setTrackLanguage(language);
    return t;
}

} // namespace

// Two separate orders are checked. System languages fr, en should put audio 3 (fre) before 2
// (eng), while the preference fr, en should list subtitles 5 and then 4. Index 0 of the subtitles
// is the "Disabled" entry, so the first preferred track is active at index 1.
TEST_F(ControllerTest, AudioIsSortedBySystemLanguagesAndEmbeddedSubtitlesByPreference) {
    systemLanguages = {QStringLiteral("fr-FR"), QStringLiteral("en-US")};
    QVSettingsManager::sharedManager().setValue(QStringList{QStringLiteral("fr"), QStringLiteral("en")},
                                                QStringLiteral("subtitles-languages"));
    // The probed order is deliberately not the expected one: without sorting, the German track
    // would come first and subtitle 4 would precede 5.
    probedTracks = {track(QVTrackTypeVideo, "0", ""), track(QVTrackTypeAudio, "1", "ger"), track(QVTrackTypeAudio, "2", "eng"),
                    track(QVTrackTypeAudio, "3", "fre"), track(QVTrackTypeText, "4", "eng"), track(QVTrackTypeText, "5", "fre")};
    auto p = openPlaying(film());
    EXPECT_EQ(p->media()->activeAudio()->trackLanguage(), QStringLiteral("fr"));
    const auto& subs = p->media()->subtitles();
    ASSERT_EQ(subs.size(), 3);
    EXPECT_EQ(subs.at(0)->title(), QStringLiteral("Disabled"));
    EXPECT_EQ(subs.at(1)->embeddedTrackId(), QStringLiteral("5"));
    EXPECT_EQ(subs.at(2)->embeddedTrackId(), QStringLiteral("4"));
    EXPECT_EQ(p->media()->activeSubtitlesIndex(), 1);

    controller->playerDidSelectTrack(p, p->media()->audioTracks()->at(1));
    EXPECT_EQ(p->media()->activeAudioIndex(), 1);
    EXPECT_EQ(p->count(QStringLiteral("updateActiveAudio")), 1);
    controller->playerDidSelectTrack(p, track(QVTrackTypeAudio, "9", "de")); // not in the media
    EXPECT_EQ(p->media()->activeAudioIndex(), 1);

    controller->playerDidSelectTrack(p, subs.at(2));
    EXPECT_EQ(p->media()->activeSubtitlesIndex(), 2);
    controller->playerDidSelectTrack(p, std::make_shared<QVSubtitles>()); // not listed: disabled, delay 0
    EXPECT_EQ(p->media()->activeSubtitlesIndex(), 0);
    EXPECT_EQ(p->delays.last(), 0);
    // The settings manager is shared by the whole process, so the key is cleared to keep this
    // preference out of later tests.
    QVSettingsManager::sharedManager().setValue(QVariant(), QStringLiteral("subtitles-languages"));
}

// One step up and one step down must land on exactly 0.0. The delays are compared without a
// tolerance, so any floating-point residue would fail here, and the text must read 0.0s as well.
TEST_F(ControllerTest, DelayStepsCancelExactly) {
    probedTracks = {track(QVTrackTypeText, "4", "eng")};
    auto p = openPlaying(film());
    controller->playerDidIncreaseSubtitlesDelay(p);
    EXPECT_EQ(p->cornerTexts.last(), QStringLiteral("Subtitles delay: 0.1s"));
    controller->playerDidDecreaseSubtitlesDelay(p);
    EXPECT_EQ(p->delays.last(), 0.0);
    EXPECT_EQ(p->media()->activeSubtitles()->delay(), 0.0);
    EXPECT_EQ(p->cornerTexts.last(), QStringLiteral("Subtitles delay: 0.0s"));
    // An index of -1 means no subtitles are active. The delay command then has nothing to act on,
    // so the number of corner texts must not grow.
    p->media()->setActiveSubtitlesIndex(-1);
    const auto before = p->cornerTexts.size();
    controller->playerDidIncreaseSubtitlesDelay(p);
    EXPECT_EQ(p->cornerTexts.size(), before);
}

// Settings 0 to 4 choose sizes from 20 down to 6. Values outside that range, here 7 and -1, must
// leave the style as it was.
TEST(PlayersControllerSizes, SubtitlesSizeSetting) {
    struct Row {
        QVariant setting;
        qint64 size;
    } rows[] = {{0, 20}, {1, 18}, {2, 16}, {3, 12}, {4, 6}, {7, 99}, {-1, 99}};
    for (const auto& row : rows) {
        QVSettingsManager::sharedManager().setValue(row.setting, QStringLiteral("subtitles-size"));
        QVSubtitlesStyle style;
        // 99 is not a size any setting maps to, so finding it afterwards proves the style was left
        // untouched.
        style.setRelativeFontSize(99);
        QVPlayersController::applySettingsToSubtitlesStyle(style);
        EXPECT_EQ(style.relativeFontSize(), row.size) << row.setting.toString().toStdString();
    }
    QVSettingsManager::sharedManager().setValue(QVariant(), QStringLiteral("subtitles-size"));
}

TEST_F(ControllerTest, ASizeChangeReachesEveryPlayer) {
    auto p = openPlaying(film());
    // The count is taken after opening, which may already have set the style, so only the set
    // caused by the setting change is measured. Setting 4 must arrive as size 6.
    const int sets = p->styleSets;
    QVSettingsManager::sharedManager().setInteger(4, QStringLiteral("subtitles-size"));
    EXPECT_EQ(p->styleSets, sets + 1);
    EXPECT_EQ(p->subtitlesStyle()->relativeFontSize(), 6);
    QVSettingsManager::sharedManager().setValue(QVariant(), QStringLiteral("subtitles-size"));
}

TEST_F(ControllerTest, CornerTextDurations) {
    auto p = openPlaying(film());
    // A duration of 0 means the text is not cleared by time, so it must still be there after the
    // wait.
    controller->showCornerText(QStringLiteral("stays"), p, 0);
    spinEventLoop(std::chrono::milliseconds(60));
    EXPECT_EQ(p->cornerTexts.last(), QStringLiteral("stays"));
    controller->showCornerText(QStringLiteral("short"), p, 0.02);
    // An expired text is cleared by sending the player nullopt, not an empty string.
    ASSERT_TRUE(waitUntil([&] { return p->cornerTexts.last() == std::nullopt; }));
    // If the second text did not cancel the pending 20 ms clearing, that clearing would wipe
    // "default" within the 60 ms wait.
    controller->showCornerText(QStringLiteral("replaced"), p, 0.02);
    controller->showCornerText(QStringLiteral("default"), p, -1);
    spinEventLoop(std::chrono::milliseconds(60)); // the first clearing was cancelled; the default is 3 s
    EXPECT_EQ(p->cornerTexts.last(), QStringLiteral("default"));
    // The volume shown is limited to 100% and rounded to a whole percent: 1.7 gives 100, and 0.255
    // gives 25.5, shown as 26.
    controller->playerDidChangeVolumeToValue(p, 1.7);
    EXPECT_EQ(p->cornerTexts.last(), QStringLiteral("Volume: 100%"));
    controller->playerDidChangeVolumeToValue(p, 0.255);
    EXPECT_EQ(p->cornerTexts.last(), QStringLiteral("Volume: 26%"));
}

TEST_F(ControllerTest, VideoAdjustmentsGoBackToTheirOwnPlayer) {
    auto p = openPlaying(film());
    const int sets = p->adjustmentsSets;
    // Changing a value on the adjustments object alone must make the controller hand it back to
    // the player that owns it, exactly once.
    p->videoAdjustments()->setContrast(1.5f);
    EXPECT_EQ(p->adjustmentsSets, sets + 1);
}

TEST_F(ControllerTest, TheSleepTextTicksWhileASleepIsScheduled) {
    auto p = openPlaying(film());
    auto& sleep = QVSleepManager::sharedManager();
    // Scheduling sends a text at once; the later wait for a larger count shows that it keeps being
    // refreshed. Cancelling sends an empty text and also leaves the shared manager idle for later
    // tests.
    sleep.scheduleSleepWithInterval(3600);
    ASSERT_FALSE(p->sleepTexts.isEmpty());
    EXPECT_FALSE(p->sleepTexts.last().isEmpty());
    const auto before = p->sleepTexts.size();
    ASSERT_TRUE(waitUntil([&] { return p->sleepTexts.size() > before; }, std::chrono::milliseconds(3000)));
    sleep.cancelScheduledSleep();
    EXPECT_TRUE(p->sleepTexts.last().isEmpty());
}

class DeviceTest : public ControllerTest {
protected:
    std::shared_ptr<ScriptedPlayerDevice> device = std::make_shared<ScriptedPlayerDevice>();
    std::shared_ptr<RecordingPlayer> p;

    void SetUp() override {
        ControllerTest::SetUp();
        // The source is set before the film opens, so the player is offered the device from the
        // start. The reported time of 30 is what the tests expect a device to start from.
        controller->setPlayerDevicesSource([this] { return QVPlayersController::DeviceList{device}; });
        p = openPlaying(film());
        controller->playerDidUpdateTime(p, 30);
    }
};

TEST_F(DeviceTest, DevicesAreOfferedAndPlayFromTheCurrentTime) {
    EXPECT_EQ(p->availablePlayerDevices().size(), 1);
    controller->playerDidSelectDevice(p, device);
    // Selecting a device finishes asynchronously, so the start is awaited. The window's own player
    // is paused because the device takes over playback.
    ASSERT_TRUE(waitUntil([&] { return device->count(QStringLiteral("start")) == 1; }));
    EXPECT_EQ(device->startTimes, (QList<double>{30}));
    EXPECT_EQ(info()->activePlayerDevice, device);
    EXPECT_EQ(p->calls.last(), QStringLiteral("pause"));

    controller->playerDeviceDidPlay(device);
    // While a device is active, its reports drive the current time and the window's time label,
    // and the window's play button pauses the device.
    controller->playerDeviceDidUpdateCurrentTime(device, 45);
    EXPECT_EQ(info()->currentTime, 45);
    EXPECT_EQ(p->leftTime, QStringLiteral("00:45"));
    controller->playerDidTogglePlaybackState(p);
    ASSERT_TRUE(waitUntil([&] { return !info()->activeDeviceIsPlaying; }));
    EXPECT_EQ(device->count(QStringLiteral("pause")), 1);
    controller->playerDeviceDidReceiveMessage(device, QStringLiteral("Hello"));
    EXPECT_EQ(p->cornerTexts.last(), QStringLiteral("Hello"));

    // Choosing the active device again stops it and prepares it from the current time.
    controller->playerDidSelectDevice(p, device);
    ASSERT_TRUE(waitUntil([&] { return device->count(QStringLiteral("start")) == 2; }));
    EXPECT_EQ(device->count(QStringLiteral("stop")), 1);
    EXPECT_EQ(device->startTimes.last(), 45);
}

// When preparing fails, no device stays active and the window seeks to the time it had, 30, before
// playing again. The error text names the device and the reason.
TEST_F(DeviceTest, AFailedPrepareResumesTheWindowAtItsTime) {
    device->failures.emplace(QStringLiteral("prepare"), platform::Error::withDescription(QStringLiteral("upnp"), 1, QStringLiteral("refused")));
    controller->playerDidSelectDevice(p, device);
    ASSERT_TRUE(waitUntil([&] { return p->calls.last() == QStringLiteral("play"); }));
    EXPECT_EQ(info()->activePlayerDevice, nullptr);
    EXPECT_DOUBLE_EQ(p->seeks.last().time, 30);
    EXPECT_DOUBLE_EQ(p->seeks.last().value, 0.3);
    EXPECT_TRUE(p->cornerTexts.contains(QStringLiteral("Error playing on Renderer: refused")));
}

TEST_F(DeviceTest, ASelfStopResumesAfterTheSeek) {
    // Held seeks stay unfinished until completeSeeks(), which lets the test look at the state
    // between the seek and the play.
    p->holdSeeks = true;
    controller->playerDidSelectDevice(p, device);
    ASSERT_TRUE(waitUntil([&] { return device->count(QStringLiteral("start")) == 1; }));
    // The device moves on to 60 before stopping, so the window must resume from the device's last
    // time and not from the 30 it started at.
    controller->playerDeviceDidUpdateCurrentTime(device, 60);
    controller->playerDeviceDidStop(device, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return p->seeks.size() == 1; }));
    EXPECT_DOUBLE_EQ(p->seeks.last().time, 60);
    const int plays = p->count(QStringLiteral("play"));
    spinEventLoop(std::chrono::milliseconds(40));
    EXPECT_EQ(p->count(QStringLiteral("play")), plays); // not before the seek completes
    p->completeSeeks();
    ASSERT_TRUE(waitUntil([&] { return p->count(QStringLiteral("play")) == plays + 1; }));
    EXPECT_EQ(info()->activePlayerDevice, nullptr);
}

TEST_F(DeviceTest, DeviceReportsForAnotherDeviceAreIgnored) {
    auto other = std::make_shared<ScriptedPlayerDevice>(QStringLiteral("Other"));
    // No device is active here, so a time of 99 from an unrelated one must not replace the
    // window's 30.
    controller->playerDeviceDidUpdateCurrentTime(other, 99);
    controller->playerDeviceDidStop(other, std::nullopt);
    EXPECT_EQ(info()->currentTime, 30);
    // This notification makes the controller read the device source again; the list must be
    // replaced, not appended to, so it still holds one device.
    platform::NotificationCenter::defaultCenter().post(QString(QVDevicesManagerDidAddDevice));
    EXPECT_EQ(p->availablePlayerDevices().size(), 1);
}
