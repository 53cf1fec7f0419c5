/*
 * Turns a file URL into the file's bytes or a single error, never both. The type and size checks
 * use the opened descriptor rather than the path, so the file that was measured is also the one
 * that is read. Each failure after the open closes the descriptor before it returns. Errors that
 * come from errno pass through a helper that picks their code and text.
 */
#include "subtitles/QVSubtitlesFileReader.h"

#include "platform/foundation/FileURL.h"


#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace QVSubtitlesFileReader {
namespace {

// The file errors of the platform's Cocoa domain: not found, unreadable, too large.
constexpr int NoSuchFileError = 260;
constexpr int ReadError = 256;
constexpr int FileTooLargeError = 263;

Result failure(int code, const QString& path, const QString& reason) {
    return {std::nullopt,
            platform::Error(u"NSCocoaErrorDomain"_s, code,
                            {{platform::Error::LocalizedDescriptionKey,
                              u"The file \u201c%1\u201d couldn\u2019t be opened: %2."_s.arg(path, reason)},
                             {u"NSFilePath"_s, path}})};
}

Result errnoFailure(const QString& path, int error) {
    return failure(error == ENOENT ? NoSuchFileError : ReadError, path, QString::fromLocal8Bit(std::strerror(error)));
}

} // namespace

Result read(const QUrl& url, qint64 maximumSize) {
    if (!url.isLocalFile())
        return failure(ReadError, url.toString(), u"not a local file"_s);
    const QByteArray encoded = platform::FileURL::pathOf(url);
    const QString path = platform::FileURL::displayText(encoded);
    const int fd = ::open(encoded.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errnoFailure(path, errno);
    struct stat status{};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return failure(ReadError, path, u"not a regular file"_s);
    }
    // Checked before the buffer is allocated; a file of exactly the maximum size is accepted.
    if (status.st_size > maximumSize) {
        ::close(fd);
        return failure(FileTooLargeError, path, u"the file is too large"_s);
    }
    QByteArray data;
    data.resize(qsizetype(status.st_size));
    qsizetype done = 0;
    while (done < data.size()) {
        // A read may return less than asked, so each pass continues at `done`. The buffer keeps
        // its first size, so bytes appended to the file meanwhile are left out.
        const ssize_t count = ::read(fd, data.data() + done, size_t(data.size() - done));
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            // Saved first, because close() may overwrite errno.
            const int error = errno;
            ::close(fd);
            return errnoFailure(path, error);
        }
        if (count == 0)
            break; // the file shrank meanwhile
        done += count;
    }
    ::close(fd);
    data.truncate(done);
    return {data, std::nullopt};
}

} // namespace QVSubtitlesFileReader
