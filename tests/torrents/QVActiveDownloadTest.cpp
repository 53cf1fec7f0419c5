// Download records: their texts, placeholders and the downloads list file.

#include "catalogue/QVTitleInfo.h"
#include "catalogue/QVTitleInfoEpisode.h"
#include "core/QVFormatter.h"
#include "platform/foundation/KeyedArchiver.h"
#include "torrents/QVActiveDownload.h"
#include "torrents/QVDownload.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using Record = std::shared_ptr<QVActiveDownload>;

// Rows sit on both sides of each rounding step. Units are powers of 1000, and the value is rounded
// before the unit is settled: 999,499 stays at 999 KB, while 999,500 would round to 1000 KB and so
// becomes 1 MB. Kilobytes show no decimals, megabytes up to one (1,250,000 gives 1.3) and
// gigabytes up to two (1.25), with trailing zeros dropped.
TEST(QVFormatterBytes, FileStyleDecimalUnits) {
    const struct {
        qint64 bytes;
        const char* text;
    } cases[] = {{0, "0 bytes"},         {1, "1 byte"},          {999, "999 bytes"},
                 {1000, "1 KB"},         {1499, "1 KB"},         {999'499, "999 KB"},
                 {999'500, "1 MB"},      {1'000'000, "1 MB"},    {1'250'000, "1.3 MB"},
                 {4'000'000, "4 MB"},    {1'250'000'000, "1.25 GB"}, {1'000'000'000'000, "1 TB"}};
    // The byte count is streamed into the message so that a failure names its row.
    for (const auto& row : cases)
        EXPECT_EQ(QVFormatter::stringFromByteCount(row.bytes), QString::fromUtf8(row.text)) << row.bytes;
}

// Walks one record state at a time through the choice of text: an error wins over completion, and
// a completed record shows its file's size instead of the transfer counts.
TEST(QVActiveDownload, ProgressTextTable) {
    QTemporaryDir dir;
    const QString finishedPath = dir.filePath(QStringLiteral("done.mkv"));
    QFile file(finishedPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // 2500 bytes round up to 3 KB, far from the 9 MB expected below, so the two sources cannot be
    // confused. Closing the file flushes it, which the size on disk depends on.
    file.write(QByteArray(2500, 'x'));
    file.close();

    // -1 marks a value not yet known; zero would read as a real size or a transfer at its start.
    auto fresh = std::make_shared<QVActiveDownload>();
    EXPECT_EQ(fresh->taskIdentifier(), -1);
    EXPECT_EQ(fresh->progress(), -1.0f);
    EXPECT_EQ(fresh->fileSize(), -1);
    EXPECT_EQ(fresh->progressText(), QStringLiteral("Loading..."));

    // The time left is the remaining bytes over the rate: (4,000,000 - 1,000,000) / 100,000 = 30
    // seconds.
    auto running = std::make_shared<QVActiveDownload>();
    running->setTotalBytesWritten(1'000'000);
    running->setTotalBytesExpectedToWrite(4'000'000);
    running->setBytesPerSecond(100'000);
    EXPECT_EQ(running->progressText(), QStringLiteral("1 MB of 4 MB \u2014 30 seconds remaining"));
    EXPECT_FLOAT_EQ(running->progress(), 0.25f);
    // A rate of zero gives no estimate, so the text drops that part and keeps the sizes.
    running->setBytesPerSecond(0);
    EXPECT_EQ(running->progressText(), QStringLiteral("1 MB of 4 MB"));

    // Without an expected total there is no "of" part, only what has been written.
    auto unknownSize = std::make_shared<QVActiveDownload>();
    unknownSize->setTotalBytesWritten(5000);
    EXPECT_EQ(unknownSize->progressText(), QStringLiteral("5 KB"));

    auto finished = std::make_shared<QVActiveDownload>();
    finished->setTotalBytesExpectedToWrite(9'000'000);
    finished->setOutputPath(finishedPath);
    finished->setComplete(true);
    EXPECT_EQ(finished->progressText(), QStringLiteral("3 KB")); // the file on disk, not the expected size

    // The record is still complete and its file still exists, yet the error's description replaces
    // the size.
    finished->setError(platform::Error::withDescription(QStringLiteral("D"), 1, QStringLiteral("It broke.")));
    EXPECT_EQ(finished->progressText(), QStringLiteral("It broke."));
}

// With no offer the placeholder keeps the name it was given; with one, the name is built from the
// series title and the episode, numbers padded to two digits.
TEST(QVActiveDownload, PlaceholderNames) {
    const QUrl magnet(QStringLiteral("magnet:?xt=urn:btih:abc"));
    auto bare = QVActiveDownload::placeholderTorrentDownload(magnet, QStringLiteral("Some.Torrent"), nullptr);
    EXPECT_EQ(bare->outputFilename(), QStringLiteral("Some.Torrent"));
    EXPECT_TRUE(bare->isTorrentPlaceholder());
    EXPECT_EQ(bare->torrentURL(), magnet);
    EXPECT_EQ(bare->taskIdentifier(), -1);

    const auto title = QVTitleInfo::titleInfoWithJSONData(
        "{\"id\":7,\"imdb_id\":\"tt0000007\",\"title\":\"Big Show\",\"kind\":\"series\","
        "\"seasons\":[{\"number\":2,\"episodes\":[{\"number\":5}]}]}");
    ASSERT_TRUE(title);
    auto offer = std::make_shared<QVDownload>(title->episodeWithSeasonEpisode(2, 5));
    auto named = QVActiveDownload::placeholderTorrentDownload(magnet, QStringLiteral("Some.Torrent"), offer);
    EXPECT_EQ(named->outputFilename(), QStringLiteral("Big Show S02E05"));
    // Compares shared pointers, so the placeholder must hold this very offer and not an equal
    // copy.
    EXPECT_EQ(named->download(), offer);
}

TEST(QVActiveDownload, ListFileRoundTripAndOldOrForeignFiles) {
    QVActiveDownload::registerArchiveClass();
    auto record = std::make_shared<QVActiveDownload>();
    record->setURL(QUrl(QStringLiteral("http://h/a.mkv")));
    record->setOutputFilename(QStringLiteral("a.mkv"));
    // Both counts exceed 32 bits: cut to 32, 5,000,000,000 would come back as 705,032,704.
    record->setTotalBytesWritten(5'000'000'000);
    record->setTotalBytesExpectedToWrite(6'000'000'000);
    record->setTorrentURL(QUrl(QStringLiteral("magnet:?xt=urn:btih:abc")));
    record->setError(platform::Error::withDescription(QStringLiteral("NSURLErrorDomain"), -999, QStringLiteral("cancelled")));
    // The second record has nothing set, so unset fields must survive archiving too.
    const auto list = QVActiveDownload::listFromData(QVActiveDownload::listData({record, std::make_shared<QVActiveDownload>()}));
    ASSERT_EQ(list.size(), 2);
    const Record back = list.first();
    EXPECT_EQ(back->url(), record->url());
    EXPECT_EQ(back->outputFilename(), QStringLiteral("a.mkv"));
    // A path that was never set returns as a null string, not merely an empty one.
    EXPECT_TRUE(back->outputPath().isNull());
    EXPECT_EQ(back->totalBytesWritten(), 5'000'000'000);
    EXPECT_EQ(back->totalBytesExpectedToWrite(), 6'000'000'000);
    EXPECT_EQ(back->torrentURL(), record->torrentURL());
    ASSERT_TRUE(back->error());
    EXPECT_EQ(back->error()->domain(), QStringLiteral("NSURLErrorDomain"));
    EXPECT_EQ(back->error()->code(), -999);
    EXPECT_EQ(back->error()->localizedDescription(), QStringLiteral("cancelled"));

    // An archive of an older version, without the task identifier and torrent URL.
    class OldRecord : public platform::Archivable {
    public:
        // Archiving under the real record's class name makes the reader treat this data as a
        // download record.
        QString archiveClassName() const override { return QStringLiteral("QVActiveDownload"); }
        QVariantMap encode() const override {
            return {{QStringLiteral("URL"), QUrl(QStringLiteral("http://h/old.mkv"))},
                    {QStringLiteral("outputFilename"), QStringLiteral("old.mkv")},
                    {QStringLiteral("totalBytesWritten"), 10},
                    {QStringLiteral("complete"), false}};
        }
    };
    const auto old = QVActiveDownload::listFromData(
        platform::KeyedArchiver::archivedData(QVariantList{platform::KeyedArchiver::wrap(std::make_shared<OldRecord>())}));
    ASSERT_EQ(old.size(), 1);
    // A missing key leaves the fresh record's default, -1, and not the 0 an absent number could
    // turn into.
    EXPECT_EQ(old.first()->taskIdentifier(), -1);
    EXPECT_TRUE(old.first()->torrentURL().isEmpty());
    EXPECT_EQ(old.first()->totalBytesWritten(), 10);

    const QByteArray good = QVActiveDownload::listData({record});
    // Empty data, a list cut in half, a property list header followed by junk, and a well-formed
    // archive whose root is a string instead of a list: each must yield an empty list, with no
    // partial records.
    for (const QByteArray& bad : {QByteArray(), good.left(good.size() / 2), QByteArray("bplist00garbage"),
                                  platform::KeyedArchiver::archivedData(QVariant(QStringLiteral("a string")))})
        EXPECT_TRUE(QVActiveDownload::listFromData(bad).isEmpty());
}

} // namespace
