/*
 * Serves a regular file, or part of it, without loading it whole. Creation examines the path,
 * settles the range and sets the headers, but opens nothing; open later gets the descriptor and
 * moves to the start of the range, and readData hands out chunks until the remaining count is 0.
 * Since time passes between the two stages, open checks the file type again on the descriptor
 * itself.
 */
#include "webserver/_WSInternalWebServerFileResponse.h"

#include "webserver/_WSInternalWebServerFunctions.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {
constexpr quint64 kReadChunkSize = 32768;

// Works on UTF-16 units: "a€" becomes "a?", and a character outside the basic plane becomes two
// question marks.
QString latin1Lossy(const QString& text) {
    QString result;
    result.reserve(text.size());
    for (const QChar c : text)
        result += c.unicode() <= 0xFF ? c : u'?';
    return result;
}
} // namespace

std::shared_ptr<_WSInternalWebServerFileResponse>
_WSInternalWebServerFileResponse::responseWithFile(const QString& path) {
    return responseWithFile(path, _WSInternalWebServerByteRange(), false);
}

std::shared_ptr<_WSInternalWebServerFileResponse>
_WSInternalWebServerFileResponse::responseWithFile(const QString& path, bool isAttachment) {
    return responseWithFile(path, _WSInternalWebServerByteRange(), isAttachment);
}

std::shared_ptr<_WSInternalWebServerFileResponse>
_WSInternalWebServerFileResponse::responseWithFile(const QString& path, _WSInternalWebServerByteRange range) {
    return responseWithFile(path, range, false);
}

std::shared_ptr<_WSInternalWebServerFileResponse>
_WSInternalWebServerFileResponse::responseWithFile(const QString& path, _WSInternalWebServerByteRange range,
                                                   bool isAttachment) {
    return responseWithNativePath(QFile::encodeName(path), range, isAttachment);
}

std::shared_ptr<_WSInternalWebServerFileResponse>
_WSInternalWebServerFileResponse::responseWithNativePath(const QByteArray& nativePath,
                                                         _WSInternalWebServerByteRange range, bool isAttachment) {
    // Uses new because the constructor is private and make_shared could not reach it.
    std::shared_ptr<_WSInternalWebServerFileResponse> response(new _WSInternalWebServerFileResponse());
    if (!response->initWithFile(nativePath, range, isAttachment))
        return nullptr;
    return response;
}

_WSInternalWebServerFileResponse::~_WSInternalWebServerFileResponse() {
    close();
}

bool _WSInternalWebServerFileResponse::initWithFile(const QByteArray& nativePath,
                                                    _WSInternalWebServerByteRange range, bool isAttachment) {
    struct stat info {};
    // lstat looks at a link itself, not its target, so links fail the regular-file test. A zero
    // byte is refused because the C call would stop there and examine a shorter path than the one
    // given.
    if (nativePath.contains('\0') || ::lstat(nativePath.constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    const auto fileSize = static_cast<quint64>(info.st_size);
    const bool hasRange = !(range == _WSInternalWebServerByteRange());
    if (hasRange) {
        // A location of kWSMaxLength asks for the end of the file. For 1000 bytes, a length of 200
        // gives offset 800 and size 200; a length above 1000 gives the whole file.
        if (range.location == kWSMaxLength) {
            m_size = std::min(range.length, fileSize);
            m_offset = fileSize - m_size;
        } else {
            // The offset is limited first so that the unsigned subtraction cannot wrap. For 1000
            // bytes, location 900 with length 500 gives offset 900 and size 100.
            m_offset = std::min(range.location, fileSize);
            m_size = std::min(fileSize - m_offset, range.length);
        }
        // Reached by a start at or past the end, a zero length or an empty file. Without a range,
        // an empty file is still served.
        if (m_size == 0)
            return false;
    } else {
        m_offset = 0;
        m_size = fileSize;
    }
    m_nativePath = nativePath;
    m_path = QFile::decodeName(nativePath);
    const QString& path = m_path;
    if (hasRange) {
        setStatusCode(206);
        // The last position is inclusive, hence the minus one, which needs the nonzero size
        // checked above. Offset 900 and size 100 of 1000 give "bytes 900-999/1000".
        setValue(u"bytes %1-%2/%3"_s.arg(QString::number(m_offset), QString::number(m_offset + m_size - 1),
                                         QString::number(fileSize)),
                 u"Content-Range"_s);
    }
    if (isAttachment) {
        const QString fileName = QFileInfo(path).fileName();
        // A quote would end the quoted name early, so it is removed. The filename* part carries
        // the full name as percent-escaped UTF-8 for clients that read it.
        const QString latin1Name = latin1Lossy(QString(fileName).remove(u'"'));
        setValue(u"attachment; filename=\"%1\"; filename*=UTF-8''%2"_s.arg(
                     latin1Name, _WSInternalWebServerPercentEscapedString(fileName)),
                 u"Content-Disposition"_s);
    }
    setContentType(_WSInternalWebServerMimeTypeForExtension(QFileInfo(path).suffix()));
    setContentLength(m_size);
    setLastModifiedDate(QDateTime::fromMSecsSinceEpoch(
        static_cast<qint64>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000, Qt::UTC));
    // "inode/seconds/nanoseconds" of the modification time, written without a formatted print.
    char eTag[3 * 24];
    // The buffer fits the longest case: two numbers of up to 24 characters, two slashes and the
    // last 22 make exactly 72. A 64-bit number needs at most 20 characters, so the conversions
    // cannot run out of room and their error codes are not read.
    char* end = std::to_chars(eTag, eTag + 24, static_cast<unsigned long long>(info.st_ino)).ptr;
    *end++ = '/';
    end = std::to_chars(end, end + 24, static_cast<long long>(info.st_mtim.tv_sec)).ptr;
    *end++ = '/';
    end = std::to_chars(end, end + 22, static_cast<long long>(info.st_mtim.tv_nsec)).ptr;
    // to_chars writes no terminating zero, so the length is passed explicitly.
    setETag(QString::fromLatin1(eTag, end - eTag));
    return true;
}

bool _WSInternalWebServerFileResponse::open(std::optional<platform::Error>* error) {
    // O_NOFOLLOW repeats the link rule of the creation step, as the path may have been replaced
    // since then.
    m_file = ::open(m_nativePath.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (m_file == -1) {
        _WSInternalWebServerSetError(error, _WSInternalWebServerMakePOSIXError(errno));
        return false;
    }
    struct stat info {};
    if (::fstat(m_file, &info) != 0 || !S_ISREG(info.st_mode)) {
        const int number = errno ? errno : EINVAL;
        close();
        _WSInternalWebServerSetError(error, _WSInternalWebServerMakePOSIXError(number));
        return false;
    }
    // A file opened afresh already stands at 0.
    if (m_offset != 0 &&
        ::lseek(m_file, static_cast<off_t>(m_offset), SEEK_SET) != static_cast<off_t>(m_offset)) {
        // Saved before close(), which can overwrite errno.
        const int number = errno;
        close();
        _WSInternalWebServerSetError(error, _WSInternalWebServerMakePOSIXError(number));
        return false;
    }
    return true;
}

std::optional<QByteArray> _WSInternalWebServerFileResponse::readData(std::optional<platform::Error>* error) {
    // m_size counts down the bytes still to send, so size() shrinks while the body is read. A body
    // of 70000 bytes comes as 32768, 32768 and 4464 bytes when the reads are full, then as an
    // empty chunk that marks the end.
    const quint64 length = std::min(m_size, kReadChunkSize);
    QByteArray chunk(static_cast<qsizetype>(length), Qt::Uninitialized);
    if (length == 0)
        return chunk;
    const ssize_t result = ::read(m_file, chunk.data(), static_cast<size_t>(length));
    if (result < 0) {
        _WSInternalWebServerSetError(error, _WSInternalWebServerMakePOSIXError(errno));
        return std::nullopt;
    }
    // A read may deliver less than asked; only the bytes received are returned and counted.
    chunk.truncate(result);
    m_size -= static_cast<quint64>(result);
    if (result == 0)
        m_size = 0; // the file became shorter: end the body here
    return chunk;
}

void _WSInternalWebServerFileResponse::close() {
    if (m_file != -1)
        ::close(m_file);
    // Makes a repeated call harmless, which matters because the destructor closes again.
    m_file = -1;
}

QString _WSInternalWebServerFileResponse::description() const {
    return _WSInternalWebServerResponse::description() + u"\n\n{%1}"_s.arg(m_path);
}
