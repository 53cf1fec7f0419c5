// The controller with the headless player over the real VLC engine (dummy outputs).

#include "ControllerFixture.h"
#include "SixtySecondFilm.h"

#include "catalogue/QVIMDBItemProtocol.h"
#include "catalogue/QVFileServices.h"
#include "catalogue/QVImdbParser.h"
#include "libraries/QVFileItem.h"
#include "libraries/QVFilesystemFile.h"
#include "platform/foundation/FileURL.h"
#include "playback/QVPlaybackFailures.h"
#include "playback/QVVLCPlayer.h"
#include "subtitles/QVSubtitles.h"
#include "tests/support/HeadlessPlayer.h"
#include "tests/support/TestPaths.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>
#include <array>
#include <cmath>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

using namespace qvtest;

using namespace std::chrono_literals;

namespace {

// A file identified as a movie of the catalogue, so that it can be marked played; each
// name is a movie of its own.
class TestFilm : public TestItem, public QVIMDBItemProtocol {
public:
    using TestItem::TestItem;
    QString imdbID() const override {
        return QStringLiteral("tt%1").arg(qHash(name) % 10000000, 7, 10, QLatin1Char('0'));
    }
    qint64 imdbType() const override { return TypeMovie; }
    qint64 imdbSeason() const override { return NoSeason; }
    std::optional<QList<qint64>> imdbEpisodes() const override { return std::nullopt; }
};

class HeadlessDelegate : public QVPlayersControllerDelegate {
public:
    HeadlessPlayer::Engine engine = HeadlessPlayer::Engine::VLC;
    QList<std::shared_ptr<HeadlessPlayer>> made;
    QList<std::shared_ptr<QVPlayer>> added;
    QStringList calls; // of every player made, in order
    QString leftTime;  // the last time label shown
    QString title;     // the last title shown
    std::shared_ptr<QVPlayer> playerInstanceForController(QVPlayersController&) override {
        made << std::make_shared<HeadlessPlayer>(engine);
        made.last()->setObserver([this](const QString& call, const QString& text) {
            calls << call;
            if (call == QStringLiteral("leftTime"))
                leftTime = text;
            if (call == QStringLiteral("title"))
                title = text;
        });
        return made.last();
    }
    // The subtitles list as the controller hands the media over.
    QStringList subtitlesAtStart;
    QStringList textLanguagesAtStart;
    void playersControllerDidAddPlayer(QVPlayersController&, const std::shared_ptr<QVPlayer>& p) override {
        added << p;
        subtitlesAtStart.clear();
        for (const auto& s : p->media()->subtitles())
            subtitlesAtStart << (s->trackLanguage().isEmpty() ? s->title() : s->trackLanguage());
        textLanguagesAtStart.clear();
        for (const auto& t : p->media()->textTracks().value_or(QVMedia::TrackList{}))
            textLanguagesAtStart << t->trackLanguage();
    }
    void playersControllerDidRemovePlayer(QVPlayersController&, const std::shared_ptr<QVPlayer>&) override {}
    void playersControllerDidFailToLoadContentURLWithItem(QVPlayersController&, const std::shared_ptr<QVItem>&,
                                                          const std::shared_ptr<QVPlayer>&, const platform::Error&) override {}
};

class EndToEndTest : public ::testing::Test {
protected:
    QTemporaryDir folder;
    std::shared_ptr<QVDatabase> database;
    std::shared_ptr<HeadlessDelegate> delegate = std::make_shared<HeadlessDelegate>();
    std::shared_ptr<QVPlayersController> controller;
    QStringList alerts;
    std::shared_ptr<QVItem> identified; // the item the last file opened became
    const QUrl media = QUrl::fromLocalFile(qvtest::path(QV_PLAYBACK_FIXTURES "/languages.mkv"));

    std::shared_ptr<HeadlessPlayer> openAndPlay(const QUrl& url) {
        EXPECT_TRUE(controller->addPlayerWithURL(url));
        const bool playing = waitUntil(
            [&] { return !delegate->made.isEmpty() && controller->isPlayerPlaying(delegate->made.last()); }, 20s);
        EXPECT_TRUE(playing) << alerts.join(u'\n').toStdString();
        return playing ? delegate->made.last() : nullptr;
    }
    // What the database answers for the last item opened, once its queue has run.
    bool isPlayed() {
        database->drain();
        std::optional<bool> played;
        database->itemIsPlayed(identified, [&](const std::shared_ptr<QVItem>&, bool answer) { played = answer; });
        EXPECT_TRUE(waitUntil([&] { return played.has_value(); }));
        return played.value_or(false);
    }
    double savedSeconds(double duration) {
        database->drain();
        double fraction = -1;
        database->savedPositionWithItem(identified, [&](const auto&, double position, double, double) { fraction = position; });
        EXPECT_TRUE(waitUntil([&] { return fraction >= 0; }));
        return fraction * duration;
    }

    void SetUp() override {
        QVSettingsManager::sharedManager().setBool(false, QStringLiteral("automatically-search-subtitles"));
        QVSettingsManager::sharedManager().setValue(QStringList{QStringLiteral("fr"), QStringLiteral("en")},
                                                    QStringLiteral("subtitles-languages"));
        QVDatabase::Options options;
        options.path = folder.filePath(QStringLiteral("qv.db"));
        database = std::make_shared<QVDatabase>(options);
        makeController(identifyByName());
    }
    // Each film named after its file, so that each file keeps a position of its own.
    QVPlayersController::FileIdentifier identifyByName() {
        return [this](const std::shared_ptr<QVFileProtocol>& file, std::function<void(const std::shared_ptr<QVItem>&)> done) {
            identified = std::make_shared<TestFilm>(QFileInfo(file->URL().path()).completeBaseName(),
                                                    QList<QUrl>{file->URL()});
            done(identified);
        };
    }
    void makeController(QVPlayersController::FileIdentifier identify,
                        std::chrono::milliseconds identifyWait = QVPlayersController::Intervals().identifyWait) {
        controller.reset();
        QVPlayersController::Collaborators c;
        c.database = database;
        c.identifyFile = std::move(identify);
        c.intervals.identifyWait = identifyWait;
        c.preferredLanguages = [] { return QStringList{QStringLiteral("fr-FR"), QStringLiteral("en-US")}; };
        c.alertSink = [this](const std::optional<QString>&, const QString& message) { alerts << message; };
        controller = QVPlayersController::controllerWithCollaborators(std::move(c));
        controller->setDelegate(delegate);
    }
    void TearDown() override {
        controller.reset();
        database->drain();
        QVSettingsManager::sharedManager().setValue(QVariant(), QStringLiteral("subtitles-languages"));
    }
};

} // namespace

TEST_F(EndToEndTest, PlaysWithPreferredTracksAndResumesAtTheSavedPosition) {
    ASSERT_TRUE(controller->addPlayerWithURL(media));
    ASSERT_TRUE(waitUntil([&] { return !delegate->made.isEmpty() && controller->isPlayerPlaying(delegate->made.first()); },
                          std::chrono::milliseconds(20000)))
        << alerts.join(u'\n').toStdString();
    auto first = delegate->made.first();
    const auto m = first->media();
    EXPECT_EQ(m->activeAudio()->trackLanguage(), QStringLiteral("fr"));
    // The probe names the text tracks' languages as a rule; under heavy load it has been
    // seen to hand them over blank, and then nothing can be sorted by language.
    if (delegate->textLanguagesAtStart == QStringList{QStringLiteral("fr"), QStringLiteral("en")}) {
        EXPECT_EQ(delegate->subtitlesAtStart, (QStringList{"Disabled", "fr", "en"}));
    } else {
        EXPECT_EQ(delegate->subtitlesAtStart.size(), 3) << delegate->textLanguagesAtStart.join(u',').toStdString();
    }
    EXPECT_EQ(m->activeSubtitlesIndex(), 1);
    const auto info = controller->infoWithPlayer(first);
    EXPECT_NEAR(info->duration, 4, 0.5);

    // Let it play past 1.5 s, then quit: the position is saved.
    ASSERT_TRUE(waitUntil([&] { return info->currentTime >= 1.5; }, std::chrono::milliseconds(20000)));
    const double saved = info->currentTime;
    const double duration = info->duration;
    controller->applicationWillTerminate();
    database->drain();
    double fraction = -1;
    bool done = false;
    database->savedPositionWithItem(info->item, [&](const auto&, double position, double, double) {
        fraction = position;
        done = true;
    });
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_NEAR(fraction * duration, saved, 1.0); // positions are written per second of movement
    first->close();

    // Reopening, in the next start, starts at the saved fraction of the duration.
    makeController(identifyByName());
    ASSERT_TRUE(controller->addPlayerWithURL(media));
    ASSERT_TRUE(waitUntil([&] { return delegate->made.size() == 2 && controller->isPlayerPlaying(delegate->made.last()); },
                          std::chrono::milliseconds(20000)));
    const auto second = controller->infoWithPlayer(delegate->made.last());
    ASSERT_TRUE(waitUntil([&] { return second->currentTime > 0; }, std::chrono::milliseconds(10000)));
    EXPECT_NEAR(second->lastDBSavedTime, fraction * second->duration, 1e-6); // the start time
    EXPECT_GT(fraction, 0.2);
    EXPECT_NEAR(second->currentTime, fraction * second->duration, 1.0);
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join(u'\n').toStdString();
}

// A film opened while nothing plays has its window and engine made, and the engine ready,
// while the file is still being identified; nothing plays until it is. Identified late,
// it then plays as the item it is, in that window and engine: its title, its saved
// position, its history. An identification that finds nothing plays it as the file.
// Once in each engine.
TEST_F(EndToEndTest, AFilmIdentifiedLateHasItsEngineReadyMeanwhileThenPlaysAsTheItem) {
    delegate->engine = HeadlessPlayer::Engine::Chosen;
    // A file stands for itself as the program's files library makes it.
    const auto previous = QVFileServices::itemWithFileFunction();
    QVFileServices::setItemWithFileFunction(
        [](const std::shared_ptr<QVFileProtocol>& file) -> std::shared_ptr<QVItem> { return QVFileItem::itemWithFile(file); });
    const struct {
        const char* name;
        double duration;
        bool answers;
    } cases[] = {
        {"h264aac.mp4", 2, true}, // GStreamer
        {"h264aac.mp4", 2, false},
        {"languages.mkv", 4, true}, // libvlc: embedded subtitles
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.answers ? " identified late" : " not identified"));
        const QString name = QString::fromUtf8(c.name);
        const QUrl url = QUrl::fromLocalFile(qvtest::path(QV_PLAYBACK_FIXTURES "/") + name);
        const auto film = std::make_shared<TestFilm>(QStringLiteral("A Film ") + name, QList<QUrl>{url});
        database->savePositionWithItem(film, 1.0, c.duration);
        std::function<void()> identify;
        makeController(
            [&](const std::shared_ptr<QVFileProtocol>& file, std::function<void(const std::shared_ptr<QVItem>&)> done) {
                const auto item = c.answers ? std::shared_ptr<QVItem>(film) : QVImdbParser::itemWithFile(file);
                identify = [done, item] { done(item); };
            },
            60s);
        delegate->made.clear();
        delegate->calls.clear();
        delegate->added.clear();
        ASSERT_TRUE(controller->addPlayerWithURL(url));
        ASSERT_TRUE(waitUntil([&] {
            const auto info = delegate->made.isEmpty() ? nullptr : controller->infoWithPlayer(delegate->made.first());
            return info && info->state == QVPlayerStateReadyToPlay;
        }, 20s)) << alerts.join(u'\n').toStdString();
        const auto player = delegate->made.first();
        ASSERT_TRUE(identify); // asked, not answered
        EXPECT_EQ(player->enginesMade, 1);
        EXPECT_FALSE(delegate->calls.contains(QStringLiteral("play")));
        EXPECT_TRUE(delegate->added.isEmpty());

        identify();
        ASSERT_TRUE(waitUntil([&] { return controller->isPlayerPlaying(player); }, 20s)) << alerts.join(u'\n').toStdString();
        const auto info = controller->infoWithPlayer(player);
        EXPECT_EQ(delegate->made.size(), 1);
        EXPECT_EQ(player->enginesMade, 1);
        EXPECT_EQ(player->enginesPlayed, 1);
        EXPECT_EQ(delegate->added, QList<std::shared_ptr<QVPlayer>>{player});
        EXPECT_EQ(info->item == film, c.answers);
        EXPECT_EQ(delegate->title, c.answers ? film->title() : name);
        EXPECT_NEAR(info->lastDBSavedTime, c.answers ? 1.0 : 0.0, 0.05); // where it started
        if (c.answers) {
            // Played to its end as the film: marked played.
            identified = film;
            ASSERT_TRUE(waitUntil([&] { return info->state == QVPlayerStatePaused && info->isAtEnd(); }, 20s));
            EXPECT_TRUE(isPlayed());
        }
        EXPECT_TRUE(alerts.isEmpty()) << alerts.join(u'\n').toStdString();
        player->close();
    }
    QVFileServices::setItemWithFileFunction(previous);
}

TEST_F(EndToEndTest, ANonMediaFileGivesOneAlertAndClosesThePlayer) {
    ASSERT_TRUE(controller->addPlayerWithURL(QUrl::fromLocalFile(qvtest::path(QV_PLAYBACK_FIXTURES "/junk.mp4"))));
    ASSERT_TRUE(waitUntil([&] { return !alerts.isEmpty(); }, std::chrono::milliseconds(20000)));
    ASSERT_TRUE(waitUntil([&] { return !delegate->made.isEmpty() && delegate->made.first()->closeCount == 1; }));
    spinEventLoop(std::chrono::milliseconds(100));
    EXPECT_EQ(alerts.size(), 1);
    EXPECT_TRUE(alerts.first().startsWith(QStringLiteral("Error opening "))) << alerts.first().toStdString();
    EXPECT_TRUE(controller->players().isEmpty());
}

// Both engines played to the end of a real 3 s file: the record reaches its end, the
// window hears once that playback finished, and the film is marked played.
TEST_F(EndToEndTest, EachEngineReachesTheEndOfAMediaAndMarksItPlayed) {
    for (const auto engine : {HeadlessPlayer::Engine::VLC, HeadlessPlayer::Engine::GStreamer}) {
        const char* name = engine == HeadlessPlayer::Engine::VLC ? "libvlc" : "GStreamer";
        delegate->engine = engine;
        delegate->calls.clear();
        const QString copy = folder.filePath(QString::fromUtf8(name) + QStringLiteral(".mkv"));
        ASSERT_TRUE(QFile::copy(qvtest::path(QV_PLAYBACK_FIXTURES "/tracks.mkv"), copy));
        const auto player = openAndPlay(QUrl::fromLocalFile(copy));
        ASSERT_TRUE(player) << name;
        const auto info = controller->infoWithPlayer(player);
        ASSERT_TRUE(waitUntil([&] { return info->state == QVPlayerStatePaused; }, 20s)) << name;
        spinEventLoop(200ms);
        EXPECT_NEAR(info->duration, 3, 0.2) << name;
        EXPECT_NEAR(info->currentTime, info->duration, 0.05) << name; // the probe's length is whole seconds
        EXPECT_TRUE(info->isAtEnd()) << name;
        EXPECT_EQ(delegate->calls.count(QStringLiteral("didFinishPlaying")), 1) << name;
        EXPECT_TRUE(isPlayed()) << name;
        EXPECT_TRUE(alerts.isEmpty()) << name << alerts.join(u'\n').toStdString();
        player->close();
    }
}

// A film played to its end while the program's main thread is held (a machine too busy to
// run it): what each engine told meanwhile waits in line behind the end, and the end is
// still the film's own, never a file cut short.
TEST_F(EndToEndTest, AFilmPlayedToItsEndWhileTheMainThreadIsHeldIsNotToldIncomplete) {
    for (const auto engine : {HeadlessPlayer::Engine::GStreamer, HeadlessPlayer::Engine::VLC}) {
        const char* name = engine == HeadlessPlayer::Engine::VLC ? "libvlc" : "GStreamer";
        delegate->engine = engine;
        delegate->calls.clear();
        alerts.clear();
        const QString copy = folder.filePath(QString::fromUtf8(name) + QStringLiteral(" held.mkv"));
        ASSERT_TRUE(QFile::copy(qvtest::path(QV_PLAYBACK_FIXTURES "/languages.mkv"), copy)); // 4 s
        const auto player = openAndPlay(QUrl::fromLocalFile(copy));
        ASSERT_TRUE(player) << name;
        const auto info = controller->infoWithPlayer(player);
        std::this_thread::sleep_for(5500ms); // the film plays on its engine's threads meanwhile
        ASSERT_TRUE(waitUntil([&] { return info->state == QVPlayerStatePaused; }, 20s)) << name;
        spinEventLoop(200ms);
        EXPECT_TRUE(alerts.isEmpty()) << name << ": " << alerts.join(u'\n').toStdString();
        EXPECT_TRUE(info->isAtEnd()) << name << ": paused at " << info->currentTime << " s of "
                                     << info->duration;
        EXPECT_EQ(delegate->calls.count(QStringLiteral("didFinishPlaying")), 1) << name;
        player->close();
    }
}

// The GStreamer engine on a film whose data runs out long before its length: the time
// never passes what was played, the user is told the file is incomplete, and the saved
// position stays; nothing is marked played. Once for a copy cut before it opens, once
// for a file cut while it plays.
TEST_F(EndToEndTest, AFilmCutShortKeepsItsPositionInTheGStreamerEngine) {
    delegate->engine = HeadlessPlayer::Engine::GStreamer;
    const QString film = qvtest::makeSixtySecondFilm(folder.filePath(QStringLiteral("film.mp4")));
    for (const bool whilePlaying : {false, true}) {
        const char* name = whilePlaying ? "cut while playing" : "cut before";
        const QString path = folder.filePath(whilePlaying ? QStringLiteral("playing.mp4") : QStringLiteral("cut.mp4"));
        QFile::remove(path);
        ASSERT_TRUE(QFile::copy(film, path));
        if (!whilePlaying) {
            ASSERT_TRUE(QFile::resize(path, 200 * 1024));
        }
        alerts.clear();
        delegate->calls.clear();
        const auto player = openAndPlay(QUrl::fromLocalFile(path));
        ASSERT_TRUE(player) << name;
        const auto info = controller->infoWithPlayer(player);
        EXPECT_NEAR(info->duration, 60, 0.5) << name;
        if (whilePlaying) {
            ASSERT_TRUE(waitUntil([&] { return info->currentTime >= 0.5; }, 20s)) << name;
            ASSERT_TRUE(QFile::resize(path, 400 * 1024));
        }
        ASSERT_TRUE(waitUntil([&] { return !alerts.isEmpty(); }, 30s)) << name;
        spinEventLoop(200ms);
        EXPECT_LT(info->currentTime, 10) << name;
        EXPECT_GT(info->currentTime, 0.5) << name;
        EXPECT_EQ(alerts.size(), 1) << name;
        EXPECT_TRUE(alerts.first().startsWith(QStringLiteral("Error playing ") + path + QStringLiteral(": ")))
            << name << alerts.first().toStdString();
        if (!whilePlaying) {
            EXPECT_TRUE(alerts.first().endsWith(QStringLiteral("The file ended before its end: it may be incomplete.")))
                << alerts.first().toStdString();
        }
        EXPECT_EQ(delegate->calls.count(QStringLiteral("didFinishPlaying")), 0) << name;
        EXPECT_FALSE(isPlayed()) << name;
        const double played = info->currentTime;
        player->close();
        // Leaving saves where it stopped, not the end and not nothing.
        EXPECT_NEAR(savedSeconds(60), played, 1.0) << name;
    }
}

// A jump past the data of a film cut short, playing and paused: the engine never shows
// that place, so the time stays with what was played and that is the position kept, not
// the place sought, from which the next opening would start past the end. For each engine.
TEST_F(EndToEndTest, AJumpPastTheDataOfAFilmCutShortKeepsThePositionPlayed) {
    const QString film = qvtest::makeSixtySecondFilm(folder.filePath(QStringLiteral("film.mkv")));
    for (const auto engine : {HeadlessPlayer::Engine::GStreamer, HeadlessPlayer::Engine::VLC}) {
        for (const bool paused : {false, true}) {
            const std::string name = std::string(engine == HeadlessPlayer::Engine::VLC ? "libvlc" : "GStreamer") +
                                     (paused ? ", paused" : ", playing");
            delegate->engine = engine;
            const QString path = folder.filePath(QString::fromStdString(name) + QStringLiteral(".mkv"));
            ASSERT_TRUE(QFile::copy(film, path));
            ASSERT_TRUE(QFile::resize(path, 600 * 1024)); // about six seconds of sixty
            alerts.clear();
            const auto player = openAndPlay(QUrl::fromLocalFile(path));
            ASSERT_TRUE(player) << name;
            const auto info = controller->infoWithPlayer(player);
            ASSERT_TRUE(waitUntil([&] { return info->currentTime >= 0.5; }, 20s)) << name;
            if (paused) {
                controller->playerDidTogglePlaybackState(player);
                ASSERT_TRUE(waitUntil([&] { return info->state == QVPlayerStatePaused; }, 10s)) << name;
            }
            const double played = info->currentTime;
            controller->playerDidJumpBySeconds(player, 30);
            // The jump is done, and the engine has said what it has to say of it.
            ASSERT_TRUE(waitUntil([&] { return player->cornerTexts.contains(QStringLiteral("+30s")); }, 20s)) << name;
            ASSERT_TRUE(waitUntil([&] { return !alerts.isEmpty() || info->state == QVPlayerStatePaused; }, 30s)) << name;
            spinEventLoop(500ms);
            if (!paused) {
                // The data ran out as it played on: Play goes on from where the data was (a
                // time is told from there), not from the place sought past it.
                ASSERT_FALSE(alerts.isEmpty()) << name;
                const qsizetype told = alerts.size();
                const qsizetype callsBefore = delegate->calls.size();
                controller->playerDidTogglePlaybackState(player);
                ASSERT_TRUE(waitUntil([&] { return alerts.size() > told; }, 30s)) << name;
                EXPECT_TRUE(delegate->calls.mid(callsBefore).contains(QStringLiteral("leftTime")))
                    << name << ": Play went on from past the data";
            }
            const double time = info->currentTime;
            EXPECT_LT(time, 7) << name << ": a time past the data (from " << played << " s)";
            player->close();
            EXPECT_NEAR(savedSeconds(60), time, 1.0) << name << ": the position saved is not the time played";
        }
    }
}

// A jump while paused in a whole film: the engine tells the place it shows, the time
// label follows, that place is the position kept at close, and the next opening starts
// there. For each engine.
TEST_F(EndToEndTest, AJumpWhilePausedIsThePlaceShownAndThePositionKept) {
    const QString film = qvtest::makeSixtySecondFilm(folder.filePath(QStringLiteral("whole.mkv")));
    for (const auto engine : {HeadlessPlayer::Engine::GStreamer, HeadlessPlayer::Engine::VLC}) {
        const std::string name = engine == HeadlessPlayer::Engine::VLC ? "libvlc" : "GStreamer";
        delegate->engine = engine;
        const QString path = folder.filePath(QString::fromStdString(name) + QStringLiteral(" whole.mkv"));
        ASSERT_TRUE(QFile::copy(film, path));
        alerts.clear();
        const auto player = openAndPlay(QUrl::fromLocalFile(path));
        ASSERT_TRUE(player) << name;
        const auto info = controller->infoWithPlayer(player);
        ASSERT_TRUE(waitUntil([&] { return info->currentTime >= 0.5; }, 20s)) << name;
        controller->playerDidTogglePlaybackState(player);
        ASSERT_TRUE(waitUntil([&] { return info->state == QVPlayerStatePaused; }, 10s)) << name;
        const double played = info->currentTime;
        controller->playerDidJumpBySeconds(player, 30);
        ASSERT_TRUE(waitUntil([&] { return player->cornerTexts.contains(QStringLiteral("+30s")); }, 20s)) << name;
        EXPECT_TRUE(waitUntil([&] { return info->currentTime >= played + 29; }, 10s))
            << name << ": the time stayed at " << info->currentTime << " s after a jump from " << played << " s";
        EXPECT_EQ(info->state, QVPlayerStatePaused) << name;
        const double shown = info->currentTime;
        EXPECT_NEAR(shown, played + 30, 1.0) << name;
        EXPECT_EQ(delegate->leftTime, controller->stringWithTimeInterval(shown)) << name;
        player->close();
        const double saved = savedSeconds(60);
        EXPECT_NEAR(saved, shown, 1.0) << name << ": the position saved is not the place shown";

        const auto again = openAndPlay(QUrl::fromLocalFile(path));
        ASSERT_TRUE(again) << name;
        const auto next = controller->infoWithPlayer(again);
        ASSERT_TRUE(waitUntil([&] { return next->currentTime > 0; }, 10s)) << name;
        EXPECT_NEAR(next->currentTime, shown, 1.5) << name << ": the next opening did not start where it was shown";
        EXPECT_TRUE(alerts.isEmpty()) << name << alerts.join(u'\n').toStdString();
        again->close();
    }
}

// A film whose data runs out a minute before its length, played through: in each
// engine the user is told, the session pauses at the last time played, and Play goes
// on from there (where it runs out again, and says so again); it is never taken for
// the end of the film.
TEST_F(EndToEndTest, AFilmCutShortPlayedThroughIsToldAndPlayGoesOnInEachEngine) {
    const QString film = qvtest::makeSixtySecondFilm(folder.filePath(QStringLiteral("long.mkv")));
    const QString told = QStringLiteral("The file ended before its end: it may be incomplete.");
    for (const auto engine : {HeadlessPlayer::Engine::GStreamer, HeadlessPlayer::Engine::VLC}) {
        const std::string name = engine == HeadlessPlayer::Engine::VLC ? "libvlc" : "GStreamer";
        delegate->engine = engine;
        delegate->calls.clear();
        const QString path = folder.filePath(QString::fromStdString(name) + QStringLiteral(" cut.mkv"));
        ASSERT_TRUE(QFile::copy(film, path));
        ASSERT_TRUE(QFile::resize(path, 600 * 1024)); // about six seconds of sixty
        alerts.clear();
        const auto player = openAndPlay(QUrl::fromLocalFile(path));
        ASSERT_TRUE(player) << name;
        const auto info = controller->infoWithPlayer(player);
        ASSERT_TRUE(waitUntil([&] { return !alerts.isEmpty(); }, 30s)) << name << ": no word at the end of the data";
        EXPECT_TRUE(alerts.first().endsWith(told)) << name << ": " << alerts.first().toStdString();
        ASSERT_TRUE(waitUntil([&] { return info->state == QVPlayerStatePaused; }, 10s)) << name;
        const double ranOut = info->currentTime;
        EXPECT_GT(ranOut, 4) << name;
        EXPECT_LT(ranOut, 7) << name;

        // Play goes on from the last place played (the engine tells a time from there),
        // and runs out there again.
        const qsizetype callsBefore = delegate->calls.size();
        controller->playerDidTogglePlaybackState(player);
        ASSERT_TRUE(waitUntil([&] { return alerts.size() >= 2; }, 30s)) << name << ": Play did not go on";
        EXPECT_TRUE(delegate->calls.mid(callsBefore).contains(QStringLiteral("leftTime")))
            << name << ": told again without playing on";
        EXPECT_TRUE(alerts.last().endsWith(told)) << name << ": " << alerts.last().toStdString();
        ASSERT_TRUE(waitUntil([&] { return info->state == QVPlayerStatePaused; }, 10s)) << name;
        // Between the place played on from and the first end: the last time the engine
        // told before the data ran out, which on a loaded machine can lag the picture.
        EXPECT_GE(info->currentTime, QVPlaybackFailures::placeToGoOnFrom(ranOut) - 0.5) << name;
        EXPECT_LE(info->currentTime, ranOut + 1.0) << name;
        EXPECT_EQ(delegate->calls.count(QStringLiteral("didFinishPlaying")), 0) << name;
        EXPECT_FALSE(isPlayed()) << name;
        const double played = info->currentTime;
        player->close();
        EXPECT_NEAR(savedSeconds(60), played, 1.0) << name;
    }
}

// A file whose name is not UTF-8 ("Café" in Latin-1) plays in each engine from the file URL
// of its bytes, and opens again at its saved position, kept under a key of its own: a name
// that shows alike (another byte where the é was) has none.
TEST_F(EndToEndTest, ANameThatIsNotUtf8PlaysInEachEngineAndResumes) {
    // The library's file item, whose key the database takes from the file.
    controller = nullptr;
    QVPlayersController::Collaborators c;
    c.database = database;
    c.identifyFile = [this](const std::shared_ptr<QVFileProtocol>& file, std::function<void(const std::shared_ptr<QVItem>&)> done) {
        identified = std::make_shared<QVFileItem>(file);
        done(identified);
    };
    c.alertSink = [this](const std::optional<QString>&, const QString& message) { alerts << message; };
    controller = QVPlayersController::controllerWithCollaborators(std::move(c));
    controller->setDelegate(delegate);

    const QByteArray root = QFile::encodeName(folder.path());
    const struct {
        HeadlessPlayer::Engine engine;
        const char* fixture;
        QByteArray name;
    } runs[] = {{HeadlessPlayer::Engine::VLC, "/languages.mkv", "/Caf\xE9.Society.2016.720p.mkv"},
                {HeadlessPlayer::Engine::GStreamer, "/bars.mp4", "/Caf\xE9.Society.2016.720p.mp4"}};
    for (const auto& run : runs) {
        const QByteArray path = root + run.name;
        QFile fixture(qvtest::path(QV_PLAYBACK_FIXTURES) + QString::fromLatin1(run.fixture));
        ASSERT_TRUE(fixture.open(QIODevice::ReadOnly));
        const QByteArray bytes = fixture.readAll();
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, bytes.constData(), size_t(bytes.size())), bytes.size());
        ::close(fd);
        delegate->engine = run.engine;
        alerts.clear();

        const QUrl url = QUrl(platform::FileURL::withPath(path).toString(QUrl::FullyEncoded));
        const auto first = openAndPlay(url);
        ASSERT_TRUE(first) << run.fixture;
        const auto info = controller->infoWithPlayer(first);
        ASSERT_TRUE(waitUntil([&] { return info->currentTime >= 1.5; }, 20s)) << run.fixture;
        first->close();
        const double saved = savedSeconds(info->duration);
        EXPECT_GT(saved, 1.0) << run.fixture;

        // Its twin by the name shown keeps nothing.
        QByteArray twin = path;
        twin.replace('\xE9', '\xE8');
        const auto other = std::make_shared<QVFileItem>(std::make_shared<QVFilesystemFile>(twin, 1));
        EXPECT_EQ(other->title(), identified->title());
        double otherPosition = -1;
        database->savedPositionWithItem(other, [&](const auto&, double position, double, double) { otherPosition = position; });
        ASSERT_TRUE(waitUntil([&] { return otherPosition >= 0; }));
        EXPECT_EQ(otherPosition, 0) << run.fixture;

        const auto second = openAndPlay(url);
        ASSERT_TRUE(second) << run.fixture;
        const auto again = controller->infoWithPlayer(second);
        // It starts at the saved share of the length this opening knows: the engine's own, or
        // the probe's whole seconds when the engine has not told it yet (on a busy machine,
        // 4 s where the first playing ended knowing 4.023).
        const double share = saved / info->duration;
        const double start = again->lastDBSavedTime;
        const bool startsThere = std::ranges::any_of(
            std::array{info->duration, std::floor(info->duration), again->duration, std::floor(again->duration)},
            [&](double length) { return std::fabs(start - share * length) < 1e-3; });
        EXPECT_TRUE(startsThere) << run.fixture << ": started at " << start << ", saved " << saved << " of "
                                 << info->duration << " s, now " << again->duration << " s";
        ASSERT_TRUE(waitUntil([&] { return again->currentTime > 0; }, 10s));
        EXPECT_NEAR(again->currentTime, saved, 1.0) << run.fixture;
        EXPECT_TRUE(alerts.isEmpty()) << run.fixture << alerts.join(u'\n').toStdString();
        second->close();
        ::unlink(path.constData()); // the temporary folder's removal reads names as UTF-8
    }
}
