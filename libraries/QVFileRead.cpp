// Ranged reads of local files and HTTP resources.

#include "libraries/QVFile.h"
#include "platform/foundation/FileURL.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/urlsession/URLSession.h"

#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

bool isHTTPURL(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return scheme == u"http"_s || scheme == u"https"_s;
}

// `code` has to be an errno value that the caller saved before any further system call, since
// `close()` may overwrite errno. The text reads as the path, a colon and the system's message.
platform::Error readError(int code, const QString& path) {
    return platform::Error::withDescription(u"NSPOSIXErrorDomain"_s, code,
                                            u"%1: %2"_s.arg(path, QString::fromLocal8Bit(std::strerror(code))));
}

// Reads up to `length` bytes at `offset`. Opens without blocking, so that a FIFO or
// a device never holds the thread, and reads only a regular file.
std::pair<std::optional<QByteArray>, std::optional<platform::Error>> readLocal(const QByteArray& encoded,
                                                                              qint64 length, qint64 offset) {
    const QString path = platform::FileURL::displayText(encoded);
    // O_NOCTTY keeps a terminal device from becoming the process's controlling terminal, and
    // O_CLOEXEC keeps the descriptor out of programs started by exec meanwhile.
    const int fd = ::open(encoded.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return {std::nullopt, readError(errno, path)};
    // Zeroed, so that after a failed `fstat` the mode names no directory and the error below
    // carries the code of `fstat` itself.
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        const int code = errno ? errno : EINVAL;
        ::close(fd);
        // A directory opens for reading without error, so it is turned away here, with EISDIR.
        return {std::nullopt, readError(S_ISDIR(status.st_mode) ? EISDIR : code, path)};
    }
    // A 100-byte file read at offset 90 has 10 bytes available, so a `length` of 50 gives 10. At
    // offset 120 the result is 0 rather than -20, which keeps the bounds of the clamp in order and
    // gives empty data without an error.
    const qint64 available = std::max<qint64>(0, qint64(status.st_size) - offset);
    QByteArray data(std::clamp<qint64>(length, 0, available), Qt::Uninitialized);
    qint64 done = 0;
    while (done < data.size()) {
        // The position is passed with each call, so after a short read the next one goes on at
        // `offset + done` and fills the rest of the buffer.
        const ssize_t n = ::pread(fd, data.data() + done, size_t(data.size() - done), off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int code = errno;
            ::close(fd);
            return {std::nullopt, readError(code, path)};
        }
        // The file has become shorter since `fstat`. What was read so far is the answer, and the
        // truncation below cuts off the uninitialized rest.
        if (n == 0)
            break;
        done += n;
    }
    ::close(fd);
    data.truncate(done);
    return {data, std::nullopt};
}

// Whether a partial answer's "Content-Range" starts where it was asked to.
bool rangeStartsAt(const QByteArray& contentRange, qint64 offset) {
    static const QRegularExpression pattern(u"^\\s*bytes\\s+(\\d+)-(\\d+)/(\\d+|\\*)\\s*$"_s,
                                            QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(QString::fromLatin1(contentRange));
    return match.hasMatch() && match.captured(1).toLongLong() == offset;
}

std::pair<std::optional<QByteArray>, std::optional<platform::Error>> readRemote(const QUrl& url, qint64 length,
                                                                               qint64 offset) {
    // An empty range can't be written in a Range header: offset 5 with length 0 would ask for
    // "bytes=5-4".
    if (length <= 0)
        return {QByteArray(), std::nullopt};
    platform::URLRequest request(url, QVFile::RequestTimeout);
    // The end of an HTTP range is inclusive: 50 bytes at offset 100 are "bytes=100-149".
    request.setValue("bytes=" + QByteArray::number(offset) + '-' + QByteArray::number(offset + length - 1), "Range");
    request.stopAfterBytes = length;
    request.maximumBodySize = length;
    const platform::URLSession::Result result = platform::URLSession::shared().sendSynchronousRequest(request);
    if (result.error)
        return {std::nullopt, result.error};
    // Without a response the status is -1, which matches neither case below. The response is
    // dereferenced only after a 206, so it exists there.
    const int status = result.response ? result.response->statusCode : -1;
    const bool partial = status == 206 && rangeStartsAt(result.response->valueForHTTPHeaderField("Content-Range"), offset);
    // A whole answer is right only from the start, and is cut at `length` on the way.
    if (partial || (status == 200 && offset == 0))
        return {result.data.value_or(QByteArray()), std::nullopt};
    return {std::nullopt, QVFile::errorWithMessage(u"Can't read %1 at offset %2: the server answered %3"_s.arg(
                              url.toString(), QString::number(offset), QString::number(status)))};
}

} // namespace

void QVFile::readDataWithItem(const Item& item, qint64 length, qint64 offset, const DataCompletion& completion) {
    readDataWithItem(item, length, offset, -1, completion);
}

// The item's own file gets the first chance to read. Otherwise the item's URL is found, the offset
// is made absolute, and `readResolved` does the reading on another queue.
void QVFile::readDataWithItem(const Item& item, qint64 length, qint64 offset, qint64 fileSize,
                              const DataCompletion& completion) {
    if (!completion)
        return;
    // True ends the call here without touching `completion`, so a file that returns it has taken
    // over the answer. Going on would answer a second time.
    if (item.file && item.file->readDataWithLength(length, offset, completion))
        return;
    std::optional<platform::Error> error;
    const std::optional<QUrl> url = URLWithItem(item, &error);
    if (!url) {
        completion(std::nullopt, error);
        return;
    }
    resolveAbsoluteReadOffsetWithItem(
        item, length, offset, fileSize,
        [url = *url, length, completion](qint64 resolved, qint64 size, const std::optional<platform::Error>& error) {
            if (error) {
                completion(std::nullopt, error);
                return;
            }
            // Never past the end, when the end is known.
            const qint64 wanted = size >= 0 ? std::min(length, size - resolved) : length;
            // `wanted` is negative when the offset lies past a known end: size 1000 and offset
            // 1200 give -200. `readRemote` answers that with empty data, and `readLocal` clamps it
            // to 0.
            readResolved(url, wanted, resolved, completion);
        });
}

// Both readers block their thread, so they run on a global queue, and `completion` is called there
// rather than on the caller's thread. It is not tested here: `readDataWithItem` has already turned
// away an empty one.
void QVFile::readResolved(const QUrl& url, qint64 length, qint64 offset, const DataCompletion& completion) {
    platform::DispatchQueue::global(platform::DispatchPriority::High)->async([url, length, offset, completion] {
        if (url.isLocalFile()) {
            const auto [data, error] = readLocal(platform::FileURL::pathOf(url), length, offset);
            completion(data, error);
        } else if (isHTTPURL(url)) {
            const auto [data, error] = readRemote(url, length, offset);
            completion(data, error);
        } else {
            completion(std::nullopt,
                       errorWithMessage(u"Can't read file with protocol %1"_s.arg(url.scheme().toLower())));
        }
    });
}
