// States, commands, rates, seeks, time texts, the end estimate and saved positions.

#include "ControllerFixture.h"

#include "catalogue/QVMovieItem.h"
#include "playback/QVPlayerDelegate.h"
#include "platform/dispatch/DispatchQueue.h"

#include <QTimer>

#include <cmath>
#include <limits>

using namespace qvtest;

namespace {

// The name goes into the address too: "E1" gives a path ending in /E1.mkv. Tests that must tell
// two films apart therefore pass two names.
std::shared_ptr<TestItem> film(const QString& name = QStringLiteral("Film")) {
    return std::make_shared<TestItem>(name, QList<QUrl>{QUrl(QStringLiteral("http://127.0.0.1:1/%1.mkv").arg(name))});
}

// Each round queues the next from inside a main queue block, which puts it behind everything the
// earlier rounds left there. With `left` at 2, the first block queues a second, and the second
// sets the flag; with 0 the flag is set at once.
void hopThroughMainQueue(const std::shared_ptr<bool>& done, int left) {
    if (left == 0) {
        *done = true;
        return;
    }
    platform::DispatchQueue::main()->async([done, left] { hopThroughMainQueue(done, left - 1); });
}

// Runs the main queue through `hops` rounds: whatever was queued on it before, and whatever
// that queued in turn up to `hops` deep, has run when this returns true.
[[nodiscard]] bool runMainQueue(int hops) {
    // The flag is shared, not a local captured by reference: if the wait gives up, a block still
    // in the queue can write to it after this function has returned.
    const auto done = std::make_shared<bool>(false);
    hopThroughMainQueue(done, hops);
    return waitUntil([&] { return *done; });
}

} // namespace

// The buttons are compared as one ordered list, so a superfluous button fails the test as surely
// as a wrong one. The second ready report adds neither a play nor a button, and of the four later
// reports one leaves the button as it was.
TEST_F(ControllerTest, ARepeatedReadyStateActsOnce) {
    auto p = openPlaying(film());
    controller->playerDidChangeState(p, QVPlayerStateReadyToPlay);
    controller->playerDidChangeState(p, QVPlayerStateReadyToPlay);
    EXPECT_EQ(p->count(QStringLiteral("play")), 1);
    EXPECT_EQ(p->buttons, (QList<QVPlayButtonType>{QVPlayButtonTypePlay}));
    controller->playerDidChangeState(p, QVPlayerStatePlaying);
    controller->playerDidChangeState(p, QVPlayerStateNone);
    controller->playerDidChangeState(p, QVPlayerStateOpening);
    controller->playerDidChangeState(p, 9);
    EXPECT_EQ(p->buttons, (QList<QVPlayButtonType>{QVPlayButtonTypePlay, QVPlayButtonTypePause, QVPlayButtonTypeLoading,
                                                   QVPlayButtonTypePause}));
}

TEST_F(ControllerTest, ASavedPositionIsSoughtWhenReadyAndTheEndOffersTheNextItem) {
    auto series = std::make_shared<TestSeries>();
    auto e1 = film(QStringLiteral("E1"));
    auto e2 = film(QStringLiteral("E2"));
    e1->parent = series;
    e2->parent = series;
    // The series lists both episodes in one section and each episode points back to it; E2 comes
    // right after E1, which makes it the item offered at the end.
    series->sections = {{e1, e2}};
    // Saved before the film is opened, because the start time is worked out on opening. The
    // database hands positions back as a fraction: 1800 of 3600 is 0.5, and 0.5 of the probed 3600
    // s gives 1800 again.
    database->savePositionWithItem(e1, 1800, 3600);
    probedDuration = 3600;
    auto p = openPlaying(e1);
    EXPECT_DOUBLE_EQ(info()->initialPlaybackTime, 1800);
    controller->playerDidChangeState(p, QVPlayerStateReadyToPlay);
    ASSERT_EQ(p->seeks.size(), 1);
    EXPECT_DOUBLE_EQ(p->seeks.first().time, 1800);
    EXPECT_DOUBLE_EQ(p->seeks.first().value, 0.5);
    // Play is waited for, not checked at once: it follows the seek to the saved place, so the film
    // does not start from zero first.
    ASSERT_TRUE(waitUntil([&] { return p->count(QStringLiteral("play")) == 1; }));

    // The time has to reach the full duration before the pause is told. A pause at the end counts
    // as the film finishing; the same state earlier on is an ordinary pause.
    controller->playerDidUpdateTime(p, 3600);
    controller->playerDidChangeState(p, QVPlayerStatePaused);
    EXPECT_EQ(p->count(QStringLiteral("didFinishPlaying")), 1);
    ASSERT_FALSE(p->nextItems.isEmpty());
    EXPECT_EQ(p->nextItems.last(), e2);
}

TEST_F(ControllerTest, NoDurationStartsAtZero) {
    auto item = film();
    database->savePositionWithItem(item, 50, 100);
    // The saved half cannot be turned into seconds without a duration. Both the start and the
    // stored duration must come out as 0, since a NaN let through would spread into whatever is
    // calculated from them.
    probedDuration = std::nan("");
    openPlaying(item);
    EXPECT_DOUBLE_EQ(info()->initialPlaybackTime, 0);
    EXPECT_DOUBLE_EQ(info()->duration, 0);
}

TEST_F(ControllerTest, RateSteps) {
    auto p = openPlaying(film());
    // Going up, the rate climbs 1, 2, 5, 10 and, from 60, wraps round to 2. Going down from 1
    // starts a rewind at -2, and -60 wraps to -2 as well. A step against the current direction
    // from 2 or -2 returns to normal speed.
    struct Row {
        double from;
        bool increase;
        double to;
    } rows[] = {{1, true, 2}, {2, true, 5}, {5, true, 10}, {30, true, 60}, {60, true, 2},
                {1, false, -2}, {-2, false, -5}, {-60, false, -2}, {-2, true, 1}, {2, false, 1}};
    for (const auto& row : rows) {
        // The rate is written straight into the session, so a row does not depend on the one
        // before it. Plays are counted per row for the same reason.
        info()->playbackRate = row.from;
        const int plays = p->count(QStringLiteral("play"));
        controller->changePlaybackRateWithPlayer(p, row.increase);
        EXPECT_EQ(info()->playbackRate, row.to) << row.from << (row.increase ? " up" : " down");
        // Coming back to normal speed goes through one ordinary play command.
        if (row.to == 1) {
            EXPECT_EQ(p->count(QStringLiteral("play")), plays + 1);
        }
    }
    // Forward rates are shown on the right and rewinds on the left, without the minus sign;
    // setting one side clears the other.
    controller->updatePlaybackRate(5, info(), p);
    EXPECT_EQ(p->rightRate, QStringLiteral("5x"));
    EXPECT_EQ(p->leftRate, std::nullopt);
    controller->updatePlaybackRate(-10, info(), p);
    EXPECT_EQ(p->leftRate, QStringLiteral("10x"));
    EXPECT_EQ(p->rightRate, std::nullopt);
    EXPECT_EQ(info()->playbackRateTimer, nullptr); // the engine plays these rates itself
}

TEST_F(ControllerTest, ARefusedRateIsEmulatedAndARewindEndsPausedAtZero) {
    // Set before the film is opened, so that the player is already refusing rates when the
    // controller first asks for one.
    delegate->configure = [](RecordingPlayer& p) { p.acceptsRates = false; };
    auto p = openPlaying(film());
    // Gives the emulation a known start. The first tick at rate 2 goes to 1.0 + 2 x 0.01 = 1.02 s
    // and the second to 1.04 s; the value is that time divided by the 100 s duration.
    controller->playerDidUpdateTime(p, 1.0);
    controller->updatePlaybackRate(2, info(), p);
    ASSERT_NE(info()->playbackRateTimer, nullptr);
    // At least two seeks, since the timer may tick again before the wait looks; the checks below
    // read the first two by index.
    ASSERT_TRUE(waitUntil([&] { return p->seeks.size() >= 2; }));
    // Each tick seeks by rate x tick (10 ms here).
    EXPECT_NEAR(p->seeks.at(0).time, 1.02, 1e-9);
    EXPECT_NEAR(p->seeks.at(1).time, 1.04, 1e-9);
    EXPECT_NEAR(p->seeks.at(0).value, 1.02 / 100, 1e-9);

    // At -60 a tick goes back 0.6 s, so from 1.04 s the second one would land below zero. The seek
    // is held at 0, the rate returns to 1, the film is left paused and the timer is dropped.
    controller->updatePlaybackRate(-60, info(), p);
    ASSERT_TRUE(waitUntil([&] { return info()->playbackRate == 1; }));
    EXPECT_DOUBLE_EQ(p->seeks.last().time, 0);
    EXPECT_EQ(p->calls.last(), QStringLiteral("pause"));
    EXPECT_EQ(p->buttons.last(), QVPlayButtonTypePlay);
    EXPECT_EQ(info()->playbackRateTimer, nullptr);
}

TEST_F(ControllerTest, StatesWhileRewindingAreIgnoredUntilAnEnd) {
    delegate->configure = [](RecordingPlayer& p) { p.acceptsRates = false; };
    auto p = openPlaying(film());
    // Well away from both ends, so the first playing report falls in the middle of the rewind and
    // is ignored: the state stays at opening, as it was before.
    controller->playerDidUpdateTime(p, 50);
    controller->updatePlaybackRate(-5, info(), p);
    controller->playerDidChangeState(p, QVPlayerStatePlaying);
    EXPECT_EQ(info()->state, QVPlayerStateOpening);
    // Written straight into the session, so the same report is now judged at 0.05 s, close enough
    // to the start to count as its end. The rewind stops and this time the state is taken over.
    info()->currentTime = 0.05;
    controller->playerDidChangeState(p, QVPlayerStatePlaying);
    EXPECT_EQ(info()->playbackRate, 1);
    EXPECT_EQ(info()->state, QVPlayerStatePlaying);
}

TEST_F(ControllerTest, PlayAtTheEndRestartsFromZero) {
    auto p = openPlaying(film());
    // The time equals the 100 s duration, which is what makes the toggle go back to the start
    // instead of resuming on the last frame.
    controller->playerDidUpdateTime(p, 100);
    controller->playerDidChangeState(p, QVPlayerStatePaused);
    controller->playerDidTogglePlaybackState(p);
    // Play comes after the seek to zero has completed, hence the wait.
    ASSERT_TRUE(waitUntil([&] { return p->calls.last() == QStringLiteral("play"); }));
    EXPECT_DOUBLE_EQ(p->seeks.last().time, 0);
    // Once playing is reported, the next toggle is an ordinary pause again.
    controller->playerDidChangeState(p, QVPlayerStatePlaying);
    controller->playerDidTogglePlaybackState(p);
    EXPECT_EQ(p->calls.last(), QStringLiteral("pause"));
}

TEST(PlayersControllerTexts, TimeStrings) {
    // Seconds are rounded, so 59.5 becomes a full minute. Hours appear only beyond 3600 s: exactly
    // an hour is still "60:00", one second more is "1:00:01". A negative time keeps its sign in
    // front of the padded minutes, and NaN reads as zero.
    struct Row {
        double seconds;
        const char* text;
    } rows[] = {{0, "00:00"}, {59.5, "01:00"}, {3600, "60:00"}, {3601, "1:00:01"}, {-75, "-01:15"},
                {36000, "10:00:00"}, {std::nan(""), "00:00"}};
    for (const auto& row : rows)
        EXPECT_EQ(QVPlayersController::stringWithTimeInterval(row.seconds), QString::fromLatin1(row.text)) << row.seconds;
}

// With -1 for the last caption the end is estimated from the duration, and the share taken off
// varies: 7200 s loses 576 s (8 %), 2400 s only 36 s (1.5 %). A usable caption time replaces the
// estimate: 5000 of 5400 s stays 5000.
TEST(PlayersControllerTexts, EstimatedEnds) {
    EXPECT_DOUBLE_EQ(QVPlayersController::estimatedEndWithDuration(7200, -1), 6624);
    EXPECT_DOUBLE_EQ(QVPlayersController::estimatedEndWithDuration(2400, -1), 2364);
    EXPECT_DOUBLE_EQ(QVPlayersController::estimatedEndWithDuration(5400, 5000), 5000);
}

TEST_F(ControllerTest, TheEstimatedEndComesFromTheLastCaption) {
    QFile f(folder.filePath(QStringLiteral("end.srt")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Only the first caption may count. It ends at 01:23:20, which is 5000 s. The second ends
    // later, at 5100 s, but holds nothing but spaces; the third starts at 6000 s, past the 5400 s
    // film.
    f.write("1\n01:00:00,000 --> 01:23:20,000\nThe last words.\n\n"
            "2\n01:24:00,000 --> 01:25:00,000\n   \n\n"
            "3\n01:40:00,000 --> 01:40:10,000\nAfter the end.\n\n");
    // Closed before the film is opened, so the whole text is on disk when the captions are read.
    f.close();
    auto item = film();
    item->subtitleURLs = QList<QUrl>{QUrl::fromLocalFile(f.fileName())};
    probedDuration = 5400;
    openPlaying(item);
    // The estimate arrives some time after opening; until then it is 0.
    ASSERT_TRUE(waitUntil([&] { return info()->estimatedEndTime > 0; }));
    EXPECT_DOUBLE_EQ(info()->estimatedEndTime, 5000);
}

TEST_F(ControllerTest, SaveThresholds) {
    // Positions are read back from the database file's own table.
    auto item = film();
    probedDuration = 6000;
    auto p = openPlaying(item);
    // Replaces the estimate with a round one, so the thresholds can be worked out by hand: 5520 s
    // for time updates, 5040 s (84 minutes) on leaving.
    info()->estimatedEndTime = 5520; // 92 of 100 minutes
    // Waits for pending writes before asking, then for the answer, which comes through a callback.
    // It starts from -1 so that a missing answer cannot pass for 0, the value of a deleted
    // position.
    auto saved = [&] {
        database->drain();
        double position = -1;
        bool done = false;
        database->savedPositionWithItem(item, [&](const auto&, double pos, double, double) {
            position = pos;
            done = true;
        });
        EXPECT_TRUE(waitUntil([&] { return done; }));
        return position;
    };
    controller->playerDidUpdateTime(p, 5400); // 90 minutes: below the end, saved
    EXPECT_DOUBLE_EQ(saved(), 0.9);
    controller->playerDidUpdateTime(p, 5400.5); // a move of 0.5 s is not written
    EXPECT_DOUBLE_EQ(info()->lastDBSavedTime, 5400);
    // A time that is not a number must leave the stored 0.9 alone.
    controller->playerDidUpdateTime(p, std::nan(""));
    EXPECT_DOUBLE_EQ(saved(), 0.9);
    // The very time that was saved as 0.9 above is now judged on leaving. 5400 s is past the lower
    // threshold of 5040 s, so the film counts as seen and its position goes back to 0.
    controller->playerDidUpdateTime(p, 5400);
    controller->savePositionIfNeededWithInfo(info(), QVPositionSaveTriggerLeave); // leave threshold 84 minutes
    EXPECT_DOUBLE_EQ(saved(), 0);
    EXPECT_TRUE(info()->hasMarkedAsPlayed || !info()->canMarkAsNewOrPlayed);
}

TEST_F(ControllerTest, ClosingAtNinetyFiveMinutesDeletesThePosition) {
    auto item = film();
    probedDuration = 6000;
    auto p = openPlaying(item);
    info()->estimatedEndTime = 5520;
    // Stores a real position first, 3000 of 6000 or 0.5, so that the 0 read at the end shows a
    // deletion and not a film that was never saved.
    controller->playerDidUpdateTime(p, 3000);
    // Set directly, without a time update, so that the closing itself has to notice that 95
    // minutes is past the 92 minute end.
    info()->currentTime = 5700;
    p->close();
    database->drain();
    bool done = false;
    double position = -1;
    database->savedPositionWithItem(item, [&](const auto&, double pos, double, double) {
        position = pos;
        done = true;
    });
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_DOUBLE_EQ(position, 0);
    EXPECT_EQ(delegate->removed.size(), 1);
}

TEST_F(ControllerTest, SliderSeeksAreCoalescedToTheLastValue) {
    // Seeks stay unanswered until `completeSeeks`, which lets the test pile up slider values
    // behind the first one.
    delegate->configure = [](RecordingPlayer& p) { p.holdSeeks = true; };
    auto p = openPlaying(film());
    controller->playerDidChangeState(p, QVPlayerStatePlaying);
    controller->playerDidBeginSeeking(p);
    // Ten values from 0.05 to 0.5. The first goes to the engine at once; the other nine arrive
    // while it is under way and replace one another.
    for (int i = 1; i <= 10; ++i)
        controller->playerDidSeekToValue(p, i / 20.0);
    EXPECT_EQ(p->seeks.size(), 1);
    // Completing the first seek releases the last value alone: 0.5 of 100 s, so 50 s.
    p->completeSeeks();
    ASSERT_TRUE(waitUntil([&] { return p->seeks.size() == 2; }));
    EXPECT_DOUBLE_EQ(p->seeks.last().value, 0.5);
    EXPECT_DOUBLE_EQ(p->seeks.last().time, 50);
    p->completeSeeks();
    // Nothing is left waiting after the second seek; the short spin gives a wrong third one time
    // to appear.
    spinEventLoop(std::chrono::milliseconds(10));
    EXPECT_EQ(p->seeks.size(), 2);
    // The film was playing when the drag began, so it goes on playing after the release.
    controller->playerDidEndSeeking(p);
    ASSERT_TRUE(waitUntil([&] { return p->calls.last() == QStringLiteral("play"); }));
}

TEST_F(ControllerTest, JumpsShowTheirSecondsAndKeepPlaying) {
    auto p = openPlaying(film());
    controller->playerDidChangeState(p, QVPlayerStatePlaying);
    controller->playerDidUpdateTime(p, 20);
    controller->playerDidJumpBySeconds(p, -10);
    ASSERT_TRUE(waitUntil([&] { return p->cornerTexts.contains(QStringLiteral("-10s")); }));
    EXPECT_DOUBLE_EQ(p->seeks.last().time, 10);
    EXPECT_EQ(p->calls.last(), QStringLiteral("play"));
    // A jump of zero seconds sends no seek: the count stays at the one from the jump back.
    controller->playerDidJumpBySeconds(p, 0);
    EXPECT_EQ(p->seeks.size(), 1);
}

// The engine's end (the data ran out past the place a jump went to) can come before the
// jump's own completion reaches the controller, on a busy machine: the end stands, and the
// jump's "go on playing" must not start the film again behind the alert.
TEST_F(ControllerTest, AnEndReportedBeforeAJumpCompletesIsNotPlayedOver) {
    delegate->configure = [](RecordingPlayer& p) { p.holdSeeks = true; };
    auto p = openPlaying(film());
    controller->playerDidChangeState(p, QVPlayerStatePlaying);
    controller->playerDidUpdateTime(p, 20);
    // The seek is held, so the jump is still open when the pause and the failure arrive.
    controller->playerDidJumpBySeconds(p, 30);
    controller->playerDidChangeState(p, QVPlayerStatePaused);
    controller->playerDidFailWithError(p, platform::Error::withDescription(QStringLiteral("QVAVPlayerErrorDomain"), 2, QStringLiteral("ended early")));
    ASSERT_EQ(alerts.size(), 1);
    // Counted after the failure and before the seek is released, so a later play can only come
    // from the jump's completion.
    const qsizetype plays = p->count(QStringLiteral("play"));
    p->completeSeeks();
    // The corner text shows that the jump's completion has really run; without this wait the count
    // below could be compared too early and prove nothing.
    ASSERT_TRUE(waitUntil([&] { return p->cornerTexts.contains(QStringLiteral("+30s")); }));
    spinEventLoop(std::chrono::milliseconds(10));
    EXPECT_EQ(p->count(QStringLiteral("play")), plays) << p->calls.join(u' ').toStdString();
}

// A failure the engine tells while a slider seek is under way, or after it ended but before
// its queued "go on playing" runs, stands: the film does not start again behind the alert.
TEST_F(ControllerTest, AFailureToldDuringOrAfterASliderSeekIsNotPlayedOver) {
    // Each pass opens its own film and tells the failure on one side of the release. The alerts
    // are cleared at the end because each pass expects exactly one.
    for (const bool duringTheDrag : {true, false}) {
        SCOPED_TRACE(duringTheDrag ? "told during the drag" : "told after the release");
        auto p = openPlaying(film());
        controller->playerDidChangeState(p, QVPlayerStatePlaying);
        controller->playerDidUpdateTime(p, 20);
        controller->playerDidBeginSeeking(p);
        controller->playerDidSeekToValue(p, 0.9);
        const auto fail = [&] {
            controller->playerDidFailWithError(
                p, platform::Error::withDescription(QStringLiteral("QVAVPlayerErrorDomain"), 2, QStringLiteral("ended early")));
        };
        if (duringTheDrag)
            fail();
        controller->playerDidEndSeeking(p);
        if (!duringTheDrag)
            fail();
        ASSERT_EQ(alerts.size(), 1);
        const qsizetype plays = p->count(QStringLiteral("play"));
        // A play queued by the end of the drag stands ahead of this round in the main queue, so it
        // would have run, and been counted, by the time the wait returns.
        ASSERT_TRUE(runMainQueue(1));
        EXPECT_EQ(p->count(QStringLiteral("play")), plays) << p->calls.join(u' ').toStdString();
        alerts.clear();
    }
}

// Play at the end goes back to the start, then plays once that seek completes: a failure told
// in between stands.
TEST_F(ControllerTest, AFailureToldBeforePlayAtTheEndsSeekCompletesIsNotPlayedOver) {
    delegate->configure = [](RecordingPlayer& p) { p.holdSeeks = true; };
    auto p = openPlaying(film());
    controller->playerDidUpdateTime(p, 100);
    controller->playerDidChangeState(p, QVPlayerStatePaused);
    // At 100 of 100 s the toggle sends the seek to zero and keeps the play for its completion. The
    // seek is held, which leaves room for the failure in between.
    controller->playerDidTogglePlaybackState(p);
    ASSERT_EQ(p->seeks.size(), 1);
    EXPECT_DOUBLE_EQ(p->seeks.last().time, 0);
    controller->playerDidFailWithError(p, platform::Error::withDescription(QStringLiteral("QVAVPlayerErrorDomain"), 2, QStringLiteral("ended early")));
    ASSERT_EQ(alerts.size(), 1);
    const qsizetype plays = p->count(QStringLiteral("play"));
    p->completeSeeks();
    ASSERT_TRUE(runMainQueue(2)); // the seek's completion, then what it queued
    EXPECT_EQ(p->count(QStringLiteral("play")), plays) << p->calls.join(u' ').toStdString();
}

// One session at a time: the second media closes the first player once, and without the
// leave threshold (its position stays as its time updates wrote it).
TEST_F(ControllerTest, ASecondMediaClosesTheFirstWithoutALeaveSave) {
    auto first = film(QStringLiteral("First"));
    probedDuration = 6000;
    auto p1 = openPlaying(first);
    controller->infoWithPlayer(p1)->estimatedEndTime = 5520;
    controller->playerDidUpdateTime(p1, 5000);
    // Set directly so that no time update writes it: the database still holds 5000 s. A leave save
    // at 5100 s would have reset the position to 0.
    controller->infoWithPlayer(p1)->currentTime = 5100; // past the leave threshold (5040)
    auto p2 = openPlaying(film(QStringLiteral("Second")));
    EXPECT_EQ(p1->closeCount, 1);
    // The first player is gone from the list, its session can no longer be looked up, and the
    // delegate was told of its removal once.
    EXPECT_EQ(controller->players(), (QList<std::shared_ptr<QVPlayer>>{p2}));
    EXPECT_FALSE(controller->infoWithPlayer(p1));
    EXPECT_EQ(delegate->removed, (QList<std::shared_ptr<QVPlayer>>{p1}));
    database->drain();
    bool done = false;
    double position = -1;
    database->savedPositionWithItem(first, [&](const auto&, double pos, double, double) {
        position = pos;
        done = true;
    });
    ASSERT_TRUE(waitUntil([&] { return done; }));
    // 5000 / 6000, about 0.833, is the last time update's position; the 5100 s set by hand was not
    // written.
    EXPECT_NEAR(position, 5000.0 / 6000, 1e-9);
}

TEST_F(ControllerTest, ApplicationWillTerminateSavesEveryOpenPlayer) {
    auto item = film();
    auto p = openPlaying(item);
    // No time update is sent, so a played time of 40 s can only have been written by the
    // termination itself.
    info()->currentTime = 40;
    controller->applicationWillTerminate();
    database->drain();
    // Read back from the database file itself.
    QVDatabase::Options options;
    options.path = folder.filePath(QStringLiteral("qv.db"));
    // A second database object on the same path, opened after the drain: the value has to come
    // from the file and not from anything the first object still holds in memory.
    auto reopened = std::make_shared<QVDatabase>(options);
    bool done = false;
    double played = -1;
    reopened->savedPositionWithItem(item, [&](const auto&, double, double interval, double) {
        played = interval;
        done = true;
    });
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_DOUBLE_EQ(played, 40);
    EXPECT_EQ(p->count(QStringLiteral("pause")), 1);
}

// A quit closes every window, also one still opening (a local file's window, made while
// the file is identified), and makes none after it: a film handed over just before the
// quit and identified during it opens no window that would outlive the program's others.
TEST_F(ControllerTest, AQuitClosesTheWindowsStillOpeningAndMakesNoOther) {
    const QString path = plainLocalFile(QStringLiteral("early.mkv"));
    ASSERT_FALSE(path.isEmpty());
    QList<std::function<void(const std::shared_ptr<QVItem>&)>> identifying;
    QVPlayersController::Collaborators c;
    // The answers are kept instead of given, so the test decides when a film is identified: here,
    // after the quit.
    c.identifyFile = [&](const std::shared_ptr<QVFileProtocol>&, std::function<void(const std::shared_ptr<QVItem>&)> done) {
        identifying << std::move(done);
    };
    makeController(std::move(c));
    ASSERT_TRUE(controller->addPlayerWithURL(QUrl::fromLocalFile(path)));
    ASSERT_EQ(delegate->made.size(), 1) << "no window was made ahead of the identification";
    const auto opening = player(0);
    const QUrl late(QStringLiteral("http://127.0.0.1:1/late.mkv"));
    // Unlike the local file, this address gets no window ahead of its identification; it merely
    // adds a second pending answer.
    ASSERT_TRUE(controller->addPlayerWithURL(late));
    ASSERT_EQ(identifying.size(), 2);

    controller->applicationWillTerminate();
    // `allPlayers` also holds the window still opening. The list is copied first, because closing
    // a window takes it out of the controller's own.
    const QList<std::shared_ptr<QVPlayer>> windows = controller->allPlayers();
    EXPECT_TRUE(windows.contains(opening));
    for (const auto& window : windows)
        window->close();
    EXPECT_EQ(opening->closeCount, 1);
    EXPECT_TRUE(controller->allPlayers().isEmpty());

    // Both answers come after the quit, one for the closed window and one for the film that had
    // none. Neither may add a player; the spin leaves time for anything they queue.
    identifying[0](std::make_shared<TestItem>(QStringLiteral("early"), QList<QUrl>{QUrl::fromLocalFile(path)}));
    identifying[1](std::make_shared<TestItem>(QStringLiteral("late"), QList<QUrl>{late}));
    spinEventLoop(std::chrono::milliseconds(100));
    EXPECT_EQ(delegate->made.size(), 1) << "a window was made during the quit";
    EXPECT_TRUE(controller->allPlayers().isEmpty());
    EXPECT_TRUE(controller->players().isEmpty());
}

// A window made ahead of its film's identification and closed by the user before the
// answer stays closed: the answer opens nothing, in that window or another.
TEST_F(ControllerTest, AWindowMadeAheadAndClosedStaysClosedWhenItsFilmIsIdentified) {
    const QString path = plainLocalFile(QStringLiteral("closed early.mkv"));
    ASSERT_FALSE(path.isEmpty());
    std::function<void(const std::shared_ptr<QVItem>&)> identified;
    QVPlayersController::Collaborators c;
    // Keeps the answer back so that the window can be closed before it comes.
    c.identifyFile = [&](const std::shared_ptr<QVFileProtocol>&, std::function<void(const std::shared_ptr<QVItem>&)> done) {
        identified = std::move(done);
    };
    makeController(std::move(c));
    ASSERT_TRUE(controller->addPlayerWithURL(QUrl::fromLocalFile(path)));
    ASSERT_EQ(delegate->made.size(), 1) << "no window was made ahead of the identification";
    const auto early = player(0); // held, as a window's object may still be
    early->close();
    ASSERT_TRUE(controller->allPlayers().isEmpty());
    // Calling an empty function would throw, so the test first makes sure the controller did ask
    // for an identification.
    ASSERT_TRUE(identified);

    identified(std::make_shared<TestItem>(QStringLiteral("closed early"), QList<QUrl>{QUrl::fromLocalFile(path)}));
    spinEventLoop(std::chrono::milliseconds(100));
    EXPECT_EQ(delegate->made.size(), 1) << "another window was made";
    // The one close is the user's own: the late answer neither closes the window again nor gives
    // it a session.
    EXPECT_EQ(early->closeCount, 1);
    EXPECT_TRUE(controller->allPlayers().isEmpty()) << "the closed window came back";
    EXPECT_FALSE(controller->infoWithPlayer(early));
}

TEST_F(ControllerTest, DurationsThatAreNotPositiveDivideNothingAndSaveNothing) {
    auto item = film();
    auto p = openPlaying(item);
    for (double duration : {0.0, -5.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
        // The duration is told before the time, so the progress is worked out with the bad value.
        // Instead of a division by it, -1 stands for an unknown progress, and no remaining time is
        // shown.
        controller->playerDidUpdateDuration(p, duration);
        controller->playerDidUpdateTime(p, 30);
        EXPECT_EQ(p->progressValues.last(), -1) << duration;
        EXPECT_EQ(p->rightTime, std::nullopt) << duration;
        controller->calculateEstimatedEndWithInfo(info());
        EXPECT_EQ(info()->estimatedEndTime, 0) << duration;
        // A jump still seeks without a usable duration, but its value is -1, as no fraction can be
        // given.
        controller->playerDidJumpBySeconds(p, 5);
        EXPECT_EQ(p->seeks.last().value, -1) << duration;
    }
    controller->applicationWillTerminate();
    database->drain();
    bool done = false;
    double played = -1;
    database->savedPositionWithItem(item, [&](const auto&, double, double interval, double) {
        played = interval;
        done = true;
    });
    ASSERT_TRUE(waitUntil([&] { return done; }));
    // The time stood at 30 s when the program ended, yet nothing was written: a position without a
    // duration is not saved.
    EXPECT_EQ(played, 0);
}

namespace {

// An engine whose reports come 300 ms after each command, as a busy engine's do: play
// and pause report their state late, a seek completes at once and reports its time late.
class LateReportingPlayer : public RecordingPlayer {
public:
    static constexpr auto Delay = std::chrono::milliseconds(300);

    // The command is recorded by the base class at once and only its report is late, so the tests
    // can compare what was asked for with what the controller has been told.
    void play() override {
        RecordingPlayer::play();
        reportLater([](QVPlayerDelegate& d, const std::shared_ptr<QVPlayer>& p) { d.playerDidChangeState(p, QVPlayerStatePlaying); });
    }
    void pause() override {
        RecordingPlayer::pause();
        reportLater([](QVPlayerDelegate& d, const std::shared_ptr<QVPlayer>& p) { d.playerDidChangeState(p, QVPlayerStatePaused); });
    }
    void seekToValue(double value, double time, const ErrorCompletion& completion) override {
        RecordingPlayer::seekToValue(value, time, completion);
        reportLater([time](QVPlayerDelegate& d, const std::shared_ptr<QVPlayer>& p) { d.playerDidUpdateTime(p, time); });
    }

private:
    // The timer holds a weak reference, so a pending report does not keep a closed player alive.
    // If the player or its delegate is gone when the delay ends, the report is dropped.
    template <typename F> void reportLater(F report) {
        QTimer::singleShot(Delay, [weak = weak_from_this(), report] {
            const auto self = weak.lock();
            const auto delegate = self ? self->playerDelegate().lock() : nullptr;
            if (delegate)
                report(*delegate, self);
        });
    }
};

class LateReportsTest : public ControllerTest {
protected:
    // The base set-up comes first because it provides the delegate whose factory is replaced here.
    // Films opened afterwards get the late player.
    void SetUp() override {
        ControllerTest::SetUp();
        delegate->make = [] { return std::make_shared<LateReportingPlayer>(); };
    }
    // Opens a film and lets it play at 10 s.
    std::shared_ptr<RecordingPlayer> playingAtTen() {
        auto p = openPlaying(film());
        controller->playerDidChangeState(p, QVPlayerStateReadyToPlay);
        // The ready report leads to a play command, whose own report comes 300 ms later. Waiting
        // for it means no late state is outstanding when a test begins.
        EXPECT_TRUE(waitUntil([&] { return info()->isPlaying(); }));
        controller->playerDidUpdateTime(p, 10);
        return p;
    }
};

} // namespace

TEST_F(LateReportsTest, ASecondSpaceBeforeThePauseIsReportedResumes) {
    auto p = playingAtTen();
    const int plays = p->count(QStringLiteral("play"));
    // The first toggle pauses, but the session still reads as playing. The second has to go by the
    // command just given; going by the reported state, it would pause again.
    controller->playerDidTogglePlaybackState(p);
    controller->playerDidTogglePlaybackState(p);
    EXPECT_EQ(p->calls.last(), QStringLiteral("play"));
    EXPECT_EQ(p->count(QStringLiteral("play")), plays + 1);
    // Both late reports arrive (paused, then playing): the session ends up playing.
    ASSERT_TRUE(waitUntil([&] { return p->count(QStringLiteral("play")) == plays + 1 && info()->isPlaying() &&
                                       p->buttons.last() == QVPlayButtonTypePause; }));
    // Twice the delay, so that both reports have come in and a late pause would show in the state
    // checked next.
    spinEventLoop(2 * LateReportingPlayer::Delay);
    EXPECT_TRUE(info()->isPlaying());
    // Once the engine has caught up, Space pauses again.
    controller->playerDidTogglePlaybackState(p);
    EXPECT_EQ(p->calls.last(), QStringLiteral("pause"));
}

TEST_F(LateReportsTest, ASecondJumpBeforeTheTimeIsReportedStartsFromTheFirstJumpsTarget) {
    auto p = playingAtTen();
    // Both jumps are made while the reported time is still 10 s. The second has to add to the
    // first one's target, 20 + 10 = 30; starting from the reported time, it would seek to 20
    // again.
    controller->playerDidJumpBySeconds(p, 10);
    controller->playerDidJumpBySeconds(p, 10);
    ASSERT_EQ(p->seeks.size(), 2);
    EXPECT_DOUBLE_EQ(p->seeks.at(0).time, 20);
    EXPECT_DOUBLE_EQ(p->seeks.at(1).time, 30);
    ASSERT_TRUE(waitUntil([&] { return info()->currentTime == 30; }));
    // A jump back after the engine has caught up starts from its time.
    spinEventLoop(2 * LateReportingPlayer::Delay);
    // With no jump pending the start is the reported 30 s, so ten seconds back is 20.
    controller->playerDidJumpBySeconds(p, -10);
    EXPECT_DOUBLE_EQ(p->seeks.last().time, 20);
}
