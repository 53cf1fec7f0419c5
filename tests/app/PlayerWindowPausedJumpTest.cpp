// The player window over the real controller and the real VLC engine (libvlc's dummy
// outputs) on an ffmpeg mkv with embedded subtitles: a click on the time bar while paused
// moves the time label to the place libvlc shows, and closing keeps that place.

#include "player/QVPlayerWindow.h"

#include "catalogue/QVDatabase.h"
#include "catalogue/QVItem.h"
#include "core/QVSettingsManager.h"
#include "playback/QVPlayerInfo.h"
#include "playback/QVPlayersController.h"
#include "playback/QVVLCPlayer.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/vlc/VLCMediaPlayer.h"
#include "player/QVControlTextField.h"
#include "player/QVControlsView.h"
#include "player/QVTimeSlider.h"
#include "tests/support/TestHelpers.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace pausedjump {

// Stands in for the film as a catalogue item and as something playable at once, which is why it
// has both bases. The test hands the same shared object to the controller, to file identification
// and to the saved-position lookup, so all three speak of one item.
class FilmItem : public QVItem, public QVPlayableItem {
public:
    explicit FilmItem(QUrl film) : m_film(std::move(film)) {}
    QString title() const override { return QStringLiteral("Film"); }
    qint64 itemType() const override { return TypePlayable; }
    std::optional<QString> basename() const override { return QStringLiteral("film.mkv"); }
    std::optional<QList<QUrl>> contentURLs() const override { return QList<QUrl>{m_film}; }

private:
    QUrl m_film;
};

// Gives the controller a real window whenever it asks for a player and keeps a reference to each
// in windows, where the test finds it. Those references keep the windows alive until the test
// clears the list.
class WindowMaker : public QVPlayersControllerDelegate {
public:
    QList<std::shared_ptr<QVPlayerWindow>> windows;
    std::shared_ptr<QVPlayer> playerInstanceForController(QVPlayersController&) override {
        auto window = QVPlayerWindow::create();
        window->setHideControlsInterval(600000); // the bar stays to be clicked
        // Shown before the controller gets it, because the test later needs a visible time bar
        // with a real width to click on.
        window->show();
        windows << window;
        return window;
    }
    void playersControllerDidAddPlayer(QVPlayersController&, const std::shared_ptr<QVPlayer>&) override {}
    void playersControllerDidRemovePlayer(QVPlayersController&, const std::shared_ptr<QVPlayer>&) override {}
    void playersControllerDidFailToLoadContentURLWithItem(QVPlayersController&, const std::shared_ptr<QVItem>&,
                                                          const std::shared_ptr<QVPlayer>&, const platform::Error&) override {}
};

// Two minutes of picture with a subtitle track inside: libvlc's media.
bool makeFilmWithEmbeddedSubtitles(const QDir& folder, const QString& path) {
    QFile srt(folder.filePath(QStringLiteral("embedded.srt")));
    if (!srt.open(QIODevice::WriteOnly))
        return false;
    // One cue that runs from 0:01 to 1:55, so it spans both the place of the pause and the place
    // of the jump, about 1:30.
    srt.write("1\n00:00:01,000 --> 00:01:55,000\nInside\n\n");
    // Closing flushes QFile's buffer; ffmpeg is another process and would otherwise read a file
    // that may still be empty.
    srt.close();
    QProcess ffmpeg;
    // Input 0 is a generated picture and input 1 the subtitle file, and the two -map options keep
    // both in the result. With -g 10 at 10 frames a second a key frame comes at least once a
    // second, so a jump has one close to its target.
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                  QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("testsrc2=size=320x240:rate=10:duration=120"),
                  QStringLiteral("-i"), srt.fileName(), QStringLiteral("-map"), QStringLiteral("0"), QStringLiteral("-map"),
                  QStringLiteral("1"), QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
                  QStringLiteral("ultrafast"), QStringLiteral("-g"), QStringLiteral("10"), QStringLiteral("-pix_fmt"),
                  QStringLiteral("yuv420p"), QStringLiteral("-c:s"), QStringLiteral("srt"), path});
    // A missing ffmpeg also ends here as false, since waiting on a process that did not start
    // fails, and the test then stops at its first assertion.
    return ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0;
}

TEST(PlayerWindowPausedJump, AClickOnTheBarWhilePausedMovesTheTimeLabelAndIsThePositionKept) {
    const QDir folder(qvtest::testRoot());
    const QString film = folder.filePath(QStringLiteral("paused-jump.mkv"));
    ASSERT_TRUE(makeFilmWithEmbeddedSubtitles(folder, film));
    auto item = std::make_shared<FilmItem>(QUrl::fromLocalFile(film));
    // Written before the controller makes its first player, so that the engine can start with the
    // dummy outputs.
    platform::UserDefaults::standard().setObject(QStringLiteral("VLCParams"),
                                                 QStringList{QStringLiteral("--vout=dummy"), QStringLiteral("--aout=dummy")});
    QVSettingsManager::sharedManager().setBool(false, QStringLiteral("automatically-search-subtitles"));
    QVDatabase::Options options;
    options.path = folder.filePath(QStringLiteral("paused-jump.db"));
    auto database = std::make_shared<QVDatabase>(options);
    auto maker = std::make_shared<WindowMaker>();
    QVPlayersController::Collaborators c;
    c.database = database;
    // Answers at once with the one item, whichever file is asked about. This and the alert sink
    // capture locals by reference, so the controller must not call them after the test returns.
    c.identifyFile = [&](const std::shared_ptr<QVFileProtocol>&, std::function<void(const std::shared_ptr<QVItem>&)> done) {
        done(item);
    };
    // The configuration update ends at once in an error. Playback has to work without it, and the
    // last check on alerts shows that the error must not reach the user either.
    c.updateConfigIfNeeded = [](QVConfig::Completion done) { done(platform::Error(QStringLiteral("test"), 1)); };
    QStringList alerts;
    c.alertSink = [&](const std::optional<QString>&, const QString& message) { alerts << message; };
    auto controller = QVPlayersController::controllerWithCollaborators(std::move(c));
    // The delegate is set before the item is added, since the controller gets its window from it.
    controller->setDelegate(maker);

    controller->addPlayerWithItem(item);
    ASSERT_TRUE(qvtest::waitUntil([&] { return !maker->windows.isEmpty(); }));
    auto window = maker->windows.first();
    // Looked up again on each call, because the window's renderer need not be a VLC player yet. It
    // gives null until then, so the wait below tests it before the later code uses it unchecked.
    const auto engine = [&]() -> platform::vlc::MediaPlayer* {
        auto vlc = std::dynamic_pointer_cast<QVVLCPlayer>(window->renderer());
        return vlc ? vlc->mediaPlayer() : nullptr;
    };
    ASSERT_TRUE(qvtest::waitUntil([&] { return controller->isPlayerPlaying(window) && engine(); }, 20s))
        << alerts.join(u'\n').toStdString();
    const auto info = controller->infoWithPlayer(window);
    // Two seconds of play give a paused place that is past the start yet far below the 60 seconds
    // looked for after the click.
    ASSERT_TRUE(qvtest::waitUntil([&] { return info->currentTime >= 2; }, 20s));

    // Space pauses.
    QTest::keyClick(window.get(), Qt::Key_Space);
    ASSERT_TRUE(qvtest::waitUntil([&] { return !controller->isPlayerPlaying(window); }, 5s));
    QVControlTextField* label = window->controlsView()->leftTimeTextField;
    const QString pausedAt = label->text();
    EXPECT_FALSE(pausedAt.isEmpty());

    // A click on the bar at three quarters: about 1:30.
    QVTimeSlider* bar = window->controlsView()->slider;
    ASSERT_TRUE(bar->isVisible());
    // On a bar 400 px wide this clicks x = 300, and 300/400 of 120 s is 90 s. The check for 60
    // leaves room for a bar that does not map its pixels to time exactly.
    QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(bar->width() * 3 / 4, bar->height() / 2));
    EXPECT_TRUE(qvtest::waitUntil([&] { return info->currentTime >= 60; }, 10s))
        << "the label stayed at " << label->text().toStdString() << " (paused at " << pausedAt.toStdString() << ")";
    // The engine counts in milliseconds: 90000 becomes 90.0, the unit of currentTime.
    const double shownByLibvlc = engine()->time() / 1000.0;
    EXPECT_GT(shownByLibvlc, 60);
    EXPECT_NEAR(info->currentTime, shownByLibvlc, 1.0);
    EXPECT_EQ(label->text(), QVPlayersController::stringWithTimeInterval(info->currentTime));
    // The jump must leave the film paused; a player that resumed would also move the label and
    // pass the checks above.
    EXPECT_FALSE(controller->isPlayerPlaying(window));

    // Closing keeps that place.
    const double shown = info->currentTime;
    // The place was copied out first, so the comparison does not depend on what closing does to
    // info.
    window->close();
    ASSERT_TRUE(qvtest::waitUntil([&] { return controller->players().isEmpty(); }, 5s));
    // Drained only after the controller has let the player go, so that what closing handed to the
    // database is done before the position is read.
    database->drain();
    std::optional<double> saved;
    // The answer may come later, so saved stays unset until the callback runs and the next line
    // waits for it.
    database->savedPositionWithItem(item, [&](const auto&, double, double interval, double) { saved = interval; });
    ASSERT_TRUE(qvtest::waitUntil([&] { return saved.has_value(); }));
    EXPECT_NEAR(*saved, shown, 1.0);
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join(u'\n').toStdString();

    // Windows first, then the maker's references, then the controller, and the database last, so
    // it can finish whatever the others still wrote.
    for (const auto& w : maker->windows)
        w->close();
    maker->windows.clear();
    controller.reset();
    database->drain();
}

} // namespace pausedjump
