// The online subtitles search, run through the configuration update, against the fake
// OpenSubtitles service.

#include "ControllerFixture.h"

#include "catalogue/QVIMDBItemProtocol.h"
#include "catalogue/imdb/IMDBItem.h"
#include "catalogue/imdb/IMDBParser.h"
#include "platform/foundation/Bundle.h"
#include "subtitles/QVSubtitles.h"
#include "subtitlesearch/QVSubtitlesSearcher.h"
#include "tests/support/FakeOpenSubtitlesServer.h"

using namespace qvtest;

namespace {

// An item with a film's identity: season -1 and no episode list mark it as not belonging to a
// series. The file name parser below answers with the same id and season.
class Movie : public TestItem, public QVIMDBItemProtocol {
public:
    using TestItem::TestItem;
    QString imdbID() const override { return QStringLiteral("tt0068646"); }
    qint64 imdbType() const override { return 1; }
    qint64 imdbSeason() const override { return -1; }
    std::optional<QList<qint64>> imdbEpisodes() const override { return std::nullopt; }
};

} // namespace

TEST_F(ControllerTest, TheSearchRunsAfterTheConfigurationAndFindsSubtitles) {
    FakeOpenSubtitlesServer server;
    // The text is French and the rows call it "fre", while the setting and the final check use
    // "fr": the test passes only if the two codes are matched.
    const QByteArray srt = "1\r\n00:00:01,000 --> 00:00:02,000\r\nBonjour tout le monde, la maison est sur la colline.\r\n";
    // The two rows differ in their download link alone, so each needs its own file on the fake
    // service.
    for (const char* path : {"/a.srt", "/b.srt"}) {
        server.addRow({{QStringLiteral("SubFormat"), QStringLiteral("srt")},
                       {QStringLiteral("SubLanguageID"), QStringLiteral("fre")},
                       {QStringLiteral("SubDownloadLink"), server.url(QString::fromLatin1(path)).toString()},
                       {QStringLiteral("SubFileName"), QStringLiteral("The.Movie.2014.srt")},
                       {QStringLiteral("IDMovieImdb"), QStringLiteral("68646")}});
        server.serveFile(QString::fromLatin1(path), srt);
    }
    // The address and both settings are in place before the controller is made and the film
    // opened, since opening the film starts the search.
    platform::Bundle::main().setInfoValue(QStringLiteral("QVOpenSubtitlesURL"), server.endpoint().toString());
    QVSettingsManager::sharedManager().setValue(QStringList{QStringLiteral("fr")}, QStringLiteral("subtitles-languages"));
    QVSettingsManager::sharedManager().setBool(true, QStringLiteral("automatically-search-subtitles"));

    int searchers = 0;
    QVPlayersController::Collaborators c;
    // The key is set before `done` is called, so a searcher made in answer to the update already
    // finds it. The stub answers at once, without going through the event loop.
    c.updateConfigIfNeeded = [&](QVConfig::Completion done) {
        ++configUpdates;
        // What the remote configuration hands the searcher.
        QVSubtitlesSearcher::setKey(QStringLiteral("Key 1"), QStringLiteral("OpenSubtitles"));
        done(std::nullopt);
    };
    c.makeSearcher = [&] {
        ++searchers;
        auto searcher = QVSubtitlesSearcher::searcher();
        // Stands in for the real name parsing: whatever the name, the result is this one film,
        // with no season or episodes.
        searcher->setFilenameParser([](const QStringList& names, const IMDBParser::Completion& completion) {
            IMDBParser::Results results;
            for (const auto& name : names) {
                auto item = std::make_shared<IMDBItem>();
                item->setImdbId(QStringLiteral("tt0068646"));
                results.insert(name, std::make_shared<IMDBParserResult>(item, -1, QList<qint64>{}));
            }
            completion(results);
        });
        return searcher;
    };
    makeController(std::move(c));

    auto movie = std::make_shared<Movie>(QStringLiteral("The Movie"), QList<QUrl>{QUrl(QStringLiteral("http://127.0.0.1:1/The.Movie.2014.mkv"))});
    auto p = openPlaying(movie);
    // An assertion, not an expectation, because the lines below go through `p->media()`.
    ASSERT_TRUE(p && p->media()) << "the film never reached its player";
    EXPECT_EQ(configUpdates, 1);
    EXPECT_EQ(searchers, 1);
    const auto& list = p->media()->subtitles();
    ASSERT_EQ(list.size(), 2) << p->cornerTexts.size();
    EXPECT_EQ(list.at(1)->trackLanguage(), QStringLiteral("fr"));
    EXPECT_EQ(p->media()->activeSubtitlesIndex(), 1);
    // How many requests one search takes is left open; at least one must have reached the service.
    EXPECT_GE(server.callCount(QStringLiteral("SearchSubtitles")), 1);

    // The searcher is kept: the next search needs no configuration.
    openPlaying(movie);
    // Both counters still stand at 1 after a second opening: neither the update nor the making of
    // a searcher ran again.
    EXPECT_EQ(configUpdates, 1);
    EXPECT_EQ(searchers, 1);
    // The settings manager is shared beyond this test, so the language choice is taken back.
    QVSettingsManager::sharedManager().setValue(QVariant(), QStringLiteral("subtitles-languages"));
}
