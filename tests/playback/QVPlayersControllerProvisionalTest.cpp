// The engine the window starts while the file is still being probed: kept when the
// probe agrees, replaced in the same window when it does not, and never heard before
// the probe has answered. Real probes and engines (dummy outputs) on files ffmpeg makes.

#include "ControllerFixture.h"

#include "playback/QVMediaParser.h"
#include "platform/gst/GstDiscovererProbe.h"
#include "subtitles/QVSubtitles.h"
#include "playback/QVVLCPlayer.h"
#include "platform/vlc/VLCMediaPlayer.h"
#include "tests/support/HeadlessPlayer.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/TestPaths.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace qvtest;

using namespace std::chrono_literals;

namespace {

class ProvisionalDelegate : public QVPlayersControllerDelegate {
public:
    QList<std::shared_ptr<HeadlessPlayer>> made;
    QList<std::shared_ptr<QVPlayer>> added;
    QStringList calls;
    std::shared_ptr<QVPlayer> playerInstanceForController(QVPlayersController&) override {
        made << std::make_shared<HeadlessPlayer>(HeadlessPlayer::Engine::Chosen);
        made.last()->setObserver([this](const QString& call, const QString&) { calls << call; });
        return made.last();
    }
    void playersControllerDidAddPlayer(QVPlayersController&, const std::shared_ptr<QVPlayer>& p) override { added << p; }
    void playersControllerDidRemovePlayer(QVPlayersController&, const std::shared_ptr<QVPlayer>&) override {}
    void playersControllerDidFailToLoadContentURLWithItem(QVPlayersController&, const std::shared_ptr<QVItem>&,
                                                          const std::shared_ptr<QVPlayer>&, const platform::Error&) override {}
};

// `arguments` after "ffmpeg -v error -y", the output last.
bool ffmpeg(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y")} + arguments);
    const bool ok = process.waitForFinished(60000) && process.exitCode() == 0;
    EXPECT_TRUE(ok) << process.readAllStandardError().constData();
    return ok;
}

// A controller of `collaborators` whose alerts go to `alerts` and whose windows come
// from `delegate`.
std::shared_ptr<QVPlayersController> controllerFor(QVPlayersController::Collaborators collaborators, QStringList& alerts,
                                                   const std::shared_ptr<ProvisionalDelegate>& delegate) {
    collaborators.alertSink = [&alerts](const std::optional<QString>&, const QString& message) { alerts << message; };
    auto controller = QVPlayersController::controllerWithCollaborators(std::move(collaborators));
    controller->setDelegate(delegate);
    return controller;
}

QString fixture(const char* name) {
    return qvtest::path(QV_PLAYBACK_FIXTURES "/") + QString::fromUtf8(name);
}

// `plain` with the fixture's captions as embedded mov_text subtitles, written to `subtitled`.
bool withMovText(const QString& plain, const QString& subtitled) {
    return ffmpeg({QStringLiteral("-i"), plain, QStringLiteral("-i"), fixture("tracks.srt"), QStringLiteral("-map"),
                   QStringLiteral("0"), QStringLiteral("-map"), QStringLiteral("1"), QStringLiteral("-c"),
                   QStringLiteral("copy"), QStringLiteral("-c:s"), QStringLiteral("mov_text"), subtitled});
}

} // namespace

TEST(ProvisionalEngine, KeptWhenTheProbeAgreesReplacedInTheSameWindowWhenNot) {
    QTemporaryDir folder;
    const QString plain = folder.filePath(QStringLiteral("plain.mp4"));
    const QString subtitled = folder.filePath(QStringLiteral("subtitled.mp4"));
    const QString matroska = folder.filePath(QStringLiteral("plain.mkv"));
    ASSERT_TRUE(QFile::copy(fixture("h264aac.mp4"), plain));
    ASSERT_TRUE(withMovText(plain, subtitled));
    ASSERT_TRUE(ffmpeg({QStringLiteral("-i"), plain, QStringLiteral("-c"), QStringLiteral("copy"), matroska}));

    const struct {
        QString path;
        bool startsInLibvlc;  // what the container points to
        bool playsInLibvlc;   // what the probe decides
    } cases[] = {
        {plain, false, false},     // the probe agrees: the engine started first plays
        {subtitled, false, true},  // embedded subtitles: libvlc takes over
        {matroska, true, false},   // no subtitles after all: the second engine takes over
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        QVDatabase::Options options;
        options.path = folder.filePath(QStringLiteral("qv.db"));
        auto database = std::make_shared<QVDatabase>(options);
        // The probe runs at once, but its answer waits for the test.
        std::function<void()> answer;
        QVPlayersController::Collaborators collaborators;
        collaborators.database = database;
        collaborators.identifyFile = [](const std::shared_ptr<QVFileProtocol>& file,
                                        std::function<void(const std::shared_ptr<QVItem>&)> done) {
            done(std::make_shared<TestItem>(QStringLiteral("film"), QList<QUrl>{file->URL()}));
        };
        collaborators.parseMedia = [&answer](const std::shared_ptr<QVMedia>& media, QVMediaParser::Completion completion) {
            QVMediaParser::forPlayback(30s).parseMedia(media, [&answer, completion](const std::shared_ptr<QVMedia>& m,
                                                                                    const std::optional<platform::Error>& e) {
                answer = [completion, m, e] { completion(m, e); };
            });
        };
        QStringList alerts;
        auto delegate = std::make_shared<ProvisionalDelegate>();
        auto controller = controllerFor(std::move(collaborators), alerts, delegate);

        ASSERT_TRUE(controller->addPlayerWithURL(QUrl::fromLocalFile(c.path)));
        // The window has its engine, ready, before the probe has answered; nothing plays.
        ASSERT_TRUE(waitUntil([&] {
            const auto info = delegate->made.isEmpty() ? nullptr : controller->infoWithPlayer(delegate->made.first());
            return info && info->state == QVPlayerStateReadyToPlay;
        }, 30s)) << alerts.join(u'\n').toStdString();
        const auto player = delegate->made.first();
        EXPECT_EQ(player->engine() != nullptr, c.startsInLibvlc);
        ASSERT_TRUE(waitUntil([&] { return bool(answer); }, 30s));
        EXPECT_FALSE(delegate->calls.contains(QStringLiteral("play")));
        EXPECT_TRUE(delegate->added.isEmpty());

        answer();
        ASSERT_TRUE(waitUntil([&] { return controller->isPlayerPlaying(player); }, 30s)) << alerts.join(u'\n').toStdString();
        EXPECT_EQ(delegate->made.size(), 1);  // one window
        EXPECT_EQ(controller->players(), QList<std::shared_ptr<QVPlayer>>{player});
        EXPECT_EQ(delegate->added.size(), 1);
        EXPECT_EQ(player->engine() != nullptr, c.playsInLibvlc);
        EXPECT_EQ(player->enginesMade, c.startsInLibvlc == c.playsInLibvlc ? 1 : 2);
        EXPECT_EQ(player->enginesPlayed, 1); // only the engine that stays was ever asked to play
        EXPECT_EQ(player->media(), controller->infoWithPlayer(player)->media);
        EXPECT_FALSE(player->media()->tracks().isEmpty());
        EXPECT_TRUE(alerts.isEmpty()) << alerts.join(u'\n').toStdString();
        player->close();
        controller.reset();
        database->drain();
    }
}

// The second engine, started ahead of the probe, answers for it from its own preroll: the
// probe never runs where the preroll can tell, the decisions stay the probe's (embedded
// mov_text subtitles still go to libvlc), and the probe runs where the preroll cannot
// tell (a stream GStreamer cannot decode).
TEST(ProvisionalEngine, ItsPrerollAnswersForTheProbeWhereItCanTell) {
    QTemporaryDir folder;
    const QString plain = folder.filePath(QStringLiteral("plain.mp4"));
    const QString subtitled = folder.filePath(QStringLiteral("subtitled.mp4"));
    ASSERT_TRUE(QFile::copy(fixture("h264aac.mp4"), plain));
    ASSERT_TRUE(withMovText(plain, subtitled));

    const struct {
        QString path;
        bool withoutH264Decoder; // GStreamer's H.264 decoders taken out of the running
        int probesRun;
        bool playsInLibvlc;
        bool embeddedSubtitles; // the file's own subtitles are listed beside the side file
    } cases[] = {
        {plain, false, 0, false, false},    // a side SRT: the second engine plays
        {subtitled, false, 0, true, true},  // embedded subtitles: libvlc plays
        {plain, true, 1, true, false},      // the preroll cannot tell: the probe runs
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString() + (c.withoutH264Decoder ? " without an H.264 decoder" : ""));
        bool openh264 = false;
        if (c.withoutH264Decoder) {
            ASSERT_TRUE(platform::gst::setFeatureRank(QStringLiteral("avdec_h264"), 0));
            openh264 = platform::gst::setFeatureRank(QStringLiteral("openh264dec"), 0);
        }
        QVDatabase::Options options;
        options.path = folder.filePath(QStringLiteral("qv.db"));
        auto database = std::make_shared<QVDatabase>(options);
        int probesRun = 0;
        QVPlayersController::Collaborators collaborators;
        collaborators.database = database;
        collaborators.engineAnswersProbe = true;
        // Long enough for a preroll on a loaded machine: the rows that count no probe must
        // not see the probe run because the engine was slow.
        collaborators.intervals.engineAnswerWait = 60s;
        collaborators.identifyFile = [](const std::shared_ptr<QVFileProtocol>& file,
                                        std::function<void(const std::shared_ptr<QVItem>&)> done) {
            auto item = std::make_shared<TestItem>(QStringLiteral("film"), QList<QUrl>{file->URL()});
            item->subtitleURLs = QList<QUrl>{QUrl::fromLocalFile(fixture("external.srt"))};
            done(item);
        };
        collaborators.parseMedia = [&probesRun](const std::shared_ptr<QVMedia>& media, QVMediaParser::Completion completion) {
            ++probesRun;
            QVMediaParser::forPlayback(30s).parseMedia(media, std::move(completion));
        };
        QStringList alerts;
        auto delegate = std::make_shared<ProvisionalDelegate>();
        auto controller = controllerFor(std::move(collaborators), alerts, delegate);

        ASSERT_TRUE(controller->addPlayerWithURL(QUrl::fromLocalFile(c.path)));
        ASSERT_TRUE(waitUntil([&] { return !delegate->made.isEmpty() && controller->isPlayerPlaying(delegate->made.first()); },
                              30s)) << alerts.join(u'\n').toStdString();
        const auto player = delegate->made.first();
        if (c.withoutH264Decoder) {
            platform::gst::setFeatureRank(QStringLiteral("avdec_h264"), 256); // primary, as registered
            if (openh264)
                platform::gst::setFeatureRank(QStringLiteral("openh264dec"), 64); // marginal, as registered
        }
        EXPECT_EQ(probesRun, c.probesRun);
        EXPECT_EQ(delegate->made.size(), 1); // one window
        EXPECT_EQ(controller->players(), QList<std::shared_ptr<QVPlayer>>{player});
        EXPECT_EQ(player->engine() != nullptr, c.playsInLibvlc);
        EXPECT_EQ(player->enginesMade, c.playsInLibvlc ? 2 : 1);
        EXPECT_EQ(player->enginesPlayed, 1);
        const auto media = player->media();
        ASSERT_EQ(media, controller->infoWithPlayer(player)->media);
        EXPECT_FALSE(media->tracks().isEmpty());
        EXPECT_GT(media->duration(), 0);
        const auto subtitles = media->subtitles();
        EXPECT_EQ(subtitles.size(), c.embeddedSubtitles ? 3 : 2); // "Disabled" first
        EXPECT_EQ(std::any_of(subtitles.begin(), subtitles.end(), [](const auto& s) { return s->areEmbedded(); }),
                  c.embeddedSubtitles);
        EXPECT_NE(media->activeSubtitles(), nullptr);
        EXPECT_TRUE(alerts.isEmpty()) << alerts.join(u'\n').toStdString();
        player->close();
        controller.reset();
        database->drain();
    }
}

namespace {

// What a probe past its bound answers: that of a film whose server holds its answer.
std::optional<platform::Error> expiryOfAProbe() {
    ScriptedHttpServer server;
    ScriptedHttpServer::Response held;
    held.delay = 60s;
    server.setDefaultResponse(held);
    std::optional<std::optional<platform::Error>> expired;
    auto remote = std::make_shared<QVMedia>();
    remote->setContentURL(server.url(QStringLiteral("/film.mkv")));
    QVMediaParser::forPlayback(300ms).parseMedia(remote, [&](const std::shared_ptr<QVMedia>&,
                                                            const std::optional<platform::Error>& e) { expired = e; });
    EXPECT_TRUE(waitUntil([&] { return expired.has_value(); }, 30s));
    const auto error = expired.value_or(std::nullopt);
    EXPECT_TRUE(error && QVMediaParser::isExpiry(*error));
    return error;
}

// A film in both containers and a file that is no film, in a folder of their own.
struct Films {
    QTemporaryDir folder;
    QString mp4 = folder.filePath(QStringLiteral("film.mp4"));
    QString matroska = folder.filePath(QStringLiteral("film.mkv"));
    QString junk = folder.filePath(QStringLiteral("junk.mp4"));
    bool made = QFile::copy(fixture("h264aac.mp4"), mp4) &&
                ffmpeg({QStringLiteral("-i"), mp4, QStringLiteral("-c"), QStringLiteral("copy"), matroska}) &&
                QFile::copy(fixture("junk.mp4"), junk);
};

// What a probe past its bound answers (the very error a real one gives), and the films
// opened after it.
class ProbePastItsBound : public ::testing::Test {
protected:
    void SetUp() override {
        expired = expiryOfAProbe();
        ASSERT_TRUE(expired);
        ASSERT_TRUE(films.made);
    }
    // A controller's collaborators over a new database (in `database`) in the films' folder;
    // each file is identified as the item "film".
    QVPlayersController::Collaborators collaboratorsOver(std::shared_ptr<QVDatabase>& database) const {
        QVDatabase::Options options;
        options.path = folder.filePath(QStringLiteral("qv.db"));
        database = std::make_shared<QVDatabase>(options);
        QVPlayersController::Collaborators collaborators;
        collaborators.database = database;
        collaborators.identifyFile = [](const std::shared_ptr<QVFileProtocol>& file,
                                        std::function<void(const std::shared_ptr<QVItem>&)> done) {
            done(std::make_shared<TestItem>(QStringLiteral("film"), QList<QUrl>{file->URL()}));
        };
        return collaborators;
    }

    std::optional<platform::Error> expired;
    const Films films;
    const QDir folder{films.folder.path()};
    const QString &mp4 = films.mp4, &matroska = films.matroska, &junk = films.junk;
};

} // namespace

// On a slow machine the probe's bound can pass while the engine started ahead has opened
// the film already: that expiry is no verdict on the film, which plays in that engine. A
// probe past its bound that nothing else answers (the engine failed as well) still ends
// in the alert.
TEST_F(ProbePastItsBound, LeavesAFilmTheEngineStartedAheadOpenedToPlay) {
    const struct {
        QString path;
        bool startsInLibvlc;
        bool plays; // else the alert
    } cases[] = {
        {matroska, true, true},
        {mp4, false, true},
        {junk, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        std::shared_ptr<QVDatabase> database;
        QVMediaParser::Completion completion;
        QVPlayersController::Collaborators collaborators = collaboratorsOver(database);
        // The probe is held until the engine has opened the film (or failed), then expires.
        collaborators.parseMedia = [&completion](const std::shared_ptr<QVMedia>&, QVMediaParser::Completion done) {
            completion = std::move(done);
        };
        QStringList alerts;
        auto delegate = std::make_shared<ProvisionalDelegate>();
        auto controller = controllerFor(std::move(collaborators), alerts, delegate);

        ASSERT_TRUE(controller->addPlayerWithURL(QUrl::fromLocalFile(c.path)));
        ASSERT_TRUE(waitUntil([&] { return !delegate->made.isEmpty() && delegate->made.first()->renderer(); }, 30s));
        const auto player = delegate->made.first();
        ASSERT_EQ(player->engine() != nullptr, c.startsInLibvlc);
        // libvlc has told the film's length; the second engine its duration (or failed).
        bool lengthTold = false;
        if (player->engine())
            player->engine()->setEventObserver([&](const platform::vlc::PlayerEvent& event) {
                lengthTold |= event.type == platform::vlc::PlayerEvent::LengthChanged && event.value > 0;
            });
        ASSERT_TRUE(waitUntil([&] {
            const auto info = controller->infoWithPlayer(player);
            return lengthTold || (info && (info->duration > 0 || info->provisionalEngineFailed));
        }, 30s));
        ASSERT_TRUE(waitUntil([&] { return bool(completion); }, 30s));
        EXPECT_FALSE(delegate->calls.contains(QStringLiteral("play")));

        completion(nullptr, expired);
        if (c.plays) {
            EXPECT_TRUE(waitUntil([&] { return controller->isPlayerPlaying(player); }, 30s)) << alerts.join(u'\n').toStdString();
            EXPECT_TRUE(alerts.isEmpty()) << alerts.join(u'\n').toStdString();
            EXPECT_EQ(player->closeCount, 0);
            EXPECT_EQ(player->enginesMade, 1);
        } else {
            EXPECT_TRUE(waitUntil([&] { return !alerts.isEmpty(); }, 30s));
            EXPECT_TRUE(alerts.value(0).endsWith(QStringLiteral("This media can't be played."))) << alerts.join(u'\n').toStdString();
        }
        if (player->engine())
            player->engine()->setEventObserver(nullptr);
        player->close();
        controller.reset();
        database->drain();
    }
}

// A probe can also run past its bound before any engine has opened the film (a busy
// machine, a disk waking up): the first engine's own opening then decides, whether it was
// started ahead of the probe (a file being identified) or not (an item opened as itself).
// A film plays in it; a file it cannot open ends in the alert once it has failed, and one
// whose opening never answers (a FIFO nobody writes) once the engine's wait has passed.
TEST_F(ProbePastItsBound, BeforeAnyEngineOpenedTheFilmLeavesItToTheEngine) {
    const QString fifo = folder.filePath(QStringLiteral("silent.mp4"));
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const struct {
        QString path;
        bool asItem; // opened as an item of its own: no engine is started ahead of the probe
        bool plays;  // else the alert
    } cases[] = {
        {matroska, false, true}, {mp4, false, true},    {matroska, true, true}, {mp4, true, true},
        {junk, false, false},    {junk, true, false},   {fifo, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString() + (c.asItem ? " as an item" : " identified"));
        std::shared_ptr<QVDatabase> database;
        QVPlayersController::Collaborators collaborators = collaboratorsOver(database);
        const bool silent = c.path == fifo;
        if (silent)
            collaborators.intervals.engineOpenWait = 300ms;
        int probes = 0;
        collaborators.parseMedia = [&probes, expired = expired](const std::shared_ptr<QVMedia>&, QVMediaParser::Completion done) {
            ++probes;
            platform::DispatchQueue::main()->async([done, expired] { done(nullptr, expired); });
        };
        QStringList alerts;
        auto delegate = std::make_shared<ProvisionalDelegate>();
        auto controller = controllerFor(std::move(collaborators), alerts, delegate);

        const QUrl url = QUrl::fromLocalFile(c.path);
        if (c.asItem)
            controller->addPlayerWithItem(std::make_shared<TestItem>(QStringLiteral("film"), QList<QUrl>{url}));
        else
            ASSERT_TRUE(controller->addPlayerWithURL(url));
        ASSERT_TRUE(waitUntil([&] { return !delegate->made.isEmpty(); }, 30s));
        const auto player = delegate->made.first();
        if (c.plays) {
            EXPECT_TRUE(waitUntil([&] { return controller->isPlayerPlaying(player); }, 30s))
                << "the probe's silence was taken for a verdict: " << alerts.join(u'\n').toStdString();
            EXPECT_TRUE(alerts.isEmpty()) << alerts.join(u'\n').toStdString();
            EXPECT_EQ(player->closeCount, 0);
            const auto info = controller->infoWithPlayer(player);
            ASSERT_TRUE(info && info->media);
            EXPECT_TRUE(waitUntil([&] { return info->duration > 1.5; }, 30s)) << "the engine's length: " << info->duration;
        } else {
            EXPECT_TRUE(waitUntil([&] { return !alerts.isEmpty(); }, 30s));
            EXPECT_TRUE(alerts.value(0).endsWith(QStringLiteral("This media can't be played.")))
                << alerts.join(u'\n').toStdString();
            EXPECT_EQ(alerts.size(), 1) << alerts.join(u'\n').toStdString();
        }
        EXPECT_EQ(probes, 1);
        if (silent) {
            // A writer lets the engine's opening return, so that its pipeline can end.
            const int writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
            EXPECT_GE(writer, 0);
            if (writer >= 0)
                ::close(writer);
        }
        player->close();
        controller.reset();
        database->drain();
    }
}
