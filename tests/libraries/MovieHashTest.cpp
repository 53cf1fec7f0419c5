#include "core/kd/KDKVCache.h"
#include "libraries/QVFile.h"
#include "libraries/QVFilesystemFile.h"
#include "tests/libraries/LibrariesTestSupport.h"
#include "tests/support/TestHelpers.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchSemaphore.h"

#include <QDir>
#include <QFile>
#include <QtEndian>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace qvtest;

namespace {

// A file of `size` bytes, holes but for the given blocks at the start and the end.
QString sparseFile(const QString& path, qint64 size, const QByteArray& head = {}, const QByteArray& tail = {}) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, size), 0);
    if (!head.isEmpty()) {
        EXPECT_EQ(::pwrite(fd, head.constData(), head.size(), 0), head.size());
    }
    if (!tail.isEmpty()) {
        EXPECT_EQ(::pwrite(fd, tail.constData(), tail.size(), size - tail.size()), tail.size());
    }
    ::close(fd);
    return path;
}

class MovieHashTest : public ::testing::Test {
protected:
    void SetUp() override { folder = freshFolder(QStringLiteral("hash")); }

    HashAnswer* hash(const QVFile::Item& item) {
        answers.push_back(std::make_unique<HashAnswer>());
        QVFile::movieHashWithItem(item, answers.back()->completion());
        EXPECT_TRUE(answers.back()->wait());
        return answers.back().get();
    }
    HashAnswer* hashFromWorker(const QVFile::Item& item) {
        answers.push_back(std::make_unique<HashAnswer>());
        platform::DispatchQueue::global()->async(
            [item, completion = answers.back()->completion()] { QVFile::movieHashWithItem(item, completion); });
        EXPECT_TRUE(answers.back()->wait());
        return answers.back().get();
    }
    // The hash asked for on a worker: whether it was answered there before the call
    // returned, and the hash (waited for either way).
    std::pair<bool, quint64> hashOnWorkerNoting(const QString& path) {
        struct State {
            std::atomic<bool> returned = false, answeredInPlace = false;
            std::atomic<quint64> answer = 1;
            platform::DispatchSemaphore answered{0};
        };
        auto state = std::make_shared<State>();
        platform::DispatchQueue::global(platform::DispatchPriority::Default)->async([state, path] {
            const auto caller = std::this_thread::get_id();
            QVFile::movieHashWithURL(QUrl::fromLocalFile(path), [state, caller](quint64 value, qint64, const auto&) {
                state->answeredInPlace = !state->returned && std::this_thread::get_id() == caller;
                state->answer = value;
                state->answered.signal();
            });
            state->returned = true;
        });
        EXPECT_TRUE(state->answered.wait(std::chrono::seconds(5)));
        return {state->answeredInPlace, state->answer};
    }
    std::optional<QByteArray> cached(const QString& path) {
        return QVFile::cache()->dataForKey(QVFile::movieHashKeyWithURL(QUrl::fromLocalFile(path)));
    }

    QString folder;
    std::vector<std::unique_ptr<HashAnswer>> answers;
};

TEST_F(MovieHashTest, MatchesTheIndependentScriptOnAPatternedFile) {
    const QString path = writeFile(folder + QStringLiteral("/pattern.bin"), patternBytes(100000));
    HashAnswer* answer = hash(QUrl::fromLocalFile(path));
    // tests/libraries/data/moviehash.py --pattern 100000
    EXPECT_EQ(answer->get<0>(), 0x5f9fe02060a246a0ULL);
    EXPECT_EQ(answer->get<1>(), 100000);
    EXPECT_FALSE(answer->get<2>());
    ASSERT_TRUE(cached(path));
    EXPECT_EQ(cached(path)->size(), 16);
}

TEST_F(MovieHashTest, AHugeSparseFileHashesFromItsEnds) {
    const qint64 size = 5'000'000'000LL;
    HashAnswer* zeros = hash(QUrl::fromLocalFile(sparseFile(folder + QStringLiteral("/zeros.mkv"), size)));
    EXPECT_EQ(zeros->get<0>(), quint64(size));
    EXPECT_EQ(zeros->get<1>(), size);
    const QByteArray ones(QVFile::HashBlockSize, char(0xFF));
    HashAnswer* filled = hash(QUrl::fromLocalFile(sparseFile(folder + QStringLiteral("/ones.mkv"), size, ones, ones)));
    EXPECT_EQ(filled->get<0>(), quint64(size) - 16384);
    HashAnswer* small = hash(QUrl::fromLocalFile(sparseFile(folder + QStringLiteral("/small.mkv"), 65536, ones)));
    EXPECT_EQ(small->get<0>(), 65536ULL - 16384); // both reads see the one block
}

TEST_F(MovieHashTest, ShortAndEmptyFilesHashToZeroWithoutError) {
    const QString shortPath = writeFile(folder + QStringLiteral("/short.mkv"), patternBytes(40000));
    HashAnswer* shortHash = hash(QUrl::fromLocalFile(shortPath));
    EXPECT_EQ(shortHash->get<0>(), 0u);
    EXPECT_EQ(shortHash->get<1>(), 40000);
    EXPECT_FALSE(shortHash->get<2>());
    EXPECT_TRUE(cached(shortPath)); // a short file's 0 is its hash

    const QString emptyPath = writeFile(folder + QStringLiteral("/empty.mkv"), {});
    HashAnswer* empty = hash(QUrl::fromLocalFile(emptyPath));
    EXPECT_EQ(empty->get<0>(), 0u);
    EXPECT_EQ(empty->get<1>(), 0);
    EXPECT_FALSE(empty->get<2>());
    EXPECT_FALSE(cached(emptyPath));
}

TEST_F(MovieHashTest, ASecondHashComesFromTheCacheWithoutTheFile) {
    const QString path = writeFile(folder + QStringLiteral("/gone.mkv"), patternBytes(100000));
    auto file = QVFilesystemFile::fileWithFileURL(QUrl::fromLocalFile(path));
    const quint64 first = hash(QVFile::Item(file))->get<0>();
    ASSERT_TRUE(QFile::remove(path));
    HashAnswer* second = hash(QVFile::Item(file));
    EXPECT_EQ(second->get<0>(), first);
    EXPECT_EQ(second->get<1>(), 100000);
    EXPECT_FALSE(second->get<2>());
}

// A worker gets in place, before the call returns, a hash the store has, and that of a local
// file whose blocks the page cache holds (just written), which the store then keeps.
TEST_F(MovieHashTest, AWorkerGetsACachedHashOrThatOfAFileReadLatelyInPlace) {
    for (const bool storedBefore : {true, false}) {
        SCOPED_TRACE(storedBefore ? "stored" : "read lately");
        const QString path = writeFile(folder + (storedBefore ? QStringLiteral("/kept.mkv") : QStringLiteral("/new.mkv")),
                                       patternBytes(100000));
        if (storedBefore)
            ASSERT_EQ(hash(QUrl::fromLocalFile(path))->get<0>(), 0x5f9fe02060a246a0ULL);
        else
            ASSERT_FALSE(cached(path));
        const auto [answeredInPlace, answer] = hashOnWorkerNoting(path);
        EXPECT_TRUE(answeredInPlace);
        EXPECT_EQ(answer, 0x5f9fe02060a246a0ULL);
        ASSERT_TRUE(cached(path));
        EXPECT_EQ(qFromLittleEndian<quint64>(cached(path)->constData()), 0x5f9fe02060a246a0ULL);
    }
}

// The hash of `bytes` worked out here, word by word; 0 below one block.
quint64 expectedHash(const QByteArray& bytes) {
    if (bytes.size() < QVFile::HashBlockSize)
        return 0;
    quint64 sum = quint64(bytes.size());
    for (qint64 i = 0; i < QVFile::HashBlockSize; i += 8)
        sum += qFromLittleEndian<quint64>(bytes.constData() + i) +
               qFromLittleEndian<quint64>(bytes.constData() + bytes.size() - QVFile::HashBlockSize + i);
    return sum;
}

// Whether the page cache holds the blocks is asked of the kernel, counted in pages, before
// any read: a file just written, whatever its size and however its blocks straddle pages,
// is seen as held and answered in place on a worker, with the hash read from its blocks.
TEST_F(MovieHashTest, AFileJustWrittenIsHashedInPlaceWhateverItsSize) {
    for (const qint64 size : {qint64(1), qint64(4097), qint64(40000), QVFile::HashBlockSize,
                              QVFile::HashBlockSize + 1, qint64(100001), qint64(3 * 65536 + 4095)}) {
        SCOPED_TRACE(size);
        const QByteArray bytes = patternBytes(size);
        const QString path = writeFile(folder + QStringLiteral("/size%1.mkv").arg(size), bytes);
        const auto [inPlace, answer] = hashOnWorkerNoting(path);
        EXPECT_TRUE(inPlace);
        EXPECT_EQ(answer, expectedHash(bytes));
    }
}

// The answer comes once the store can give the hash back: a caller that asks the store
// from inside its completion finds it.
TEST_F(MovieHashTest, AHashIsInTheStoreWhenItIsAnswered) {
    const QString path = writeFile(folder + QStringLiteral("/answered.mkv"), patternBytes(100000));
    std::optional<QByteArray> seen;
    platform::DispatchSemaphore done(0);
    QVFile::movieHashWithURL(QUrl::fromLocalFile(path), [&](quint64, qint64, const auto&) {
        seen = cached(path);
        done.signal();
    });
    ASSERT_TRUE(done.wait(std::chrono::seconds(10)));
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->size(), 16);
    EXPECT_EQ(qFromLittleEndian<quint64>(seen->constData()), 0x5f9fe02060a246a0ULL);
}

// Blocks that the page cache holds and blocks it has dropped give the same hash, asked for
// from the main thread or from a worker (which hands a dropped file on to another worker).
TEST_F(MovieHashTest, WarmAndDroppedPagesHashAlike) {
    const QString path = writeFile(folder + QStringLiteral("/pages.mkv"), patternBytes(300000));
    for (const bool fromWorker : {false, true})
    for (const bool drop : {false, true, false}) {
        SCOPED_TRACE(fromWorker ? "from a worker" : "from the main thread");
        QVFile::cache()->removeDataForKey(QVFile::movieHashKeyWithURL(QUrl::fromLocalFile(path)));
        if (drop) {
            const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
            ASSERT_GE(fd, 0);
            ::fdatasync(fd);
            (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
            ::close(fd);
        }
        HashAnswer* answer = fromWorker ? hashFromWorker(QUrl::fromLocalFile(path)) : hash(QUrl::fromLocalFile(path));
        const QByteArray bytes = patternBytes(300000);
        quint64 expected = 300000;
        for (qint64 i = 0; i < QVFile::HashBlockSize; i += 8)
            expected += qFromLittleEndian<quint64>(bytes.constData() + i) +
                        qFromLittleEndian<quint64>(bytes.constData() + 300000 - QVFile::HashBlockSize + i);
        EXPECT_EQ(answer->get<0>(), expected) << (drop ? "dropped" : "warm");
        EXPECT_FALSE(answer->get<2>());
    }
}

// Hashes answered in a burst, from the main thread and from workers, are stored by a write
// made after the answers, all of them: a store opened again on the same file reads them back
// in the format it always had (the hash and the size, little-endian).
TEST_F(MovieHashTest, HashesAnsweredInABurstAreReadBackFromTheStoreOpenedAgain) {
    const QString storePath = folder + QStringLiteral("/kdurlcache.db");
    const auto openStore = [&] { return std::make_shared<KDKVCache>(std::make_shared<KDURLCache>(storePath)); };
    auto store = openStore();
    QVFile::setCache(store);
    const struct Restore {
        ~Restore() { QVFile::setCache(nullptr); } // the shared store again
    } restore;
    const QByteArray bytes = patternBytes(200000);
    QList<QUrl> urls;
    for (int i = 0; i < 4; ++i) {
        urls.append(QUrl::fromLocalFile(writeFile(folder + QStringLiteral("/burst%1.mkv").arg(i), bytes)));
        if (i % 2 == 0)
            ASSERT_EQ(hash(urls.last())->get<0>(), expectedHash(bytes));
        else
            ASSERT_EQ(hashFromWorker(urls.last())->get<0>(), expectedHash(bytes));
    }
    QVFile::setCache(nullptr);
    // Closed here, on the main thread, once the workers that answered have let it go.
    ASSERT_TRUE(waitUntil([&] { return store.use_count() == 1; }));
    store.reset();

    store = openStore();
    for (const QUrl& url : urls) {
        const std::optional<QByteArray> value = store->dataForKey(QVFile::movieHashKeyWithURL(url));
        ASSERT_TRUE(value) << url.toString().toStdString();
        ASSERT_EQ(value->size(), 16);
        EXPECT_EQ(qFromLittleEndian<quint64>(value->constData()), expectedHash(bytes));
        EXPECT_EQ(qFromLittleEndian<qint64>(value->constData() + 8), 200000);
    }
}

TEST_F(MovieHashTest, MissingFilesFifosAndFoldersAreErrorsNotHangs) {
    HashAnswer* missing = hash(QUrl::fromLocalFile(folder + QStringLiteral("/none.mkv")));
    EXPECT_EQ(missing->get<0>(), 0u);
    EXPECT_TRUE(missing->get<2>());

    const QString fifo = folder + QStringLiteral("/pipe.mkv");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    DataAnswer read;
    QVFile::readDataWithItem(QUrl::fromLocalFile(fifo), 10, 0, 10, read.completion());
    ASSERT_TRUE(read.wait());
    EXPECT_TRUE(read.get<1>());
    EXPECT_EQ(hash(QUrl::fromLocalFile(fifo))->get<0>(), 0u);

    const QString dir = freshFolder(QStringLiteral("dir.mkv"));
    EXPECT_TRUE(hash(QUrl::fromLocalFile(dir))->get<2>());
    EXPECT_FALSE(QVFile::cache()->dataForKey(QVFile::movieHashKeyWithURL(QUrl::fromLocalFile(dir))));
    EXPECT_EQ(hash(QVFile::Item())->get<1>(), -1);
}

TEST(QVFileReadTest, OffsetsResolveAgainstTheSize) {
    const QString path = writeFile(freshFolder(QStringLiteral("read")) + QStringLiteral("/hundred.bin"), patternBytes(100));
    const QUrl url = QUrl::fromLocalFile(path);
    const struct {
        qint64 offset;
        qint64 length;
        std::optional<QByteArray> data;
        QString error;
    } rows[] = {
        {-10, 20, patternBytes(100).mid(90), {}},
        {100, 10, QByteArray(), {}},
        {101, 10, std::nullopt, QStringLiteral("Can't read at offset 101 from %1: file is 100 bytes").arg(url.toString())},
        {0, 5, patternBytes(5), {}},
        {-1000, 3, patternBytes(3), {}},
    };
    for (const auto& row : rows) {
        DataAnswer answer;
        QVFile::readDataWithItem(url, row.length, row.offset, answer.completion());
        ASSERT_TRUE(answer.wait());
        EXPECT_EQ(answer.get<0>(), row.data) << row.offset;
        EXPECT_EQ(descriptionOf(answer.get<1>()), row.error) << row.offset;
    }
}

TEST(QVFileReadTest, OtherSchemesAreRefusedWithTheirNames) {
    const QUrl ftp(QStringLiteral("FTP://example.test/a.mkv"));
    SizeAnswer size;
    QVFile::actualFileSizeWithURL(ftp, size.completion());
    ASSERT_TRUE(size.wait());
    EXPECT_EQ(size.get<0>(), -1);
    EXPECT_EQ(descriptionOf(size.get<1>()), QStringLiteral("Can't determine file size for protocol ftp"));
    DataAnswer read;
    QVFile::readDataWithItem(ftp, 10, 0, 100, read.completion());
    ASSERT_TRUE(read.wait());
    EXPECT_EQ(descriptionOf(read.get<1>()), QStringLiteral("Can't read file with protocol ftp"));
    EXPECT_EQ(QVFile::errorWithMessage(QStringLiteral("m")).code(), 3);
    EXPECT_EQ(QVFile::errorWithMessage(QStringLiteral("m")).domain(), QStringLiteral("QVErrorDomain"));
}

TEST(QVFileReadTest, HashOfBlocksNeedsTwoFullBlocks) {
    const QByteArray block(QVFile::HashBlockSize, '\0');
    EXPECT_EQ(QVFile::hashWithStartBlock(block, block, 7), 7u);
    EXPECT_EQ(QVFile::hashWithStartBlock(block.left(10), block, 7), 0u);
    EXPECT_EQ(QVFile::hashWithStartBlock(block, block + "x", 7), 0u);
}

} // namespace

// The key names the address without its password: the password never reaches the store,
// and two accounts on one server keep apart by their user names.
TEST(MovieHashKeyTest, TheKeyKeepsNoPassword) {
    const struct {
        const char* url;
        const char* key;
    } cases[] = {
        {"http://ann:s3cret@127.0.0.1:9/a%20film.mp4", "mh:http://ann@127.0.0.1:9/a%20film.mp4"},
        {"http://bob:s3cret@127.0.0.1:9/a%20film.mp4", "mh:http://bob@127.0.0.1:9/a%20film.mp4"},
        {"http://ann@127.0.0.1:9/film.mp4?x=1", "mh:http://ann@127.0.0.1:9/film.mp4?x=1"},
        {"file:///tmp/a%20b.mkv", "mh:file:///tmp/a%20b.mkv"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QVFile::movieHashKeyWithURL(QUrl(QString::fromLatin1(c.url))), QString::fromLatin1(c.key)) << c.url;
}
