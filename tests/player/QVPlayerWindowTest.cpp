/*
 * Drives a real player window with fake engines and a recording delegate, so that sizing,
 * controls, keys, seeking and engine choice can be checked without decoding a film. The fixture
 * installs a factory that keeps every engine it makes; setting a media makes the window ask for an
 * engine, and the tests then read what reached the engine or the delegate's call log. Engine
 * factories are registered on the window class, not on one window, so they are shared state that
 * must be cleared after each test. Effects that arrive through timers or the window system are
 * awaited in the event loop, the others are checked at once.
 */
#include "player/QVPlayerWindow.h"

#include "PlayerWindowTestSupport.h"
#include "playback/QVMedia.h"
#include "playback/QVVideoAdjustments.h"
#include "player/QVAlpha.h"
#include "player/QVControlTextField.h"
#include "player/QVPlayerWindowRules.h"
#include "subtitles/QVSubtitles.h"
#include "tests/support/TestHelpers.h"
#include "widgets/LNProgressIndicator.h"

#include <QApplication>
#include <QListWidget>
#include <QMoveEvent>
#include <QPushButton>
#include <QResizeEvent>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <optional>

using namespace std::chrono_literals;

namespace {

std::shared_ptr<QVTrack> audioTrack(const QString& id) {
    auto track = std::make_shared<QVTrack>();
    track->setTrackType(QVTrackTypeAudio);
    track->setTrackId(id);
    track->setTrackTitle(QStringLiteral("Audio %1").arg(id));
    return track;
}

// Both this list and the window hold a strong reference to an engine. A test that wants to see an
// engine released must clear the list first.
struct WindowFixture : ::testing::Test {
    std::shared_ptr<RecordingWindowDelegate> delegate = std::make_shared<RecordingWindowDelegate>();
    std::shared_ptr<QVPlayerWindow> window;
    QList<std::shared_ptr<FakeEngine>> engines;

    void SetUp() override {
        // The factory captures the fixture, so it must not outlive it; TearDown replaces it with
        // an empty one.
        QVPlayerWindow::setVLCEngineFactory([this] {
            auto engine = std::make_shared<FakeEngine>();
            engines.append(engine);
            return engine;
        });
        window = QVPlayerWindow::create();
        window->setPlayerDelegate(delegate);
        window->setVideoAdjustments(std::make_shared<QVVideoAdjustments>());
        // Milliseconds. Short, so that the tests of hiding controls need not wait long.
        window->setHideControlsInterval(50);
    }
    // The window goes first, while the delegate and engines it uses still exist. The registrations
    // are dropped after it because they are static: a second engine left behind would be chosen in
    // the next test, and its lambdas may refer to locals of a test that has ended.
    void TearDown() override {
        window->close();
        window.reset();
        QVPlayerWindow::setVLCEngineFactory({});
        QVPlayerWindow::registerSecondEngine(std::nullopt);
    }
    std::shared_ptr<QVMedia> media(QSizeF size = {1280, 720}) {
        auto m = std::make_shared<QVMedia>();
        m->setContentURL(QUrl::fromLocalFile(QStringLiteral("/tmp/film.mp4")));
        m->setVideoSize(size);
        return m;
    }
    // The engine made last by the VLC factory, not necessarily the window's current one: a second
    // engine never enters the list. Valid only after a media has made the factory run, as last()
    // needs a non-empty list.
    FakeEngine& engine() { return *engines.last(); }
    void key(int k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(window.get(), Qt::Key(k), modifiers);
    }
};

TEST_F(WindowFixture, OpensAtTheDefaultSizeAndSizesToThePicture) {
    EXPECT_EQ(window->size(), QSize(720, 405));
    EXPECT_EQ(window->minimumSize(), window->maximumSize()); // not resizable yet
    EXPECT_TRUE(window->isLoading());
    EXPECT_EQ(QVAlpha::alphaValue(window->controlsView()), 0);

    // Stands in for the size of the real screen, so the expected numbers don't depend on the
    // machine that runs the test.
    window->setVisibleFrameOverride(QSize(1440, 900));
    const QPoint centre = window->geometry().center();
    window->setMedia(media({1920, 1080}));
    EXPECT_EQ(window->size(), QSize(1200, 675));
    EXPECT_EQ(window->minimumSize(), QSize(600, 338));
    // QRect::center() works in whole pixels, so even a well centred window can be off by one on
    // each axis.
    EXPECT_LE((window->geometry().center() - centre).manhattanLength(), 2);
    EXPECT_EQ(window->playerContainerView()->geometry(), QRect(0, 0, 1200, 675));
    // A repeat or an empty size changes nothing.
    window->setVideoSize({1920, 1080});
    window->setVideoSize({0, 1080});
    EXPECT_EQ(window->storedVideoSize(), QSizeF(1920, 1080));
    // The fit follows a new picture size down as well as up: 400x300 lies below the minimum width
    // of 600, so the window takes the minimum of 600x450.
    window->setVideoSize({400, 300});
    EXPECT_EQ(window->size(), QSize(600, 450));
}

// The sizes and places a widget is given, in order.
class GeometryRecorder : public QObject {
public:
    QList<QSize> sizes;
    QList<QPoint> places;

protected:
    // Only listens: the base class returns false, so the window still handles the events. Removing
    // the filter before the recorder goes out of scope is left to the test.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize)
            sizes.append(static_cast<QResizeEvent*>(event)->size());
        if (event->type() == QEvent::Move)
            places.append(static_cast<QMoveEvent*>(event)->pos());
        return QObject::eventFilter(watched, event);
    }
};

// A picture that needs a taller window than the one shown moves and sizes the window in
// one step: no size in between, where the old picture would show before the window moves.
TEST_F(WindowFixture, APictureResizesAShownWindowInOneStep) {
    window->setVisibleFrameOverride(QSize(1440, 900));
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    const QSize before = window->size();
    GeometryRecorder recorder;
    window->installEventFilter(&recorder);
    window->setMedia(media({720, 1280}));
    // The filter stays on while these events are handled, so a late correction by the platform is
    // recorded too.
    QCoreApplication::processEvents(); // and the platform's answers
    window->removeEventFilter(&recorder);
    // Guards the case being tested. The minimum height becomes 750 where the window was 405, and
    // Qt enlarges a widget at once when its minimum outgrows it; setting the minimum and then the
    // geometry would thus show as two sizes.
    ASSERT_GT(window->minimumSize().height(), before.height());
    // Without a recorded size the loop below would pass without checking anything.
    ASSERT_FALSE(recorder.sizes.isEmpty());
    for (const QSize& size : recorder.sizes)
        EXPECT_EQ(std::pair(size.width(), size.height()), std::pair(window->width(), window->height()))
            << "a size on the way, of " << recorder.sizes.size();
    for (const QPoint& place : recorder.places)
        EXPECT_EQ(std::pair(place.x(), place.y()), std::pair(window->x(), window->y()))
            << "a place on the way, of " << recorder.places.size();
}

// A move to another screen, or a new scale of this one, reaches the engine's captions.
TEST_F(WindowFixture, AScreenChangeGivesTheEngineTheWindowsScale) {
    window->setMedia(media({1280, 720}));
    // A planted value that the event must overwrite; otherwise a scale set earlier, with the
    // media, could make the check pass. sendEvent delivers directly, so the result can be read on
    // the next line.
    engine().m_scale = 3;
    QEvent change(QEvent::ScreenChangeInternal);
    QCoreApplication::sendEvent(window.get(), &change);
    EXPECT_DOUBLE_EQ(engine().m_scale, window->devicePixelRatioF());
}

// Both sizes are 16:9, so going from 1280x720 to 1920x1080 only changes the stream's quality and
// the window stays as it is. 640x480 is 4:3, a new shape, and the window is fitted again; it is
// above the 600x450 minimum and so is used unscaled.
TEST_F(WindowFixture, LiveStreamKeepsItsWindowAtTheSameShape) {
    window->setVisibleFrameOverride(QSize(1920, 1080));
    auto live = media({1280, 720});
    live->setLiveBroadcast(true);
    window->setMedia(live);
    const QSize before = window->size();
    window->setVideoSize({1920, 1080});
    EXPECT_EQ(window->size(), before);
    window->setVideoSize({640, 480});
    EXPECT_EQ(window->size(), QSize(640, 480));
    // A live broadcast hides the rate buttons whatever the controller asks.
    window->setRateControlsHidden(false);
    EXPECT_EQ(QVAlpha::alphaValue(window->controlsView()->fastForwardButton), 0);
}

TEST_F(WindowFixture, EachMediaGetsANewEngineChosenByTheSecondEngineRule) {
    auto layerEngine = std::make_shared<FakeEngine>(FakeEngine::Picture::Layer);
    // The pair is a predicate that says whether the second engine takes a media, and a maker that
    // supplies it. This maker hands out the same object each time, so the test can recognise it by
    // its pointer.
    QVPlayerWindow::registerSecondEngine(QVPlayerWindow::SecondEngine{
        [](const QVMedia& m) { return m.AVFoundationSupported(); }, [layerEngine] { return layerEngine; }});
    auto first = media();
    window->setMedia(first);
    ASSERT_EQ(engines.size(), 1);
    EXPECT_EQ(window->renderer(), engines[0]);
    // The cast matters: the engine holds the window as a QVPlayer, and with several base classes
    // that address may differ from the window's own.
    EXPECT_EQ(engine().playerInstance().lock().get(), static_cast<QVPlayer*>(window.get()));
    EXPECT_EQ(engine().view()->parentWidget(), window->playerContainerView());

    auto second = media();
    second->setAVFoundationSupported(true);
    window->setMedia(second);
    EXPECT_EQ(window->renderer(), layerEngine);
    // Its layer is painted over the container, in the container's paint.
    window->show();
    // grab() renders the container synchronously, so no paint event has to be awaited.
    QImage shot = window->playerContainerView()->grab().toImage();
    EXPECT_EQ(QColor(shot.pixel(shot.width() / 2, shot.height() / 2)), QColor(Qt::red));

    // An engine with neither a view nor a layer has nothing to show, and the window refuses it
    // with an exception. The predicate accepts any media here, to make sure this engine is the one
    // picked.
    auto none = std::make_shared<FakeEngine>(FakeEngine::Picture::None);
    QVPlayerWindow::registerSecondEngine(QVPlayerWindow::SecondEngine{[](const QVMedia&) { return true; },
                                                                      [none] { return none; }});
    EXPECT_THROW(window->setMedia(media()), QVPlayerException);
}

TEST_F(WindowFixture, SecondEngineOnlyWithDecodableExternalSubtitles) {
    auto layerEngine = std::make_shared<FakeEngine>(FakeEngine::Picture::Layer);
    // With an empty predicate the window's own rule decides. The rows show it: a supported media
    // gets the second engine unless it has only an embedded subtitle track. An entry with neither
    // track nor URL doesn't spoil the choice when an external one stands beside it, and no
    // subtitles at all are fine.
    QVPlayerWindow::registerSecondEngine(QVPlayerWindow::SecondEngine{{}, [layerEngine] { return layerEngine; }});
    auto embedded = std::make_shared<QVSubtitles>();
    embedded->setEmbeddedTrackId(QStringLiteral("3"));
    auto external = std::make_shared<QVSubtitles>();
    external->setURL(QUrl::fromLocalFile(QStringLiteral("/tmp/film.srt")));
    external->setFormat(QVSubtitlesFormatSRT);
    auto invalid = std::make_shared<QVSubtitles>();
    const struct {
        QVMedia::SubtitlesList subtitles;
        bool second;
    } rows[] = {
        {{embedded}, false},
        {{external}, true},
        {{external, invalid}, true},
        {{}, true},
    };
    for (const auto& row : rows) {
        auto m = media();
        m->setAVFoundationSupported(true);
        m->setSubtitles(row.subtitles);
        window->setMedia(m);
        EXPECT_EQ(window->renderer() == layerEngine, row.second) << row.subtitles.size();
    }
    // Support is left unset here, and that alone keeps the second engine out, even with no
    // subtitles.
    auto unsupported = media();
    window->setMedia(unsupported);
    EXPECT_NE(window->renderer(), layerEngine);
}

TEST_F(WindowFixture, KeysReportJumpsToggleAndFullScreen) {
    window->setMedia(media());
    window->show();
    // Space and Ctrl+F are the commands' shortcuts, which answer in the active window.
    window->activateWindow();
    ASSERT_TRUE(qvtest::waitUntil([&] { return QApplication::activeWindow() == window.get(); }));
    // Drops whatever was reported during setup, since the whole log is compared below.
    delegate->calls.clear();
    key(Qt::Key_Right);
    key(Qt::Key_Right, Qt::ControlModifier);
    key(Qt::Key_Left);
    key(Qt::Key_Left, Qt::ControlModifier);
    key(Qt::Key_Space);
    key(Qt::Key_Space, Qt::ControlModifier);
    key(Qt::Key_F);
    // Seven keys but six calls: F without Ctrl does nothing. Ctrl makes a jump 60 seconds instead
    // of 10, yet leaves Space a plain toggle.
    EXPECT_EQ(delegate->calls, (QStringList{QStringLiteral("jump 10"), QStringLiteral("jump 60"), QStringLiteral("jump -10"),
                                            QStringLiteral("jump -60"), QStringLiteral("toggle"), QStringLiteral("toggle")}));
    EXPECT_FALSE(window->isFullscreen());
    // The window system reports the new state on a later turn of the event loop.
    key(Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(qvtest::waitUntil([&] { return window->isFullscreen(); }));
    EXPECT_FALSE(window->isChangingFullScreen());
    key(Qt::Key_Escape);
    EXPECT_TRUE(qvtest::waitUntil([&] { return !window->isFullscreen(); }));
    // A double click on the background toggles full screen; the pending single click is dropped.
    QTest::mouseDClick(window->backgroundView(), Qt::LeftButton);
    EXPECT_TRUE(qvtest::waitUntil([&] { return window->isFullscreen(); }));
    // Auto-repeated arrows: one jump each, nothing left behind.
    delegate->calls.clear();
    // Presses with no release between them, as from a key held down. The count must match exactly:
    // none merged, none dropped, none repeated.
    for (int i = 0; i < 200; ++i)
        QTest::keyPress(window.get(), Qt::Key_Right, Qt::NoModifier);
    EXPECT_EQ(delegate->calls.size(), 200);
}

TEST_F(WindowFixture, ControlsShowOnMoveAndHideOnlyWhilePlaying) {
    window->setMedia(media());
    window->show();
    // Takes the window out of its loading state, in which the bar would stay transparent even when
    // shown, as the end of this test checks.
    window->setPlayButtonType(QVPlayButtonTypePlay);
    window->setControlsHidden(true);
    window->pause();
    window->mouseMovedOverWindow();
    EXPECT_FALSE(window->areControlsHidden());
    EXPECT_EQ(QVAlpha::alphaValue(window->controlsView()), 1);
    // Three times the hide interval, so a timer that wrongly ran while paused would have fired.
    qvtest::spinEventLoop(150ms);
    EXPECT_FALSE(window->areControlsHidden()); // paused: they stay

    window->play();
    window->mouseMovedOverWindow();
    // The limit is generous because only the outcome matters; the wait ends as soon as the
    // controls are hidden.
    EXPECT_TRUE(qvtest::waitUntil([&] { return window->areControlsHidden(); }, 2s));
    EXPECT_EQ(QVAlpha::alphaValue(window->controlsView()), 0);
    EXPECT_TRUE(window->isPointerHidden());
    window->mouseMovedOverWindow();
    EXPECT_FALSE(window->isPointerHidden());

    // A popover that hangs from the bar keeps it while it is open.
    auto withSubtitles = media();
    withSubtitles->setSubtitles({std::make_shared<QVSubtitles>()});
    window->setMedia(withSubtitles);
    window->mouseMovedOverWindow();
    ASSERT_FALSE(window->areControlsHidden());
    window->controlsView()->subtitlesButton->click();
    ASSERT_NE(window->popover(), nullptr);
    qvtest::spinEventLoop(250ms); // five times the interval
    EXPECT_FALSE(window->areControlsHidden()) << "the bar went from under its popover";
    window->closePopover();
    EXPECT_TRUE(qvtest::waitUntil([&] { return window->areControlsHidden(); }, 2s));

    // While loading, showing the controls keeps the bar out of sight.
    window->setControlsHidden(true);
    window->setPlayButtonType(QVPlayButtonTypeLoading);
    window->pause();
    window->mouseMovedOverWindow();
    // Two separate states: the controls count as shown, but the bar's alpha stays 0 until loading
    // ends, and the spinner runs in its place.
    EXPECT_FALSE(window->areControlsHidden());
    EXPECT_EQ(QVAlpha::alphaValue(window->controlsView()), 0);
    EXPECT_TRUE(window->progressIndicator()->animates());
}

TEST_F(WindowFixture, BarWidthFollowsTheAuxButtons) {
    auto m = media();
    window->setMedia(m);
    EXPECT_EQ(window->controlsView()->width(), 440);
    // With no devices there is no device button, which leaves the audio track and subtitles
    // buttons: two, hence 440 + 2 * 27 = 494. The same media is set again below so that the window
    // reads its new tracks.
    window->setAvailablePlayerDevices({});
    m->setTracks({audioTrack(QStringLiteral("1")), audioTrack(QStringLiteral("2"))});
    m->setSubtitles({std::make_shared<QVSubtitles>()});
    window->setMedia(m);
    EXPECT_EQ(window->controlsView()->width(), 494);
    // Aux buttons line up from the slider's right end leftwards, 5 apart.
    auto* bar = window->controlsView();
    EXPECT_EQ(bar->subtitlesButton->geometry().right(), bar->slider->geometry().right());
    // QRect::right() is left + width - 1, the last pixel inside, so the 1 is needed to get a true
    // gap of 5.
    EXPECT_EQ(bar->audioTrackButton->geometry().right() + 1 + 5, bar->subtitlesButton->geometry().left());
}

TEST_F(WindowFixture, VolumeStepsStopAtTheEnds) {
    window->setMedia(media());
    auto* up = window->commandAction(QVPlayerWindow::Command::IncreaseVolume);
    window->controlsView()->setVolume(0.95);
    // The volume was put straight on the bar, so the commands' enabled states are brought up to
    // date by hand before they are checked.
    window->validateActions();
    ASSERT_TRUE(up->isEnabled());
    // One step covers the bar, the engine, the delegate and the command itself: 0.95 + 0.1 is
    // clamped to 1, and with no room left the command disables itself.
    up->trigger();
    EXPECT_DOUBLE_EQ(window->controlsView()->volume(), 1.0);
    EXPECT_FLOAT_EQ(engine().volume(), 1.0f);
    EXPECT_FALSE(up->isEnabled());
    EXPECT_EQ(delegate->calls.last(), QStringLiteral("volume 1"));
    window->controlsView()->setVolume(0.05);
    window->commandAction(QVPlayerWindow::Command::DecreaseVolume)->trigger();
    EXPECT_DOUBLE_EQ(window->controlsView()->volume(), 0.0);
    EXPECT_FALSE(window->commandAction(QVPlayerWindow::Command::DecreaseVolume)->isEnabled());
    // The play command's title follows the state.
    window->play();
    EXPECT_EQ(window->commandAction(QVPlayerWindow::Command::TogglePlayOrPause)->text(), QStringLiteral("Pause"));
}

TEST_F(WindowFixture, DraggedBarSnapsAndFloatOnTopToggles) {
    window->setMedia(media());
    window->show();
    auto* bar = window->controlsView();
    const QPoint windowAt = window->pos();
    const QPoint start = bar->rect().center();
    QTest::mousePress(bar, Qt::LeftButton, {}, start);
    // Up and to the left: the left quarter, the upper half.
    QMouseEvent drag(QEvent::MouseMove, QPointF(start), bar->mapToGlobal(QPointF(start - QPoint(400, 300))),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(bar, &drag);
    QTest::mouseRelease(bar, Qt::LeftButton, {}, start);
    EXPECT_EQ(window->controlsPosition(), QVPlayerWindowRules::ControlsLeft | QVPlayerWindowRules::ControlsTop);
    // The bar doesn't stay where it was dropped: it snaps to the corner, 55 from both edges.
    EXPECT_EQ(bar->pos(), QPoint(55, 55));
    EXPECT_EQ(window->pos(), windowAt); // dragging the bar never moves the window

    auto* floating = window->commandAction(QVPlayerWindow::Command::ToggleFloatOnTop);
    floating->trigger();
    EXPECT_TRUE(window->isFloating());
    EXPECT_TRUE(floating->isChecked());
    floating->trigger();
    EXPECT_FALSE(window->isFloating());
    EXPECT_FALSE(floating->isChecked());
}

// Progress set by the program moves the slider without a word to the delegate, otherwise playback
// would keep seeking itself. A drag by the user is bracketed by begin and end, and the engine is
// muted between them.
TEST_F(WindowFixture, SliderDragSeeksMutedAndCodeValuesStayQuiet) {
    window->setMedia(media());
    window->show();
    window->setTimeProgressValue(0.25);
    auto* slider = window->controlsView()->slider;
    EXPECT_DOUBLE_EQ(slider->value(), 0.25);
    EXPECT_TRUE(delegate->calls.isEmpty());

    QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(10, 7));
    EXPECT_TRUE(engine().isMuted());
    EXPECT_TRUE(window->isSeeking());
    QMouseEvent move(QEvent::MouseMove, QPointF(40, 7), slider->mapToGlobal(QPointF(40, 7)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(slider, &move);
    QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(40, 7));
    EXPECT_EQ(delegate->calls, (QStringList{QStringLiteral("begin"), QStringLiteral("seek"), QStringLiteral("seek"),
                                            QStringLiteral("end")}));
    EXPECT_FALSE(engine().isMuted());
    // An unknown progress hides the slider and the rate buttons.
    window->setTimeProgressValue(-1);
    EXPECT_EQ(QVAlpha::alphaValue(slider), 0);
}

TEST_F(WindowFixture, RateAndSeekGoToTheEngine) {
    window->setMedia(media());
    EXPECT_TRUE(window->setPlaybackRate(1.5));
    EXPECT_FLOAT_EQ(engine().rate(), 1.5f);
    // A refused rate returns false and leaves the engine at the last accepted one.
    EXPECT_FALSE(window->setPlaybackRate(4));
    EXPECT_FLOAT_EQ(engine().rate(), 1.5f);
    // The engine is given the second argument, 12.5, and not the 0.9 slider fraction.
    window->seekToValue(0.9, 12.5, {});
    EXPECT_EQ(engine().seeks, QList<double>{12.5});
}

// The window leaves the screen before its engine goes: a libvlc engine's stop waits for its
// threads on this thread, seconds on a busy machine, and the window stood there meanwhile.
TEST_F(WindowFixture, ClosingReleasesTheEngineAndTellsTheDelegateAround) {
    window->setMedia(media());
    std::weak_ptr<FakeEngine> weak = engines.last();
    // Empty until the engine is released, so a release that never happened differs from one with
    // the window hidden.
    std::optional<bool> shownAtRelease;
    engines.last()->onRelease = [&] { shownAtRelease = window->isVisible(); };
    // Gives up the fixture's reference. The window now holds the last one, so the weak pointer
    // expires when the window lets go. engine() must not be called after this.
    engines.clear();
    window->close();
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(shownAtRelease, std::optional<bool>(false))
        << "the window was still shown while its engine stopped";
    EXPECT_EQ(delegate->calls, (QStringList{QStringLiteral("will close"), QStringLiteral("did close")}));
    EXPECT_FALSE(window->isVisible());
}

// The engine started while the probe ran loses to the other one: it is released, and its
// view gone from the window, before the other engine is even made.
TEST_F(WindowFixture, AnEngineThatLosesTheChoiceIsGoneBeforeTheOtherIsMade) {
    std::weak_ptr<FakeEngine> loser;
    bool loserGone = false, loserViewGone = false;
    auto layerEngine = std::make_shared<FakeEngine>(FakeEngine::Picture::Layer);
    QVPlayerWindow::registerSecondEngine(QVPlayerWindow::SecondEngine{
        [](const QVMedia& m) { return m.AVFoundationSupported(); },
        [&] {
            loserGone = loser.expired();
            loserViewGone = window->playerContainerView()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).size() == 1;
            return layerEngine;
        }});
    // This media isn't marked as supported, so the predicate turns it down and the factory's
    // engine is started first.
    window->setMedia(media());
    loser = engines.last();
    engines.clear();
    EXPECT_EQ(window->playerContainerView()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).size(), 2); // view, spinner
    auto probed = media();
    probed->setAVFoundationSupported(true);
    window->setMedia(probed);
    EXPECT_TRUE(loserGone);
    EXPECT_TRUE(loserViewGone);
    EXPECT_EQ(window->renderer(), layerEngine);
}

// A title or text may come from a file's metadata. Qt labels detect rich text by default, so
// without PlainText a tag in it would be rendered instead of shown as typed.
TEST_F(WindowFixture, TitlesAndTextsArePlain) {
    window->setTitle(QStringLiteral("<img src=x>"), QStringLiteral("S1"));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("<img src=x> - S1"));
    window->setLeftTimeText(QStringLiteral("<b>1:00</b>"));
    EXPECT_EQ(window->controlsView()->leftTimeTextField->textFormat(), Qt::PlainText);
    window->setCornerText(QStringLiteral("<img src=x>"));
    ASSERT_TRUE(window->cornerTextField());
    EXPECT_EQ(window->cornerTextField()->textFormat(), Qt::PlainText);
}

} // namespace
