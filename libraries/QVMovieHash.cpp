// The movie hash: the size and the words of the first and last 64 KiB, cached.

#include "libraries/QVFile.h"
#include "libraries/QVLocalPath.h"
#include "libraries/QVFilesystemFile.h"

#include "core/kd/KDKVCache.h"
#include "platform/dispatch/DispatchGroup.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchSemaphore.h"

#include <QFile>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

namespace {

struct BlockRead {
    std::optional<QByteArray> data;
    std::optional<platform::Error> error;
};

std::optional<std::pair<quint64, qint64>> cachedHash(KDKVCache& cache, const QString& key) {
    const std::optional<QByteArray> value = cache.dataForKey(key);
    if (!value || value->size() != 16)
        return std::nullopt;
    return std::pair{qFromLittleEndian<quint64>(value->constData()), qFromLittleEndian<qint64>(value->constData() + 8)};
}

QByteArray hashValue(quint64 hash, qint64 size) {
    QByteArray value(16, Qt::Uninitialized);
    qToLittleEndian<quint64>(hash, value.data());
    qToLittleEndian<qint64>(size, value.data() + 8);
    return value;
}

platform::Error posixError(int code, const QString& path) {
    return platform::Error::withDescription(QStringLiteral("NSPOSIXErrorDomain"), code,
                                            path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(code)));
}

// Reads up to `length` bytes at `offset` into `buffer`: the count read (short at the end of
// the file), or minus the error number.
qint64 readBlock(int fd, char* buffer, qint64 length, qint64 offset) {
    qint64 done = 0;
    while (done < length) {
        const ssize_t n = ::pread(fd, buffer + done, size_t(length - done), off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -errno;
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

// Both blocks whole when the page cache holds them, one call each and no other: a file
// hashed lately (or just played) costs no more than copying them. False when either is
// not all there (or the kernel cannot tell), and then nothing is to be relied on.
bool readBlocksFromPageCache(int fd, std::vector<char> (&buffers)[2], const qint64 (&offsets)[2], qint64 length,
                             qint64 (&done)[2]) {
    for (int i = 0; i < 2; ++i) {
        iovec vector{buffers[i].data(), size_t(length)};
        const ssize_t n = ::preadv2(fd, &vector, 1, off_t(offsets[i]), RWF_NOWAIT);
        if (n != length)
            return false;
        done[i] = n;
    }
    return true;
}

struct LocalHash {
    quint64 hash = 0;
    qint64 size = 0;
    std::optional<platform::Error> error;
};

// Whether reading a local file may wait for the disk, or must take only what the page cache holds.
enum class LocalReads { MayWait, FromPageCacheOnly };

// A local regular file read in place: one open, the size, and both blocks. The same
// rules as the general path (a size the file object already knows wins; a short file
// hashes to 0), without a thread hop per step, since local reads take microseconds.
// Nothing when the reads may not wait and the page cache lacks part of either block.
std::optional<LocalHash> hashLocalFile(const QByteArray& encoded, qint64 knownSize, LocalReads reads) {
    const QString path = QVLocalPath::displayText(encoded);
    const int fd = ::open(encoded.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return LocalHash{0, 0, posixError(errno, path)};
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        const int code = errno;
        ::close(fd);
        return LocalHash{0, 0, posixError(code, path)};
    }
    const qint64 size = knownSize >= 1 ? knownSize : qint64(status.st_size);
    if (size < 1) {
        ::close(fd);
        return LocalHash{};
    }
    if (!S_ISREG(status.st_mode)) {
        ::close(fd);
        return LocalHash{0, 0, posixError(S_ISDIR(status.st_mode) ? EISDIR : EINVAL, path)};
    }
    const qint64 length = std::min(QVFile::HashBlockSize, size);
    // Buffers kept per thread: fresh pages for every hash would cost more than the reads.
    thread_local std::vector<char> buffers[2] = {std::vector<char>(QVFile::HashBlockSize),
                                                 std::vector<char>(QVFile::HashBlockSize)};
    const qint64 offsets[2] = {0, std::max<qint64>(0, size - QVFile::HashBlockSize)};
    qint64 done[2] = {0, 0};
    if (!readBlocksFromPageCache(fd, buffers, offsets, length, done)) {
        if (reads == LocalReads::FromPageCacheOnly) {
            ::close(fd);
            return std::nullopt;
        }
        // On a cold file the two blocks lie far apart on the disk: asking for both before
        // reading the first lets the device fetch them together instead of one after the other.
        for (const qint64 offset : offsets)
            (void)::posix_fadvise(fd, off_t(offset), off_t(length), POSIX_FADV_WILLNEED);
        for (int i = 0; i < 2; ++i) {
            done[i] = readBlock(fd, buffers[i].data(), length, offsets[i]);
            if (done[i] < 0) {
                ::close(fd);
                return LocalHash{0, 0, posixError(int(-done[i]), path)};
            }
        }
    }
    const QByteArray blocks[2] = {QByteArray::fromRawData(buffers[0].data(), done[0]),
                                  QByteArray::fromRawData(buffers[1].data(), done[1])};
    ::close(fd);
    return LocalHash{QVFile::hashWithStartBlock(blocks[0], blocks[1], size), size, std::nullopt};
}

// Whether the item is a local file read the ordinary way (not a file object with
// reads of its own).
bool isPlainLocalFile(const QVFile::Item& item, const QUrl& url) {
    if (!url.isLocalFile())
        return false;
    return !item.file || dynamic_cast<const QVFilesystemFile*>(item.file.get()) != nullptr;
}

// Learns the size on this worker, waiting for an answer that may come on another thread.
std::pair<qint64, std::optional<platform::Error>> sizeOf(const QVFile::Item& item) {
    auto result = std::make_shared<std::pair<qint64, std::optional<platform::Error>>>(-1, std::nullopt);
    auto done = std::make_shared<platform::DispatchSemaphore>(0);
    QVFile::actualFileSizeWithItem(item, [result, done](qint64 size, const std::optional<platform::Error>& error) {
        *result = {size, error};
        done->signal();
    });
    (void)done->wait();
    return *result;
}

// Answers a hash computed from the file, storing it first unless it failed or is of an empty
// file. The answer comes as soon as the store finds the value (held in the store's memory),
// and its write is queued after the answer: queuing wakes the store's thread, a cost the
// caller need not wait for.
void answerComputed(KDKVCache& store, const QString& key, const LocalHash& computed,
                    const QVFile::HashCompletion& completion) {
    if (computed.error || computed.size < 1) {
        completion(computed.hash, computed.size, computed.error);
        return;
    }
    store.storeData(hashValue(computed.hash, computed.size), key, QVFile::HashCacheLifetime,
                    [&] { completion(computed.hash, computed.size, std::nullopt); });
}

// Answers on the caller's thread, a worker that may wait for the store: a hash kept in the
// store, or that of a local file whose blocks the page cache holds, which costs less than
// a hop to another thread. False when neither applies (nor a missing URL, which the full
// path reports); the hash then needs a worker of its own.
bool answerInPlace(const QVFile::Item& item, const QVFile::HashCompletion& completion) {
    const std::optional<QUrl> url = QVFile::URLWithItem(item, nullptr);
    if (!url)
        return false;
    const QString key = QVFile::movieHashKeyWithURL(*url);
    const std::shared_ptr<KDKVCache> store = QVFile::cache();
    if (const auto hit = cachedHash(*store, key)) {
        completion(hit->first, hit->second, std::nullopt);
        return true;
    }
    if (!isPlainLocalFile(item, *url))
        return false;
    const std::optional<LocalHash> local = hashLocalFile(QVLocalPath::pathOfFileURL(*url),
                                                         item.file ? item.file->fileSize() : -1,
                                                         LocalReads::FromPageCacheOnly);
    if (!local)
        return false;
    answerComputed(*store, key, *local, completion);
    return true;
}

void hashOnWorker(const QVFile::Item& item, const QVFile::HashCompletion& completion) {
    std::optional<platform::Error> error;
    const std::optional<QUrl> url = QVFile::URLWithItem(item, &error);
    if (!url) {
        completion(0, -1, error);
        return;
    }
    const QString key = QVFile::movieHashKeyWithURL(*url);
    const std::shared_ptr<KDKVCache> store = QVFile::cache();
    if (const auto hit = cachedHash(*store, key)) {
        completion(hit->first, hit->second, std::nullopt);
        return;
    }
    if (isPlainLocalFile(item, *url)) {
        answerComputed(*store, key,
                       *hashLocalFile(QVLocalPath::pathOfFileURL(*url), item.file ? item.file->fileSize() : -1,
                                      LocalReads::MayWait),
                       completion);
        return;
    }
    const auto [size, sizeError] = sizeOf(item);
    if (size < 1 || sizeError) {
        completion(0, 0, sizeError);
        return;
    }
    // Both blocks at once; the group wait counts this worker as blocked.
    auto reads = std::make_shared<std::array<BlockRead, 2>>();
    auto group = std::make_shared<platform::DispatchGroup>();
    const qint64 offsets[2] = {0, -QVFile::HashBlockSize};
    for (int i = 0; i < 2; ++i) {
        group->enter();
        QVFile::readDataWithItem(item, QVFile::HashBlockSize, offsets[i], size,
                                 [reads, i, group](const std::optional<QByteArray>& data,
                                                    const std::optional<platform::Error>& readError) {
                                     (*reads)[i] = {data, readError};
                                     group->leave();
                                 });
    }
    (void)group->wait();
    for (const BlockRead& read : *reads) {
        if (read.error || !read.data) {
            completion(0, 0, read.error);
            return;
        }
    }
    answerComputed(*store, key, {QVFile::hashWithStartBlock(*(*reads)[0].data, *(*reads)[1].data, size), size, {}},
                   completion);
}

} // namespace

void QVFile::movieHashWithItem(const Item& item, const HashCompletion& completion) {
    if (!completion)
        return;
    // A worker may wait for the store and the page cache here: a hit, or a file read lately,
    // then costs no hop.
    if (!platform::DispatchQueue::main()->isCurrent() && answerInPlace(item, completion))
        return;
    platform::DispatchQueue::global(platform::DispatchPriority::Background)->async(
        [item, completion] { hashOnWorker(item, completion); });
}
