// The movie hash: the size and the words of the first and last 64 KiB, cached.

#include "libraries/QVFile.h"
#include "platform/foundation/FileURL.h"
#include "libraries/QVFilesystemFile.h"

#include "core/kd/KDKVCache.h"
#include "platform/dispatch/DispatchGroup.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchSemaphore.h"

#include <QFile>
#include <QtEndian>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>
#include <variant>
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

platform::Error hashPosixError(int code, const QString& path) {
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

struct LocalHash {
    quint64 hash = 0;
    qint64 size = 0;
    std::optional<platform::Error> error;
};

// A local regular file opened and sized for hashing, closed with the object.
struct OpenedFile {
    OpenedFile(int descriptor, qint64 fileSize, QString displayPath)
        : fd(descriptor)
        , size(fileSize)
        , path(std::move(displayPath)) {}
    ~OpenedFile() { ::close(fd); }
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;

    const int fd;
    const qint64 size;
    const QString path; // for messages
    // Where the two blocks start, and how long each is.
    [[nodiscard]] qint64 offset(int block) const {
        return block == 0 ? 0 : std::max<qint64>(0, size - QVFile::HashBlockSize);
    }
    [[nodiscard]] qint64 length() const { return std::min(QVFile::HashBlockSize, size); }
};

// One open and one stat for every read that follows, whichever thread makes them. The same
// rules as the general path (a size the file object already knows wins; a short file hashes
// to 0). The answer itself when there is nothing to read: an error, an empty file.
std::variant<LocalHash, std::shared_ptr<OpenedFile>> openLocalFile(const QByteArray& encoded, qint64 knownSize) {
    const QString path = platform::FileURL::displayText(encoded);
    const int fd = ::open(encoded.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return LocalHash{0, 0, hashPosixError(errno, path)};
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        const int code = errno;
        ::close(fd);
        return LocalHash{0, 0, hashPosixError(code, path)};
    }
    const qint64 size = knownSize >= 1 ? knownSize : qint64(status.st_size);
    if (size < 1) {
        ::close(fd);
        return LocalHash{};
    }
    if (!S_ISREG(status.st_mode)) {
        ::close(fd);
        return LocalHash{0, 0, hashPosixError(S_ISDIR(status.st_mode) ? EISDIR : EINVAL, path)};
    }
    return std::make_shared<OpenedFile>(fd, size, path);
}

// Buffers kept per thread: fresh pages for every hash would cost more than the reads.
std::vector<char>& blockBuffer(int block) {
    thread_local std::vector<char> buffers[2] = {std::vector<char>(QVFile::HashBlockSize),
                                                 std::vector<char>(QVFile::HashBlockSize)};
    return buffers[block];
}

LocalHash hashOfBuffers(const OpenedFile& file, const qint64 (&done)[2]) {
    return {QVFile::hashWithStartBlock(QByteArray::fromRawData(blockBuffer(0).data(), done[0]),
                                       QByteArray::fromRawData(blockBuffer(1).data(), done[1]), file.size),
            file.size, std::nullopt};
}

#if !defined(__NR_cachestat) && (defined(__x86_64__) || defined(__aarch64__) || defined(__i386__))
#define __NR_cachestat 451 // Linux 6.5; older C library headers lack it
#endif

// Whether the page cache holds every page of the range, asked without reading anything:
// nothing when the kernel cannot tell (before Linux 6.5, or a filter that refuses the call).
std::optional<bool> pageCacheHolds(int fd, qint64 offset, qint64 length) {
#ifdef __NR_cachestat
    static std::atomic<bool> unsupported = false;
    if (length < 1 || unsupported.load(std::memory_order_relaxed))
        return std::nullopt;
    struct {
        quint64 offset, length;
    } range{quint64(offset), quint64(length)};
    struct {
        quint64 cached, dirty, writeback, evicted, recentlyEvicted;
    } counts{};
    if (::syscall(__NR_cachestat, fd, &range, &counts, 0) != 0) {
        if (errno == ENOSYS || errno == EPERM)
            unsupported = true;
        return std::nullopt;
    }
    static const qint64 page = ::sysconf(_SC_PAGESIZE);
    return counts.cached >= quint64((offset + length - 1) / page - offset / page + 1);
#else
    (void)fd, (void)offset, (void)length;
    return std::nullopt;
#endif
}

// Both blocks whole when the page cache holds them, one call each and no other: a file
// hashed lately (or just played) costs no more than copying them. Nothing when either is
// not all there (or the kernel cannot tell).
std::optional<LocalHash> hashFromPageCache(const OpenedFile& file) {
    qint64 done[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        iovec vector{blockBuffer(i).data(), size_t(file.length())};
        done[i] = ::preadv2(file.fd, &vector, 1, off_t(file.offset(i)), RWF_NOWAIT);
        if (done[i] != file.length())
            return std::nullopt;
    }
    return hashOfBuffers(file, done);
}

// The same, but not tried when the kernel says the last block is not all in the page
// cache: a RWF_NOWAIT read that misses still starts reading its block, and costs about as
// much as asking for both blocks at once, which such a file then needs anyway. The last
// block is the one asked about (each question costs a system call a warm file pays for):
// a file never read has neither, and one whose start a media probe has read lately still
// lacks its end.
std::optional<LocalHash> hashIfInPageCache(const OpenedFile& file) {
    if (pageCacheHolds(file.fd, file.offset(1), file.length()) == false)
        return std::nullopt;
    return hashFromPageCache(file);
}

// On a cold file the two blocks lie far apart on the disk: asking for both before reading
// the first lets the device fetch them together instead of one after the other.
void askForBlocks(const OpenedFile& file) {
    for (int i = 0; i < 2; ++i)
        (void)::posix_fadvise(file.fd, off_t(file.offset(i)), off_t(file.length()), POSIX_FADV_WILLNEED);
}

// Both blocks read, waiting for the disk.
LocalHash hashReadingBlocks(const OpenedFile& file) {
    qint64 done[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        done[i] = readBlock(file.fd, blockBuffer(i).data(), file.length(), file.offset(i));
        if (done[i] < 0)
            return {0, 0, hashPosixError(int(-done[i]), file.path)};
    }
    return hashOfBuffers(file, done);
}

// A local regular file read on this thread, without a hop per step, since local reads
// take microseconds.
LocalHash hashLocalFile(const QByteArray& encoded, qint64 knownSize) {
    auto opened = openLocalFile(encoded, knownSize);
    if (const LocalHash* answer = std::get_if<LocalHash>(&opened))
        return *answer;
    const OpenedFile& file = *std::get<std::shared_ptr<OpenedFile>>(opened);
    if (auto cached = hashIfInPageCache(file))
        return *cached;
    askForBlocks(file);
    return hashReadingBlocks(file);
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
// a hop to another thread. A local file that must wait for the disk goes on to a worker of
// its own, opened and with both blocks asked for, so that the disk works during the hop.
// False when none of this applies (nor a missing URL, which the full path reports): the
// whole hash then needs a worker.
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
    auto opened = openLocalFile(platform::FileURL::pathOf(*url), item.file ? item.file->fileSize() : -1);
    if (const LocalHash* answer = std::get_if<LocalHash>(&opened)) {
        answerComputed(*store, key, *answer, completion);
        return true;
    }
    std::shared_ptr<OpenedFile> file = std::get<std::shared_ptr<OpenedFile>>(std::move(opened));
    if (const auto cached = hashIfInPageCache(*file)) {
        answerComputed(*store, key, *cached, completion);
        return true;
    }
    askForBlocks(*file);
    platform::DispatchQueue::global(platform::DispatchPriority::Background)->async([file, key, completion] {
        answerComputed(*QVFile::cache(), key, hashReadingBlocks(*file), completion);
    });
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
                       hashLocalFile(platform::FileURL::pathOf(*url), item.file ? item.file->fileSize() : -1),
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
    // then costs no hop, and a local file no second open.
    if (!platform::DispatchQueue::main()->isCurrent() && answerInPlace(item, completion))
        return;
    platform::DispatchQueue::global(platform::DispatchPriority::Background)->async(
        [item, completion] { hashOnWorker(item, completion); });
}
