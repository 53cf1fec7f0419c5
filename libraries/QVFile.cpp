/*
 * Finds out how large a file or URL really is, turns relative read offsets into absolute ones, and
 * computes the movie hash from two blocks and the size. A size request goes from the item to its
 * file object, then to the file's URL, and there to stat or an HTTP HEAD request by scheme.
 * Results come through completions, which may run before the call returns or later on another
 * thread; a failed size look-up gives -1 with an error. The hash cache's pointer is the shared
 * state here, guarded by one mutex.
 */
#include "libraries/QVFile.h"
#include "platform/foundation/FileURL.h"

#include "core/ErrorQV.h"
#include "core/kd/KDKVCache.h"
#include "platform/urlsession/URLSession.h"

#include <QFile>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

// A function-local static is built on first use, so the cache can be set or asked for even during
// static initialisation. storedCache is to be touched only with this lock held.
std::mutex& cacheMutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<KDKVCache>& storedCache() {
    static std::shared_ptr<KDKVCache> cache;
    return cache;
}

bool isHTTP(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return scheme == u"http"_s || scheme == u"https"_s;
}

platform::Error posixError(int code, const QString& path) {
    return platform::Error::withDescription(u"NSPOSIXErrorDomain"_s, code,
                                            u"%1: %2"_s.arg(path, QString::fromLocal8Bit(std::strerror(code))));
}

// Calls the completion before returning, on the caller's thread.
void sizeOfLocalFile(const QUrl& url, const QVFile::SizeCompletion& completion) {
    struct stat status {};
    const QByteArray path = platform::FileURL::pathOf(url);
    if (::stat(path.constData(), &status) != 0) {
        completion(-1, posixError(errno, platform::FileURL::displayText(path)));
        return;
    }
    completion(qint64(status.st_size), std::nullopt);
}

void sizeOfRemoteFile(const QUrl& url, const QVFile::SizeCompletion& completion) {
    platform::URLRequest request(url, QVFile::RequestTimeout);
    // HEAD asks for the headers alone, so a large video's size costs no download.
    request.method = "HEAD";
    platform::URLSession::shared().dataTask(
        request, [url, completion](const std::optional<QByteArray>&, const std::optional<platform::URLResponse>& response,
                                   const std::optional<platform::Error>& error) {
            if (error) {
                completion(-1, error);
            } else if (!response || response->statusCode < 200 || response->statusCode > 299) {
                // An error page's length is not the file's size.
                completion(-1, QVFile::errorWithMessage(u"Can't determine file size for %1: the server answered %2"_s.arg(
                                   url.toString(), QString::number(response ? response->statusCode : -1))));
            } else {
                // The length is passed on as the response gives it, without an error even if
                // negative; resolveAbsoluteReadOffsetWithItem has a branch for that case.
                completion(response->expectedContentLength, std::nullopt);
            }
        });
}

} // namespace

QString QVFile::Item::description() const {
    if (url)
        return url->toString();
    if (file) {
        const QUrl fileURL = file->URL();
        return fileURL.isEmpty() ? file->basename() : fileURL.toString();
    }
    return u"(null)"_s;
}

void QVFile::setCache(std::shared_ptr<KDKVCache> cache) {
    std::lock_guard lock(cacheMutex());
    storedCache() = std::move(cache);
}

std::shared_ptr<KDKVCache> QVFile::cache() {
    std::lock_guard lock(cacheMutex());
    // The shared store is looked up only when none is set, so setting a null cache brings the
    // shared one back at the next call.
    if (!storedCache())
        storedCache() = KDKVCache::sharedCache();
    return storedCache();
}

platform::Error QVFile::errorWithMessage(const QString& message) {
    return platform::Error::withDescription(QString(QVErrorDomain), QVErrorCodeUnplayableMedia, message);
}

// A file object wins over a plain URL: if the file's URL is empty, the item's own URL is not
// tried. `error` may be null and is left untouched on success.
std::optional<QUrl> QVFile::URLWithItem(const Item& item, std::optional<platform::Error>* error) {
    std::optional<QUrl> url;
    if (item.file)
        url = item.file->URL();
    else if (item.url)
        url = item.url;
    if (url && !url->isEmpty())
        return url;
    if (error)
        *error = errorWithMessage(u"Can't find URL for item %1"_s.arg(item.description()));
    return std::nullopt;
}

QString QVFile::movieHashKeyWithURL(const QUrl& url) {
    // Never with the password: the key is stored. The user name keeps two accounts apart.
    return u"mh:"_s + QString::fromUtf8(url.toEncoded(QUrl::RemovePassword));
}

void QVFile::actualFileSizeWithFile(const std::shared_ptr<QVFileProtocol>& file, const SizeCompletion& completion) {
    // Without a file nothing is reported at all, so a caller must not wait for the completion in
    // that case.
    if (!completion || !file)
        return;
    // True means the file object has taken over the completion; going on would answer a second
    // time.
    if (file->actualFileSizeWithCompletion(completion))
        return;
    const qint64 size = file->fileSize();
    // A size of 0 counts as unknown here and sends the question on to the URL.
    if (size >= 1) {
        completion(size, std::nullopt);
        return;
    }
    actualFileSizeWithURL(file->URL(), completion);
}

void QVFile::actualFileSizeWithURL(const QUrl& url, const SizeCompletion& completion) {
    if (!completion)
        return;
    if (url.isLocalFile())
        sizeOfLocalFile(url, completion);
    else if (isHTTP(url))
        sizeOfRemoteFile(url, completion);
    else
        completion(-1, errorWithMessage(u"Can't determine file size for protocol %1"_s.arg(url.scheme().toLower())));
}

void QVFile::actualFileSizeWithItem(const Item& item, const SizeCompletion& completion) {
    if (!completion)
        return;
    if (item.file)
        actualFileSizeWithFile(item.file, completion);
    else if (item.url)
        actualFileSizeWithURL(*item.url, completion);
    else
        completion(-1, errorWithMessage(u"Invalid item for file size %1 = %2"_s.arg(u"(null)"_s, item.description())));
}

void QVFile::resolveAbsoluteReadOffsetWithItem(const Item& item, qint64 length, qint64 offset, qint64 fileSize,
                                               const OffsetCompletion& completion) {
    if (!completion)
        return;
    // A negative size means unknown: it is looked up and the method calls itself with the result.
    // As that size is at least 0, the second call cannot come back here. The item is captured by
    // value, which keeps its file alive until the answer.
    if (fileSize < 0) {
        actualFileSizeWithItem(item, [item, length, offset, completion](qint64 size,
                                                                        const std::optional<platform::Error>& error) {
            if (size >= 0 && !error) {
                resolveAbsoluteReadOffsetWithItem(item, length, offset, size, completion);
            } else if (error) {
                completion(0, 0, error);
            } else if (offset >= 0) {
                // No size and no error: a read from a known offset can still be made.
                completion(offset, -1, std::nullopt);
            } else {
                completion(0, 0, errorWithMessage(u"Can't determine file size for %1"_s.arg(item.description())));
            }
        });
        return;
    }
    if (offset < 0)
        offset = std::max<qint64>(0, offset + fileSize);
    // With 1000 bytes, offset -200 has become 800 and -5000 has become 0. Offset 1000, the very
    // end, is accepted; 1001 is an error, though offset and size are still handed over with it.
    std::optional<platform::Error> error;
    if (offset > fileSize)
        error = errorWithMessage(u"Can't read at offset %1 from %2: file is %3 bytes"_s.arg(
            QString::number(offset), item.description(), QString::number(fileSize)));
    completion(offset, fileSize, error);
}

quint64 QVFile::hashWithStartBlock(const QByteArray& start, const QByteArray& end, qint64 size) {
    if (start.size() != HashBlockSize || end.size() != HashBlockSize)
        return 0;
    // Four sums side by side: one sum alone waits for each addition before the next, and
    // the compiler may pair them into vector additions. Addition modulo 2^64 gives the same
    // total in any order.
    quint64 sums[4] = {quint64(size), 0, 0, 0};
    for (const QByteArray* block : {&start, &end}) {
        const char* bytes = block->constData();
        // Each round takes 32 bytes as four words, so a block of 65536 bytes needs 2048 rounds and
        // leaves no remainder. For a size of 131072 and blocks that are zero but for one first
        // byte of 1, the total is 131073.
        for (qint64 i = 0; i < HashBlockSize; i += 32) {
            for (int k = 0; k < 4; ++k)
                sums[k] += qFromLittleEndian<quint64>(bytes + i + 8 * k);
        }
    }
    return sums[0] + sums[1] + sums[2] + sums[3];
}
