/*
 * Checks how local and remote files get their names, position keys, items and subtitles. The early
 * tests feed paths and names to the file classes and compare the derived names; the later ones
 * wrap files in items and ask those for subtitles through a completion. The side subtitle search
 * is a function held in a slot shared by the whole process, so tests that plug in a lambda empty
 * the slot again before they return. The last two tests first register the real services, then
 * reach the same classes through the catalogue's function slots.
 */
#include "catalogue/QVDatabase.h"
#include "libraries/QVFileItem.h"
#include "catalogue/QVSubtitledItem.h"
#include "libraries/QVFilesystemFile.h"
#include "platform/foundation/FileURL.h"
#include "libraries/QVURLFile.h"
#include "tests/libraries/LibrariesTestSupport.h"

using qvtest::Answer;

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Goes through a QString, so it suits paths that are valid text; the test with bytes that are not
// UTF-8 builds its URL from raw bytes instead. Callers use the result unchecked, because
// fromLocalFile gives a file URL.
std::shared_ptr<QVFilesystemFile> localFile(const QString& path) {
    return QVFilesystemFile::fileWithFileURL(QUrl::fromLocalFile(path));
}

// A name counts as bare when it is an optional E, digits and then white space, and it is replaced
// only if the folder yields a season. For "05 Pilot.mkv" in "Some Show Season 2" the parts are
// "Some Show", 2 and 5, giving "Some Show S02E05" without the extension. Numbers are padded to two
// digits but not cut, so 123 gives E123.
TEST(QVFilesystemFileTest, BareEpisodesTakeTheirNameFromTheFolder) {
    const struct {
        const char* path;
        const char* basename;
    } rows[] = {
        {"/v/Some Show Season 2/05 Pilot.mkv", "Some Show S02E05"},
        {"/v/Show S3/E12 The End.avi", "Show S03E12"},
        {"/v/Show S3/12.avi", "12.avi"},                   // no white space after the digits
        {"/v/Show S3/05.mkv", "05.mkv"},
        {"/v/Show S3/Episode 12.avi", "Episode 12.avi"},   // letters after the optional E
        {"/v/Downloads/05 Pilot.mkv", "05 Pilot.mkv"},     // the folder names no season
        {"/v/Season 2/05 Pilot.mkv", " S02E05"},           // an empty show name
        {"/v/show - s01/e3\tx.mkv", "show S01E03"},
        {"/v/Show S1/123 x.mkv", "Show S01E123"},
        {"/05 Pilot.mkv", "05 Pilot.mkv"},                 // no folder
        {"/v/Some Show Season 2/Movie.mkv", "Movie.mkv"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(localFile(QString::fromUtf8(row.path))->basename(), QString::fromUtf8(row.basename)) << row.path;
}

// The position key is the name shown, except where the name lost bytes that are not UTF-8:
// there it keeps them apart, so that two names shown alike keep two positions.
TEST(QVFilesystemFileTest, PositionKeysKeepBytesThatAreNotUtf8Apart) {
    const struct {
        QByteArray path;
        QString basename;
        QString key;
    } rows[] = {
        {"/v/Caf\xC3\xA9.Society.mkv", QStringLiteral("Café.Society.mkv"), QStringLiteral("Café.Society.mkv")},
        {"/v/Caf\xE9.Society.mkv", QStringLiteral("Caf\uFFFD.Society.mkv"), QStringLiteral("Caf\uFFFDE9.Society.mkv")},
        {"/v/Caf\xE8.Society.mkv", QStringLiteral("Caf\uFFFD.Society.mkv"), QStringLiteral("Caf\uFFFDE8.Society.mkv")},
        {"/v/S\xE9rie S2/05 Pilot.mkv", QStringLiteral("S\uFFFDrie S02E05"), QStringLiteral("S\uFFFDE9rie S02E05")},
        {"/v/d\xE9j\xE0/plain.mkv", QStringLiteral("plain.mkv"), QStringLiteral("plain.mkv")},
    };
    for (const auto& row : rows) {
        // The URL is made from the bytes themselves, since a QString would already have replaced
        // the invalid ones and the E9 and E8 rows could no longer be told apart.
        const auto file = QVFilesystemFile::fileWithFileURL(platform::FileURL::withPath(row.path));
        ASSERT_TRUE(file) << row.path.constData();
        EXPECT_EQ(file->nativePath(), row.path);
        EXPECT_EQ(file->basename(), row.basename) << row.path.constData();
        EXPECT_EQ(file->positionKey(), row.key) << row.path.constData();
        // The item answers with the file's name, and the database keys it by the file.
        const auto item = QVFileItem::itemWithFile(file);
        EXPECT_EQ(item->basename(), row.basename);
        // The database must arrive at the same key as the file does. Were it to key by the item's
        // basename, the E9 and E8 files would share one position.
        EXPECT_EQ(QVDatabase::filenameKeyWithItem(item), row.key) << row.path.constData();
    }
}

TEST(QVFilesystemFileTest, BareEpisodeTestOnOddNames) {
    // Ten thousand nines are far beyond the 19 digits a qint64 can hold, so this name tests
    // overflow in the number parsing.
    const QString longDigits = QString(10000, QLatin1Char('9')) + QStringLiteral(" x");
    const struct {
        QString name;
        bool looks;
        // Minus one marks a row whose exact number is not compared; the loop then asks just for a
        // value above zero. In rows that do not look like an episode this column is ignored.
        qint64 episode;
    } rows[] = {
        {QString(), false, 0},
        {QStringLiteral("1234"), false, 0},
        {QStringLiteral("e"), false, 0},
        {QStringLiteral("E 5"), false, 0},
        {QStringLiteral("7 x"), true, 7},
        {QStringLiteral("ee7 x"), false, 0},
        {QStringLiteral("007\t"), true, 7},
        {QString(10000, QLatin1Char('a')), false, 0},
        {QStringLiteral("3 \U0001F600.mkv"), true, 3},
        {QStringLiteral("\U0001F600 3.mkv"), false, 0},
        {longDigits, true, -1}, // huge: only that it is not negative
    };
    for (const auto& row : rows) {
        qint64 episode = 0;
        EXPECT_EQ(QVFilesystemFile::filenameLooksLikeBareEpisode(row.name, &episode), row.looks) << row.name.left(20).toStdString();
        if (row.looks && row.episode >= 0) {
            EXPECT_EQ(episode, row.episode);
        }
        if (row.looks && row.episode < 0) {
            EXPECT_GT(episode, 0);
        }
    }
    // The episode pointer is optional: a caller that wants just the yes or no may pass null.
    EXPECT_TRUE(QVFilesystemFile::filenameLooksLikeBareEpisode(QStringLiteral("4 x"), nullptr));
    // Passing the name test is not enough to be renamed. The huge episode number is refused when
    // the name is built, even though the folder gives season 1, and the file name stays as it was.
    EXPECT_EQ(localFile(QStringLiteral("/v/Show S1/") + longDigits)->basename(), longDigits);
    // The season 99999999999 would fit in a qint64, yet it is refused too, so the accepted range
    // is narrower than the type.
    EXPECT_EQ(localFile(QStringLiteral("/v/Show S99999999999/1 x.mkv"))->basename(), QStringLiteral("1 x.mkv"));
}

TEST(QVFilesystemFileTest, ShowNameAndSeason) {
    QString show;
    qint64 season = 0;
    // One name covers several rules: the leading underscore and the " - " before the season word
    // are stripped, the word matches in capitals, two spaces may precede the number, and "04"
    // reads as 4.
    EXPECT_TRUE(QVFilesystemFile::extractShowNameAndSeasonFromName(QStringLiteral("_My Show - SEASON  04"), &show, &season));
    EXPECT_EQ(show, QStringLiteral("My Show"));
    EXPECT_EQ(season, 4);
    EXPECT_FALSE(QVFilesystemFile::extractShowNameAndSeasonFromName(QStringLiteral("Downloads"), &show, &season));
    EXPECT_FALSE(QVFilesystemFile::extractShowNameAndSeasonFromName(QString(), &show, &season));
}

TEST(FileConstructorsTest, EachTakesOnlyItsKindOfURL) {
    const QUrl http(QStringLiteral("http://example.test/videos/Film.mkv"));
    const QUrl file = QUrl::fromLocalFile(QStringLiteral("/tmp/Film.mkv"));
    EXPECT_EQ(QVFilesystemFile::fileWithFileURL(http), nullptr);
    EXPECT_EQ(QVURLFile::fileWithRemoteURL(file), nullptr);
    auto local = QVFilesystemFile::fileWithFileURL(file);
    EXPECT_EQ(local->path(), QStringLiteral("/tmp/Film.mkv"));
    // Minus one is the answer when no size is known; the test does not create this file, and the
    // remote file below gives the same value.
    EXPECT_EQ(local->fileSize(), -1);
    EXPECT_EQ(local->fileType(), QVFileProtocol::TypePlayable);
    auto remote = QVURLFile::fileWithRemoteURL(http);
    EXPECT_EQ(remote->basename(), QStringLiteral("Film.mkv"));
    EXPECT_EQ(remote->fileSize(), -1);
    // A trailing slash is skipped to find the last named part, and a bare root gives "/".
    // QUrl::fileName() would be empty for both.
    EXPECT_EQ(QVURLFile(QUrl(QStringLiteral("http://h/a/b/"))).basename(), QStringLiteral("b"));
    EXPECT_EQ(QVURLFile(QUrl(QStringLiteral("http://h/"))).basename(), QStringLiteral("/"));
}

TEST(FileItemsTest, FileAndURLItemsPlayThemselves) {
    auto file = QVFilesystemFile::fileWithFileURL(QUrl::fromLocalFile(QStringLiteral("/v/Show S3/E12 The End.avi")));
    auto item = QVFileItem::itemWithFile(file);
    EXPECT_EQ(item->title(), QStringLiteral("Show S03E12"));
    EXPECT_EQ(item->contentURL(), file->URL());
    EXPECT_EQ(item->itemType(), QVItem::TypePlayable);
    // Shared pointers compare by address, so the item must hand back itself and not an equal copy.
    EXPECT_EQ(item->playableItem(), item);
    EXPECT_EQ(item->file(), file);

    auto untitled = QVURLItem::itemWithURL(QUrl(QStringLiteral("http://h/path/My.Movie.mp4?x=1")));
    // The title drops the query and the last suffix alone: "My.Movie.mp4?x=1" becomes "My.Movie",
    // with its inner dot kept.
    EXPECT_EQ(untitled->title(), QStringLiteral("My.Movie"));
    EXPECT_EQ(untitled->playableItem(), untitled);
    EXPECT_EQ(QVURLItem(QStringLiteral("Named"), QUrl(QStringLiteral("http://h/a.mp4"))).title(), QStringLiteral("Named"));
}

// A file that carries subtitle files of its own (as a media server's video does) says so by
// being a subtitled item, whatever else it is; its item asks it through that capability, in
// either form, and falls back to the side files of a local file only when it has none.
class SubtitledFile : public QVFileProtocol, public QVSubtitledItem {
public:
    // For either argument nullopt means that form gives no answer, while an empty list is an
    // answer that there are no subtitles.
    SubtitledFile(QUrl url, std::optional<QList<QUrl>> async, std::optional<QList<QUrl>> sync)
        : m_url(std::move(url)), m_async(std::move(async)), m_sync(std::move(sync)) {}
    QString basename() const override { return m_url.fileName(); }
    QUrl URL() const override { return m_url; }
    qint64 fileType() const override { return TypePlayable; }
    qint64 fileSize() const override { return -1; }
    // Returning false promises that the completion was not called, which leaves the caller free to
    // try another source without answering twice. When it returns true the completion has already
    // run, within this call.
    bool subtitlesURLsWithCompletion(const QVPlayableItem::URLsCompletion& completion) override {
        if (!m_async)
            return false;
        completion(*m_async, std::nullopt);
        return true;
    }
    std::optional<QList<QUrl>> subtitlesURLs() const override { return m_sync; }

private:
    QUrl m_url;
    std::optional<QList<QUrl>> m_async, m_sync;
};

TEST(FileItemsTest, AFileWithSubtitlesOfItsOwnIsAskedForThem) {
    const QUrl local = QUrl::fromLocalFile(QStringLiteral("/v/b.mkv"));
    const QUrl remote(QStringLiteral("http://server:8200/MediaItems/4.mkv"));
    const QUrl own(QStringLiteral("http://server:8200/Captions/4.srt"));
    const QUrl side = QUrl::fromLocalFile(QStringLiteral("/v/b.srt"));
    struct Row {
        const char* what;
        std::shared_ptr<QVFileProtocol> file;
        QList<QUrl> expected;
    };
    // The second row gets false from the completion form and moves on to the synchronous one. The
    // third answers with an empty list, so the side search is used; the fourth has its own, and
    // the side file is not added. The local rows are not QVFilesystemFile objects, so it is their
    // URL that marks them as local. The last row must stay empty although the plugged-in search
    // would answer for any URL.
    const QList<Row> rows = {
        {"a server's video answering at once", std::make_shared<SubtitledFile>(remote, QList<QUrl>{own}, std::nullopt), {own}},
        {"a video answering in the synchronous form", std::make_shared<SubtitledFile>(remote, std::nullopt, QList<QUrl>{own}), {own}},
        {"a local video with none of its own", std::make_shared<SubtitledFile>(local, QList<QUrl>{}, std::nullopt), {side}},
        {"a local video whose own come first", std::make_shared<SubtitledFile>(local, QList<QUrl>{own}, std::nullopt), {own}},
        {"a remote file without the capability", std::make_shared<QVURLFile>(remote), {}},
    };
    // The lambda holds a reference to the local variable side, so it must leave the slot before
    // this test returns. It answers at once, which lets the loop check the results without
    // waiting.
    QVFileItem::setSideSubtitlesFunction([&](const QUrl&, const QVPlayableItem::URLsCompletion& completion) {
        completion({side}, std::nullopt);
    });
    for (const Row& row : rows) {
        int calls = 0;
        QList<QUrl> got;
        QVFileItem::itemWithFile(row.file)->subtitlesURLsWithCompletion(
            [&](const QList<QUrl>& urls, const std::optional<platform::Error>& error) {
                ++calls;
                got = urls;
                EXPECT_FALSE(error) << row.what;
            });
        // Exactly one answer is due however many sources were tried, and also when there is
        // nothing to report.
        EXPECT_EQ(calls, 1) << row.what;
        EXPECT_EQ(got, row.expected) << row.what;
    }
    QVFileItem::setSideSubtitlesFunction({});
}

TEST(FileItemsTest, SubtitlesBesideALocalFileComeFromThePluggedInSearch) {
    QList<QUrl> asked;
    QVFileItem::setSideSubtitlesFunction([&](const QUrl& url, const QVPlayableItem::URLsCompletion& completion) {
        asked.append(url);
        completion({QUrl::fromLocalFile(QStringLiteral("/v/a.srt"))}, std::nullopt);
    });
    const QUrl local = QUrl::fromLocalFile(QStringLiteral("/v/a.mkv"));
    QList<QUrl> got;
    QVFileItem::itemWithFile(QVFilesystemFile::fileWithFileURL(local))
        ->subtitlesURLsWithCompletion([&](const QList<QUrl>& urls, const std::optional<platform::Error>&) { got = urls; });
    EXPECT_EQ(got.size(), 1);
    int remoteCalls = 0;
    QVURLItem::itemWithURL(QUrl(QStringLiteral("http://h/a.mkv")))
        ->subtitlesURLsWithCompletion([&](const QList<QUrl>& urls, const std::optional<platform::Error>& error) {
            ++remoteCalls;
            EXPECT_TRUE(urls.isEmpty());
            EXPECT_FALSE(error);
        });
    EXPECT_EQ(remoteCalls, 1);
    // The search was asked once, for the local file; the remote item answered with an empty list
    // without reaching it.
    EXPECT_EQ(asked, QList<QUrl>{local});
    QVFileItem::setSideSubtitlesFunction({});
    // Adds 1 for an empty answer and 100 for any other, so a total of 1 proves both a single call
    // and an empty list. With the slot emptied, even a local URL gets that answer.
    int standIn = 0;
    QVURLItem::itemWithURL(local)->subtitlesURLsWithCompletion(
        [&](const QList<QUrl>& urls, const std::optional<platform::Error>&) { standIn += urls.isEmpty() ? 1 : 100; });
    EXPECT_EQ(standIn, 1);
}

} // namespace

#include "catalogue/QVFileServices.h"
#include "libraries/QVLibrariesServices.h"

namespace {

TEST(LibrariesServicesTest, TheCataloguesSeamsReachTheLibraries) {
    // Fills the catalogue's function slots, so it has to run before any of them is fetched and
    // called below.
    registerLibrariesServices();
    const QUrl local = QUrl::fromLocalFile(QStringLiteral("/v/a.mkv"));
    const QUrl remote(QStringLiteral("http://h/a.mkv"));
    // The cast checks the concrete class behind the pointer, not merely that something was
    // returned.
    EXPECT_TRUE(std::dynamic_pointer_cast<QVFilesystemFile>(QVFileServices::fileWithFileURLFunction()(local)));
    EXPECT_FALSE(QVFileServices::fileWithFileURLFunction()(remote));
    EXPECT_TRUE(std::dynamic_pointer_cast<QVURLFile>(QVFileServices::fileWithRemoteURLFunction()(remote)));
    auto file = QVFilesystemFile::fileWithFileURL(local);
    auto item = QVFileServices::itemWithFileFunction()(file);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->file(), file);
    Answer<quint64, quint64, std::optional<platform::Error>> hash;
    QVFileServices::movieHashFunction()(file, hash.completion());
    // The hash may arrive later, so the stored answer is read only after the wait succeeds.
    ASSERT_TRUE(hash.wait());
    EXPECT_TRUE(hash.get<2>()); // no such file
}

TEST(LibrariesServicesTest, FileItemsFindTheSubtitleFilesBesideThem) {
    // Registering puts the real search in place, which matters because earlier tests leave that
    // slot empty.
    registerLibrariesServices();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString video = folder.filePath(QStringLiteral("Film.mkv"));
    // All three files get the same subtitle text, so the video's content plays no part: Film.srt
    // is found by its name, and Other.srt must be left out. Each QFile closes at the end of its
    // pass, so the contents are written before the search starts.
    for (const QString& name : {QStringLiteral("Film.mkv"), QStringLiteral("Film.srt"), QStringLiteral("Other.srt")}) {
        QFile file(folder.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("1\n00:00:01,000 --> 00:00:02,000\nHello\n");
    }
    // Being optional, it tells no answer yet from an empty answer, which the wait below depends
    // on.
    std::optional<QList<QUrl>> found;
    QVFileItem::itemWithFile(QVFilesystemFile::fileWithFileURL(QUrl::fromLocalFile(video)))
        ->subtitlesURLsWithCompletion(
            [&](const QList<QUrl>& urls, const std::optional<platform::Error>&) { found = urls; });
    ASSERT_TRUE(qvtest::waitUntil([&] { return found.has_value(); }));
    EXPECT_EQ(*found, QList<QUrl>{QUrl::fromLocalFile(folder.filePath(QStringLiteral("Film.srt")))});
}

} // namespace
