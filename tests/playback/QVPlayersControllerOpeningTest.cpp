// Opening media: URL kinds, items and series, the chooser, alerts, torrents, subtitles
// gathering and track ordering.

#include "ControllerFixture.h"

#include "libraries/QVAsyncFile.h"
#include "subtitles/QVSubtitles.h"

#include <QFile>

using namespace qvtest;

namespace {

class FakeTorrent : public QVAsyncFile {
public:
    explicit FakeTorrent(QUrl url) : m_url(std::move(url)) {}
    QUrl fileURL() const override { return m_url; }
    void fileWithPlayer(const std::shared_ptr<QVPlayer>& player, const FileCompletion& completion) override {
        players << player;
        pending = completion;
    }
    void cancel() override { ++cancels; }
    QUrl m_url;
    QList<std::shared_ptr<QVPlayer>> players;
    FileCompletion pending;
    int cancels = 0;
};

QString wrap(const QString& url, int levels) {
    QString out = url;
    for (int i = 0; i < levels; ++i)
        out = QStringLiteral("quenvo://play?url=") + QString::fromLatin1(QUrl::toPercentEncoding(out));
    return out;
}

} // namespace

TEST_F(ControllerTest, QuenvoURLsAreUnwrappedToTheirKind) {
    QList<QUrl> torrents;
    controller->setTorrentOperations({[](const QUrl& url) { return url.scheme() == QLatin1StringView("magnet"); },
                                      [&](const QUrl& url) {
                                          torrents << url;
                                          return std::make_shared<FakeTorrent>(url);
                                      }});
    const QString magnet = QStringLiteral("magnet:?xt=urn:btih:0123456789abcdef&dn=A%20Film");
    struct Row {
        QString url;
        bool taken;
        int torrents;
    } rows[] = {
        {wrap(magnet, 1), true, 1},
        {QStringLiteral("QUENVO://PLAY?URL=") + QString::fromLatin1(QUrl::toPercentEncoding(magnet)), true, 1},
        {QStringLiteral("quenvo://other?url=") + QString::fromLatin1(QUrl::toPercentEncoding(magnet)), false, 0},
        {QStringLiteral("quenvo://play?name=x"), false, 0},
        {QStringLiteral("quenvo://play?url=&url=") + QString::fromLatin1(QUrl::toPercentEncoding(magnet)), true, 1},
        {wrap(magnet, QVPlayersController::MaximumURLNesting), true, 1},
        {wrap(magnet, QVPlayersController::MaximumURLNesting + 1), false, 0},
    };
    for (const auto& row : rows) {
        torrents.clear();
        EXPECT_EQ(controller->addPlayerWithURL(QUrl(row.url)), row.taken) << row.url.toStdString();
        EXPECT_EQ(torrents.size(), row.torrents) << row.url.toStdString();
        if (row.torrents) {
            EXPECT_EQ(torrents.first().toString(), QUrl(magnet).toString());
        }
    }
}

TEST_F(ControllerTest, AMegabyteOfNestedLinksIsRefusedWithoutRecursingDeep) {
    QString url = QStringLiteral("quenvo://play?url=");
    const QString nested = url.repeated(50'000) + QStringLiteral("x");
    EXPECT_FALSE(controller->addPlayerWithURL(QUrl(nested)));
    EXPECT_TRUE(delegate->made.isEmpty());
}

TEST_F(ControllerTest, WithoutTorrentSupportAMagnetIsOpenedAsARemoteURL) {
    EXPECT_TRUE(controller->addPlayerWithURL(QUrl(QStringLiteral("magnet:?xt=urn:btih:00"))));
    ASSERT_TRUE(waitUntil([&] { return !identified.isEmpty(); }));
}

TEST_F(ControllerTest, AFileURLIsIdentifiedAndPlayed) {
    const QString path = folder.filePath(QStringLiteral("film.mkv"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
    file.close();
    EXPECT_TRUE(controller->addPlayerWithURL(QUrl::fromLocalFile(path)));
    ASSERT_TRUE(waitUntil([&] { return !delegate->added.isEmpty(); }));
    EXPECT_EQ(player()->media()->contentURL(), QUrl::fromLocalFile(path));
    EXPECT_TRUE(controller->players().contains(player()));
}

// A network that drops packets holds an identification for its requests' whole time-outs:
// the file then plays as a plain file after a bounded wait, and the late answer is ignored.
// An answer in time opens the player once, the wait's end doing nothing.
TEST_F(ControllerTest, AFileNotIdentifiedInTimePlaysAsAFileAndOpensOnce) {
    const QString path = plainLocalFile(QStringLiteral("film.mkv"));
    ASSERT_FALSE(path.isEmpty());

    for (const bool answersInTime : {false, true}) {
        SCOPED_TRACE(answersInTime ? "answers in time" : "answers late");
        std::function<void(const std::shared_ptr<QVItem>&)> held;
        QVPlayersController::Collaborators c;
        c.identifyFile = [&](const std::shared_ptr<QVFileProtocol>&, std::function<void(const std::shared_ptr<QVItem>&)> done) {
            held = std::move(done);
        };
        c.intervals.identifyWait = std::chrono::milliseconds(50);
        delegate = std::make_shared<RecordingControllerDelegate>();
        makeController(std::move(c));

        ASSERT_TRUE(controller->addPlayerWithURL(QUrl::fromLocalFile(path)));
        ASSERT_TRUE(held);
        if (answersInTime)
            held(std::make_shared<TestItem>(QStringLiteral("identified"), QList<QUrl>{QUrl::fromLocalFile(path)}));
        ASSERT_TRUE(waitUntil([&] { return !delegate->added.isEmpty(); }));
        EXPECT_EQ(info()->item->title(), answersInTime ? QStringLiteral("identified") : QStringLiteral("plain"));
        EXPECT_EQ(player()->media()->contentURL(), QUrl::fromLocalFile(path));
        if (!answersInTime)
            held(std::make_shared<TestItem>(QStringLiteral("late"), QList<QUrl>{QUrl::fromLocalFile(path)}));
        spinEventLoop(std::chrono::milliseconds(150));
        EXPECT_EQ(delegate->made.size(), 1);
        EXPECT_EQ(info()->item->title(), answersInTime ? QStringLiteral("identified") : QStringLiteral("plain"));
        controller.reset();
    }
}

TEST_F(ControllerTest, ASeriesWithAnEmptyFirstSeasonPlaysTheNextSeasonsFirstEpisode) {
    auto series = std::make_shared<TestSeries>();
    auto e1 = std::make_shared<TestItem>(QStringLiteral("S2E1"), QList<QUrl>{QUrl(QStringLiteral("http://127.0.0.1:1/s2e1.mkv"))});
    auto e2 = std::make_shared<TestItem>(QStringLiteral("S2E2"), QList<QUrl>{QUrl(QStringLiteral("http://127.0.0.1:1/s2e2.mkv"))});
    series->sections = {{}, {e1, e2}};
    openPlaying(series);
    EXPECT_EQ(info()->item, e1);
    EXPECT_EQ(player()->title, QStringLiteral("S2E1"));
    ASSERT_FALSE(info()->parentItems.isEmpty());
}

TEST_F(ControllerTest, AnEpisodeQueuesTheLaterEpisodesOfItsSeries) {
    auto series = std::make_shared<TestSeries>();
    QList<std::shared_ptr<QVItem>> episodes;
    for (int i = 1; i <= 6; ++i) {
        auto e = std::make_shared<TestItem>(QStringLiteral("E%1").arg(i),
                                            QList<QUrl>{QUrl(QStringLiteral("http://127.0.0.1:1/e%1.mkv").arg(i))});
        e->parent = series;
        episodes << e;
    }
    series->sections = {episodes};
    openPlaying(episodes.at(2));
    EXPECT_EQ(info()->queue, episodes.mid(3));
    openPlaying(episodes.at(5));
    EXPECT_TRUE(controller->infoWithPlayer(delegate->made.last())->queue.isEmpty());
}

TEST_F(ControllerTest, TwoContentURLsShowTheChooserAndCancellingRemovesThePlayer) {
    auto item = std::make_shared<TestItem>(QStringLiteral("Two"), QList<QUrl>{QUrl(QStringLiteral("http://127.0.0.1:1/a.mkv")),
                                                                             QUrl(QStringLiteral("http://127.0.0.1:1/b.mkv"))});
    controller->addPlayerWithItem(item);
    ASSERT_TRUE(waitUntil([&] { return !delegate->removed.isEmpty(); }));
    EXPECT_EQ(player()->chooserItems.size(), 2);
    EXPECT_EQ(player()->closeCount, 1);
    EXPECT_EQ(info(), nullptr);

    delegate->configure = [](RecordingPlayer& p) { p.chooser = [](const QVariantList& items) { return items.at(1); }; };
    openPlaying(item);
    EXPECT_EQ(delegate->made.last()->media()->contentURL(), QUrl(QStringLiteral("http://127.0.0.1:1/b.mkv")));
}

TEST_F(ControllerTest, FailuresReachTheAlertSink) {
    auto none = std::make_shared<TestSeries>();
    controller->addPlayerWithItem(none);
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts.first(), QStringLiteral("Could not find playable media | Series does not contain any playable media."));

    auto empty = std::make_shared<TestItem>(QStringLiteral("Nothing"), QList<QUrl>{});
    controller->addPlayerWithItem(empty);
    ASSERT_TRUE(waitUntil([&] { return alerts.size() == 2; }));
    EXPECT_TRUE(alerts.last().startsWith(QStringLiteral("Error opening video: "))) << alerts.last().toStdString();
    EXPECT_EQ(player(0)->closeCount, 1);

    // The player is closed before its alert shows: an alert hanging from it would go with it.
    QList<int> closesAtAlert;
    controller->setAlertSink([&](const std::optional<QString>&, const QString& message) {
        alerts << message;
        closesAtAlert << delegate->made.last()->closeCount;
    });
    probeError = ErrorQV::qvErrorWithCode(QVErrorCodeUnplayableMedia);
    auto bad = std::make_shared<TestItem>(QStringLiteral("Bad"), QList<QUrl>{QUrl(QStringLiteral("file:///nowhere/bad.mkv"))});
    controller->addPlayerWithItem(bad);
    ASSERT_TRUE(waitUntil([&] { return alerts.size() == 3; }));
    EXPECT_EQ(alerts.last(), QStringLiteral("Error opening /nowhere/bad.mkv: ") + probeError->localizedDescription());
    EXPECT_EQ(player(1)->closeCount, 1);
    EXPECT_EQ(closesAtAlert, QList<int>{1});
    EXPECT_TRUE(delegate->added.isEmpty());

    // A web address reads as typed, not percent-encoded, and without its password.
    const QUrl address(QString::fromUtf8("http://me:secret@127.0.0.1:1/\u00e9<b>x y.mkv?q=\u00e9"));
    auto web = std::make_shared<TestItem>(QStringLiteral("Web"), QList<QUrl>{address});
    controller->addPlayerWithItem(web);
    ASSERT_TRUE(waitUntil([&] { return alerts.size() == 4; }));
    EXPECT_EQ(alerts.last(), QString::fromUtf8("Error opening http://me@127.0.0.1:1/\u00e9<b>x y.mkv?q=\u00e9: ") +
                                 probeError->localizedDescription());
}

TEST_F(ControllerTest, AnEngineFailureAfterPlaybackStartedKeepsTheWindow) {
    auto item = std::make_shared<TestItem>(QStringLiteral("F"), QList<QUrl>{QUrl(QStringLiteral("http://127.0.0.1:1/f.mkv"))});
    auto p = openPlaying(item);
    controller->playerDidUpdateTime(p, 12);
    controller->playerDidFailWithError(p, std::nullopt);
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_TRUE(alerts.first().startsWith(QStringLiteral("Error playing http://127.0.0.1:1/f.mkv: ")));
    EXPECT_EQ(p->closeCount, 0);
}

TEST_F(ControllerTest, TorrentsResolveInTheirPlayerAndACancelClosesSilently) {
    std::shared_ptr<FakeTorrent> torrent;
    controller->setTorrentOperations({[](const QUrl&) { return true; }, [&](const QUrl& url) {
                                          torrent = std::make_shared<FakeTorrent>(url);
                                          return torrent;
                                      }});
    ASSERT_TRUE(controller->addPlayerWithURL(QUrl(QStringLiteral("magnet:?xt=urn:btih:01"))));
    ASSERT_TRUE(torrent && torrent->pending);
    EXPECT_EQ(torrent->players.first(), player());
    torrent->pending(nullptr, ErrorQV::qvErrorWithCode(QVErrorCodeCancelled));
    ASSERT_TRUE(waitUntil([&] { return player()->closeCount == 1; }));
    EXPECT_TRUE(alerts.isEmpty());
    EXPECT_EQ(torrent->cancels, 0);

    // A second torrent that resolves plays in the same player, which keeps the torrent alive.
    ASSERT_TRUE(controller->addPlayerWithURL(QUrl(QStringLiteral("magnet:?xt=urn:btih:02"))));
    auto second = torrent;
    struct File : QVFileProtocol {
        QString basename() const override { return QStringLiteral("t.mkv"); }
        QUrl URL() const override { return QUrl(QStringLiteral("http://127.0.0.1:1/t.mkv")); }
        qint64 fileType() const override { return 0; }
        qint64 fileSize() const override { return 0; }
    };
    second->pending(std::make_shared<File>(), std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return !delegate->added.isEmpty(); }));
    EXPECT_EQ(delegate->added.first(), player(1));
    EXPECT_EQ(player(1)->media()->contentURL(), QUrl(QStringLiteral("http://127.0.0.1:1/t.mkv")));
    EXPECT_FALSE(controller->infoWithPlayer(player(1))->parentItems.isEmpty());

    // Closing a window that still waits for its torrent cancels the torrent.
    ASSERT_TRUE(controller->addPlayerWithURL(QUrl(QStringLiteral("magnet:?xt=urn:btih:03"))));
    player(2)->close();
    EXPECT_EQ(torrent->cancels, 1);
    torrent->pending(nullptr, platform::Error(QStringLiteral("late"), 1));
    spinEventLoop(std::chrono::milliseconds(20));
    EXPECT_EQ(alerts.size(), 0);
}

// Files given at once start their players in the order given, whichever is identified
// first; each start closes the players before it, and the last one given is left.
TEST_F(ControllerTest, FilesGivenAtOnceStartInTheOrderGivenAndTheLastIsLeft) {
    QList<std::function<void(const std::shared_ptr<QVItem>&)>> identifying;
    QVPlayersController::Collaborators c;
    c.identifyFile = [&](const std::shared_ptr<QVFileProtocol>&, std::function<void(const std::shared_ptr<QVItem>&)> done) {
        identifying << done;
    };
    makeController(std::move(c));
    const QStringList names{QStringLiteral("red"), QStringLiteral("green"), QStringLiteral("blue")};
    for (const QString& name : names)
        ASSERT_TRUE(controller->addPlayerWithURL(QUrl(QStringLiteral("http://127.0.0.1:1/%1.mkv").arg(name))));
    ASSERT_EQ(identifying.size(), 3);
    const auto identify = [&](int i) {
        identifying[i](std::make_shared<TestItem>(names[i], QList<QUrl>{QUrl(QStringLiteral("http://127.0.0.1:1/%1.mkv").arg(names[i]))}));
    };
    identify(2);
    identify(1);
    EXPECT_TRUE(delegate->made.isEmpty());
    identify(0);
    ASSERT_TRUE(waitUntil([&] { return delegate->made.size() == 3 && delegate->added.contains(player(2)); }));
    QStringList made;
    for (const auto& player : delegate->made)
        made << player->title.value_or(QString());
    EXPECT_EQ(made, names);
    EXPECT_EQ(controller->players(), (QList<std::shared_ptr<QVPlayer>>{player(2)}));
    EXPECT_EQ(player(0)->closeCount, 1);
    EXPECT_EQ(player(1)->closeCount, 1);
    EXPECT_EQ(player(2)->closeCount, 0);
    EXPECT_TRUE(alerts.isEmpty());
}

// One session at a time: a window that still waits for its torrent is left alone by a
// media that starts meanwhile; once its own playback starts, it closes the other.
TEST_F(ControllerTest, AWindowWaitingForItsTorrentStaysUntilItsOwnPlaybackStarts) {
    std::shared_ptr<FakeTorrent> torrent;
    controller->setTorrentOperations({[](const QUrl& url) { return url.scheme() == QStringLiteral("magnet"); },
                                      [&](const QUrl& url) {
                                          torrent = std::make_shared<FakeTorrent>(url);
                                          return torrent;
                                      }});
    ASSERT_TRUE(controller->addPlayerWithURL(QUrl(QStringLiteral("magnet:?xt=urn:btih:01"))));
    ASSERT_TRUE(torrent && torrent->pending);
    const auto waiting = player();
    const auto first = std::make_shared<TestItem>(QStringLiteral("First"), QList<QUrl>{QUrl(QStringLiteral("http://127.0.0.1:1/a.mkv"))});
    controller->addPlayerWithItem(first);
    ASSERT_TRUE(waitUntil([&] { return delegate->added.size() == 1; }));
    const auto playing = player(1);
    EXPECT_EQ(waiting->closeCount, 0);
    EXPECT_EQ(torrent->cancels, 0);
    EXPECT_EQ(controller->players(), (QList<std::shared_ptr<QVPlayer>>{playing}));

    struct File : QVFileProtocol {
        QString basename() const override { return QStringLiteral("t.mkv"); }
        QUrl URL() const override { return QUrl(QStringLiteral("http://127.0.0.1:1/t.mkv")); }
        qint64 fileType() const override { return 0; }
        qint64 fileSize() const override { return 0; }
    };
    torrent->pending(std::make_shared<File>(), std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return delegate->added.size() == 2; }));
    EXPECT_EQ(delegate->added.last(), waiting);
    EXPECT_EQ(playing->closeCount, 1);
    EXPECT_EQ(waiting->closeCount, 0);
    EXPECT_EQ(controller->players(), (QList<std::shared_ptr<QVPlayer>>{waiting}));
}

TEST_F(ControllerTest, SubtitleFilesLoadUniqueAndSortedAndUnreadableOnesAreLeftOut) {
    QVSettingsManager::sharedManager().setValue(QStringList{QStringLiteral("fr"), QStringLiteral("en")},
                                                QStringLiteral("subtitles-languages"));
    auto write = [&](const QString& name, const QByteArray& text) {
        QFile f(folder.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        return QUrl::fromLocalFile(f.fileName());
    };
    const QByteArray en = "1\n00:00:01,000 --> 00:00:02,000\nThe house is on the hill and the man walks his dog every morning.\n\n";
    const QByteArray de = "1\n00:00:01,000 --> 00:00:02,000\nDas Haus steht auf dem Berg und der Mann geht jeden Morgen mit seinem Hund.\n\n";
    const QByteArray fr = "1\n00:00:01,000 --> 00:00:02,000\nLa maison est sur la colline et l'homme promène son chien chaque matin.\n\n";
    auto item = std::make_shared<TestItem>(QStringLiteral("Subs"), QList<QUrl>{QUrl(QStringLiteral("http://127.0.0.1:1/s.mkv"))});
    item->subtitleURLs = QList<QUrl>{write(QStringLiteral("a.srt"), en), write(QStringLiteral("b.srt"), de),
                                     write(QStringLiteral("c.srt"), fr), QUrl::fromLocalFile(folder.filePath(QStringLiteral("gone.srt")))};
    auto p = openPlaying(item);
    const auto& list = p->media()->subtitles();
    ASSERT_EQ(list.size(), 4); // Disabled and three files: the vanished one is not listed
    EXPECT_EQ(list.at(0)->title(), QStringLiteral("Disabled"));
    EXPECT_EQ(list.at(1)->trackLanguage(), QStringLiteral("fr"));
    EXPECT_EQ(list.at(2)->trackLanguage(), QStringLiteral("en"));
    EXPECT_EQ(list.at(3)->trackLanguage(), QStringLiteral("de"));
    EXPECT_EQ(p->media()->activeSubtitlesIndex(), 1);
    EXPECT_EQ(configUpdates, 0); // the item's own subtitles are never searched
    QVSettingsManager::sharedManager().setValue(QVariant(), QStringLiteral("subtitles-languages"));
}

TEST_F(ControllerTest, OnlineSearchIsSkippedForStreamsAndItemsThatSayNo) {
    QVSettingsManager::sharedManager().setBool(true, QStringLiteral("automatically-search-subtitles"));
    auto stream = std::make_shared<TestItem>(QStringLiteral("Live"), QList<QUrl>{QUrl(QStringLiteral("http://127.0.0.1:1/live.M3U8"))});
    openPlaying(stream);
    auto no = std::make_shared<TestItem>(QStringLiteral("No"), QList<QUrl>{QUrl(QStringLiteral("http://127.0.0.1:1/no.mkv"))});
    no->searchSubtitles = false;
    openPlaying(no);
    EXPECT_EQ(configUpdates, 0);
    auto yes = std::make_shared<TestItem>(QStringLiteral("Yes"), QList<QUrl>{QUrl(QStringLiteral("http://127.0.0.1:1/yes.mkv"))});
    auto p = openPlaying(yes);
    EXPECT_EQ(configUpdates, 1);
    // The configuration's failure is shown as a subtitles message, and playback goes on.
    EXPECT_TRUE(p->cornerTexts.last().value_or(QString()).startsWith(QStringLiteral("Error loading subtitles: ")));
}

TEST(PlayersControllerTitles, EqualTitlesAreNumberedInListOrder) {
    QList<std::shared_ptr<QVSubtitles>> list;
    for (const char* title : {"T", "U", "T", "T", "T"}) {
        list << std::make_shared<QVSubtitles>();
        list.last()->setTitle(QString::fromLatin1(title));
    }
    QVPlayersController::ensureUniqueTitles(list);
    QStringList titles;
    for (const auto& s : list)
        titles << s->title();
    EXPECT_EQ(titles, (QStringList{"T (1)", "U", "T (2)", "T (3)", "T (4)"}));
}

TEST(PlayersControllerLanguages, PlaceInThePreferredList) {
    const QStringList list{QStringLiteral("en"), QStringLiteral("pt-BR"), QStringLiteral("pt-br"), QStringLiteral("pt-PT")};
    struct Row {
        QString language;
        std::optional<qsizetype> place;
    } rows[] = {{"", std::nullopt}, {"en", 0}, {"pt_BR", 1}, {"pt-BR", 1}, {"pt_br", 2}, {"pt", 1},
                {"PT", std::nullopt}, {"deu", std::nullopt}, {"de", std::nullopt}, {"en_GB", std::nullopt}};
    for (const auto& row : rows)
        EXPECT_EQ(QVPlayersController::indexOfLanguage(row.language, list), row.place) << row.language.toStdString();
}

TEST_F(ControllerTest, WithoutADelegateNothingOpens) {
    controller->setDelegate({});
    controller->setTorrentOperations({[](const QUrl&) { return true; },
                                      [](const QUrl& url) { return std::make_shared<FakeTorrent>(url); }});
    EXPECT_TRUE(controller->addPlayerWithURL(QUrl(QStringLiteral("magnet:?xt=urn:btih:04"))));
    controller->addPlayerWithItem(std::make_shared<TestItem>(QStringLiteral("A"), QList<QUrl>{QUrl(QStringLiteral("http://127.0.0.1:1/a"))}));
    spinEventLoop(std::chrono::milliseconds(20));
    EXPECT_TRUE(controller->players().isEmpty());
}
