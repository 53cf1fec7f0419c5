/*
 * Keeps one log file open for appending and tracks its size without asking the disk again. create
 * constructs the object and runs initialise, which clears a blocking directory, makes and measures
 * the file and opens it. Records then pass from appendEvent through appendBytes, which moves size_
 * along. fd_ holds one descriptor at a time, so readFromFile has to swap the writing handle for a
 * reading one and back.
 */
#include "crashsdk/tally/eventlog/FLTEventLogFile.h"

#include "crashsdk/base/KELLog.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace fs = std::filesystem;

// Takes the code as an argument so that a caller can save errno before another call overwrites it.
KELError FLTPOSIXError(int code, const QString& path) {
    return KELError{u"NSPOSIXErrorDomain"_s, code,
                    {{u"NSLocalizedDescription"_s, QString::fromLocal8Bit(std::strerror(code))},
                     {u"NSFilePath"_s, path}}};
}

namespace {

void setError(KELOptionalError* error, int code, const QString& path) {
    if (error)
        *error = FLTPOSIXError(code, path);
}

QString errorText(int code) {
    return QString::fromLocal8Bit(std::strerror(code));
}

} // namespace

FLTEventLogFile::FLTEventLogFile(QString path)
    : path_(std::move(path)) {}

FLTEventLogFile::~FLTEventLogFile() {
    closeFileHandle();
}

// The constructor touches no file; initialise does, and its failure destroys the object and
// returns null. Plain new is used because make_unique cannot reach the protected constructor.
std::unique_ptr<FLTEventLogFile> FLTEventLogFile::create(const QString& path) {
    std::unique_ptr<FLTEventLogFile> file(new FLTEventLogFile(path));
    return file->initialise() ? std::move(file) : nullptr;
}

std::unique_ptr<FLTEventLogFile> FLTEventLogFile::create(const QString& name, const QString& directory) {
    return create(directory + u'/' + name);
}

bool FLTEventLogFile::initialise() {
    const fs::path at(QFile::encodeName(path_).toStdString());
    std::error_code code;
    // symlink_status does not follow links, so a link to a directory is not removed here; opening
    // it for writing fails further down. A failed removal is only logged, since the open then
    // fails too.
    if (fs::is_directory(fs::symlink_status(at, code))) {
        fs::remove_all(at, code);
        if (code) {
            KELLog::debug(u"[Faultline:Tally] FLTEventLogFile: Unable to delete blocking directory %1 [error: %2]"_s.arg(
                path_, QString::fromStdString(code.message())));
        }
    }
    struct stat facts {};
    const QByteArray native = QFile::encodeName(path_);
    if (::stat(native.constData(), &facts) != 0) {
        // Nothing there yet (or unreadable): make an empty file; the stat below decides.
        const int made = ::open(native.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (made >= 0)
            ::close(made);
        if (::stat(native.constData(), &facts) != 0) {
            // Saved at once, because building the message may change errno.
            const int failure = errno;
            KELLog::debug(u"[Faultline:Tally] FLTEventLogFile: Unable to get attributes for item at path %1 [error: %2]"_s.arg(
                path_, errorText(failure)));
            return false;
        }
    }
    // Counts what the file already holds: with 100 bytes there, a 20-byte append makes fileSize()
    // 120.
    size_ = quint64(facts.st_size);
    KELOptionalError error;
    if (!openFileHandleForWriting(&error)) {
        KELLog::debug(u"[Faultline:Tally] FLTEventLogFile: Unable to get open file for writing at path %1 [error: %2]"_s.arg(
            path_, error ? error->localizedDescription() : QString()));
        return false;
    }
    return true;
}

bool FLTEventLogFile::open(int flags, KELOptionalError* error) {
    // Opening over a live descriptor would leak it, so callers close first. A failed open leaves
    // fd_ at -1, the closed state.
    if (fd_ >= 0)
        throw std::logic_error("nil == _fileHandle");
    fd_ = ::open(QFile::encodeName(path_).constData(), flags | O_CLOEXEC);
    if (fd_ < 0) {
        setError(error, errno, path_);
        return false;
    }
    return true;
}

bool FLTEventLogFile::openFileHandleForWriting(KELOptionalError* error) {
    // O_APPEND: every write lands at the end, whatever else wrote to the file.
    return open(O_WRONLY | O_APPEND, error);
}

bool FLTEventLogFile::openFileHandleForReading(KELOptionalError* error) {
    return open(O_RDONLY, error);
}

void FLTEventLogFile::closeFileHandle() {
    if (fd_ >= 0)
        ::close(fd_);
    // Makes a second close harmless, as when the destructor follows an explicit one.
    fd_ = -1;
}

bool FLTEventLogFile::appendData(const QByteArray& data, KELOptionalError* error) {
    return appendBytes(data.constData(), size_t(data.size()), error);
}

bool FLTEventLogFile::appendBytes(const char* bytes, size_t length, KELOptionalError* error) {
    if (fd_ < 0)
        throw std::logic_error("nil != _fileHandle");
    // write may take only part of the bytes, so the loop goes on with the rest. size_ stays at the
    // old length until all are written, which gives the rollback its target. With size_ 100 and a
    // 50-byte record that fails after 20 bytes, the file is cut back to 100; if the cut fails too,
    // size_ becomes 120.
    size_t left = length;
    while (left > 0) {
        const ssize_t written = ::write(fd_, bytes, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            // A write that returns 0 sets no errno, so EIO stands in. The code is saved before
            // ftruncate can change errno.
            const int failure = written < 0 ? errno : EIO;
            setError(error, failure, path_);
            // No half record: a reader that goes by the records' lengths would lose every
            // record after it.
            if (left < length && ::ftruncate(fd_, off_t(size_)) != 0)
                size_ += quint64(length - left);
            return false;
        }
        bytes += written;
        left -= size_t(written);
    }
    size_ += quint64(length);
    return true;
}

bool FLTEventLogFile::resetFile(KELOptionalError* error) {
    if (fd_ < 0)
        throw std::logic_error("nil != _fileHandle");
    // No seek is needed: O_APPEND puts the next write at the new end, byte 0.
    if (::ftruncate(fd_, 0) != 0) {
        setError(error, errno, path_);
        return false;
    }
    size_ = 0;
    return true;
}

std::optional<QByteArray> FLTEventLogFile::readFromFile(KELOptionalError* error) {
    // The writing handle must go first, because open throws while one is held.
    closeFileHandle();
    std::optional<QByteArray> contents;
    KELOptionalError readError;
    if (openFileHandleForReading(&readError)) {
        QByteArray all;
        char buffer[65536];
        for (;;) {
            const ssize_t got = ::read(fd_, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                readError = FLTPOSIXError(errno, path_);
                break;
            }
            if (got == 0) {
                // Set only at end of file, so a read that fails midway returns nothing, while an
                // empty file returns an empty array.
                contents = all;
                break;
            }
            all.append(buffer, got);
        }
        closeFileHandle();
    }
    KELOptionalError reopenError;
    // Tried even after a failed read, so that appending can go on. If it fails, the contents are
    // withheld and the handle stays closed, and a later append throws. When both fail, the caller
    // gets the read error and the reopen error is only logged.
    if (!openFileHandleForWriting(&reopenError)) {
        if (readError) {
            KELLog::debug(u"[Faultline:Tally] FLTEventLogFile: Unable to reopen file for writing at path %1 [error: %2]"_s.arg(
                path_, reopenError->localizedDescription()));
        }
        if (error)
            *error = readError ? readError : reopenError;
        return std::nullopt;
    }
    if (!contents && error)
        *error = readError;
    return contents;
}

std::unique_ptr<FLTEventLogEventFile> FLTEventLogEventFile::create(const QString& path) {
    std::unique_ptr<FLTEventLogEventFile> file(new FLTEventLogEventFile(path));
    return file->initialise() ? std::move(file) : nullptr;
}

bool FLTEventLogEventFile::appendEvent(const FLTEventLogEvent& event, KELOptionalError* error) {
    // appendEventData adds to the buffer, so without this the previous record would be written
    // again. Passing the whole line to one appendBytes call lets its rollback cover the full
    // record.
    line_.clear();
    event.appendEventData(line_);
    return appendBytes(line_.data(), line_.size(), error);
}
