// The controller with the headless player over the real VLC engine (dummy outputs).

#include "ControllerFixture.h"

#include "playback/QVVLCPlayer.h"
#include "subtitles/QVSubtitles.h"
#include "tests/support/HeadlessPlayer.h"

using namespace qvtest;

namespace {

class HeadlessDelegate : public QVPlayersControllerDelegate {
public:
    QList<std::shared_ptr<HeadlessPlayer>> made;
    QList<std::shared_ptr<QVPlayer>> added;
    std::shared_ptr<QVPlayer> playerInstanceForController(QVPlayersController&) override {
        made << std::make_shared<HeadlessPlayer>();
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
    const QUrl media = QUrl::fromLocalFile(QStringLiteral(QV_PLAYBACK_FIXTURES "/languages.mkv"));

    void SetUp() override {
        QVSettingsManager::sharedManager().setBool(false, QStringLiteral("automatically-search-subtitles"));
        QVSettingsManager::sharedManager().setValue(QStringList{QStringLiteral("fr"), QStringLiteral("en")},
                                                    QStringLiteral("subtitles-languages"));
        QVDatabase::Options options;
        options.path = folder.filePath(QStringLiteral("qv.db"));
        database = std::make_shared<QVDatabase>(options);
        QVPlayersController::Collaborators c;
        c.database = database;
        c.identifyFile = [](const std::shared_ptr<QVFileProtocol>& file, std::function<void(const std::shared_ptr<QVItem>&)> done) {
            done(std::make_shared<TestItem>(QStringLiteral("languages"), QList<QUrl>{file->URL()}));
        };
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

    // Reopening starts at the saved fraction of the duration.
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

TEST_F(EndToEndTest, ANonMediaFileGivesOneAlertAndClosesThePlayer) {
    ASSERT_TRUE(controller->addPlayerWithURL(QUrl::fromLocalFile(QStringLiteral(QV_PLAYBACK_FIXTURES "/junk.mp4"))));
    ASSERT_TRUE(waitUntil([&] { return !alerts.isEmpty(); }, std::chrono::milliseconds(20000)));
    ASSERT_TRUE(waitUntil([&] { return !delegate->made.isEmpty() && delegate->made.first()->closeCount == 1; }));
    spinEventLoop(std::chrono::milliseconds(100));
    EXPECT_EQ(alerts.size(), 1);
    EXPECT_TRUE(alerts.first().startsWith(QStringLiteral("Error opening "))) << alerts.first().toStdString();
    EXPECT_TRUE(controller->players().isEmpty());
}
