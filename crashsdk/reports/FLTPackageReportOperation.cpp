/*
 * Turns one report directory into a single multipart package. main has addParts write the package
 * through FLTFileManager::writeAtomically: first the API key and report identifier, then the
 * report's files, each of which encode compresses to a .gz beside the original and adds from
 * there. Because those .gz files land in the directory being walked, both walks pass over that
 * extension. A file that cannot be used is logged and left out, while a failed package write or a
 * cancellation fails the whole run and leaves finalPath_ empty.
 */
#include "crashsdk/reports/FLTPackageReportOperation.h"

#include "crashsdk/capture/FLTContext.h"
#include "crashsdk/capture/FLTFileReader.h"
#include "crashsdk/capture/FLTSDKLog.h"
#include "crashsdk/network/KELMultipartMimeStreamEncoder.h"
#include "crashsdk/reports/FLTFileManager.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#include <zlib.h>

using namespace Qt::StringLiterals;

namespace {

// A package file that remembers whether any write fell short (QFile forgets a write
// error once it closes cleanly).
class CheckedFile final : public QFile {
public:
    using QFile::QFile;
    [[nodiscard]] bool failed() const { return failed_; }

protected:
    // A write of 100 bytes that stores only 40 returns 40 as usual but also sets the flag, so the
    // loss is noticed even where the writer ignores the count.
    qint64 writeData(const char* data, qint64 length) override {
        const qint64 written = QFile::writeData(data, length);
        if (written != length)
            failed_ = true;
        return written;
    }

private:
    // Not reset by later writes that succeed: one gap spoils the whole package.
    bool failed_ = false;
};

// File name in the bytes the system uses, for zlib and the C-style log calls, which take no
// QString.
QByteArray local(const QString& text) {
    return QFile::encodeName(text);
}

// The file's bytes (of a file above the bound, its head), or nothing when it is empty or
// unreadable.
std::optional<QByteArray> readReportFile(const QString& path) {
    std::optional<QByteArray> data = FLTFileReadHead(path, FLTPackageReportOperation::maximumFileSize);
    if (!data || data->isEmpty())
        return std::nullopt;
    return data;
}

bool writeBytesToGZFile(const char* bytes, size_t length, gzFile file) {
    while (length > 0) {
        // Cleared so that the log line does not show an errno left by some earlier call.
        errno = 0;
        // gzwrite takes an unsigned length but returns an int, so a piece must fit an int. At 1
        // GiB a piece, 2.5 GiB goes in three calls of 1, 1 and 0.5 GiB.
        const unsigned chunk = unsigned(std::min<size_t>(length, 1u << 30));
        const int written = gzwrite(file, bytes, chunk);
        if (written <= 0) {
            int gzError = 0;
            // The text belongs to the gzFile, so it has to be read before the caller closes the
            // file.
            const char* gzText = gzerror(file, &gzError);
            FLTSDKLog("%s: Error: failed to write compressed bytes %d, %s, %s \n", "writeBytes:length:toGZFile:", gzError,
                      gzText, FLTStrError(errno));
            return false;
        }
        bytes += written;
        length -= size_t(written);
    }
    return true;
}

} // namespace

FLTPackageReportOperation::FLTPackageReportOperation(std::shared_ptr<FLTInternalReport> report,
                                                     std::shared_ptr<FLTFileManager> fileManager)
    : report_(std::move(report)),
      fileManager_(std::move(fileManager)) {}

// main passes the boundary as the name, so a package's base name is also the boundary between its
// parts.
QString FLTPackageReportOperation::packagedPathWithName(const QString& name) const {
    return destinationDirectory() + u'/' + name + u".multipartmime"_s;
}

QString FLTPackageReportOperation::unfinishedPathWithName(const QString& name) const {
    return destinationDirectory() + u"/."_s + name + u".multipartmime"_s;
}

// The name goes into a header line of its part: a line break would end that line early, and a
// quotation mark would end a quoted value, as in a"b.log.
bool FLTPackageReportOperation::isSafeHeaderName(const QString& name) {
    return !name.isEmpty() && !name.contains(u'\r') && !name.contains(u'\n') && !name.contains(u'"');
}

bool FLTPackageReportOperation::compressData(const QByteArray& data, const QString& path) {
    return FLTFileManager::writeAtomically(path, [&data](const QString& temporary) {
        const gzFile file = gzopen(local(temporary).constData(), "w");
        if (!file) {
            FLTSDKLog("%s: Error: unable to open file for compression %s\n", "compressData:toPath:", FLTStrError(errno));
            return false;
        }
        // Empty data counts as a failure, but the file is still closed below. There gzclose stands
        // before result in the condition, so that it runs after a failed write as well.
        bool result = !data.isEmpty() && writeBytesToGZFile(data.constData(), size_t(data.size()), file);
        // The close writes the rest of the stream: a failure there is a failed compression too.
        result = gzclose(file) == Z_OK && result;
        return result;
    });
}

void FLTPackageReportOperation::encode(KELMultipartMimeStreamEncoder& encoder, const QByteArray& data, const QString& path) {
    if (path.isEmpty()) {
        FLTSDKLog("%s: Error: path is invalid\n", "encode:data:fromPath:");
        return;
    }
    // For a file sdk.log this writes sdk.log.gz next to it and passes on both names, sdk.log.gz
    // and sdk.log.
    const QString name = QFileInfo(path).fileName();
    const QString compressed = path + u".gz"_s;
    if (compressData(data, compressed)) {
        encoder.addFile(compressed, name + u".gz"_s, u"application/x-gzip"_s, name);
        return;
    }
    FLTSDKLog("%s: Error: compression failed for %s\n", "encode:data:fromPath:", local(path).constData());
    // When compression fails, for instance on a full disk, the bytes go in from memory as they
    // are, and the type text/plain marks the difference.
    encoder.addFileData(data, name + u".gz"_s, u"text/plain"_s, name);
}

// Notes are gathered first and written after the walk, so the log does not grow while sizes are
// being read. A file of exactly maximumFileSize is sent whole and gets no note.
void FLTPackageReportOperation::noteCutFiles() {
    QByteArray notes;
    fileManager_->enumerateFilesInDirectory(reportPath(), [&](const QString& path, const QString& extension) {
        const qint64 size = QFileInfo(path).size();
        if (extension == u"gz"_s || size <= maximumFileSize)
            return;
        notes += "FLTPackageReportOperation: " + local(QFileInfo(path).fileName()) + " is " + QByteArray::number(size) +
                 " bytes: sent up to its last whole line within its first " + QByteArray::number(maximumFileSize) +
                 " bytes\n";
    });
    if (notes.isEmpty())
        return;
    QFile log(report_->pathForContentFile(QString::fromLatin1(FLTRecordNames::sdkLog)));
    // Append keeps what the log already holds and creates it if missing. A failure is only logged,
    // since the package is still worth sending without the note.
    if (!log.open(QIODevice::WriteOnly | QIODevice::Append) || log.write(notes) != notes.size())
        FLTSDKLog("%s: Error: unable to note a cut file in %s\n", "main", local(log.fileName()).constData());
}

void FLTPackageReportOperation::addParts(KELMultipartMimeStreamEncoder& encoder) {
    // Before any file goes in: the report's own log, which says what was cut, is one of them.
    noteCutFiles();
    // A report without a key is still packaged, just without that part.
    const std::optional<QString> APIKey = report_->APIKey();
    if (APIKey)
        encoder.addValue(*APIKey, u"api_key"_s);
    const QString identifier = report_->identifier();
    if (!identifier.isEmpty())
        encoder.addValue(identifier, u"report_id"_s);
    fileManager_->enumerateFilesInDirectory(reportPath(), [&](const QString& path, const QString& extension) {
        // Cancelling does not stop the walk but makes the remaining files pass quickly; main then
        // rejects the unfinished package.
        if (isCancelled() || extension == u"gz"_s)
            return;
        const QString name = QFileInfo(path).fileName();
        if (!isSafeHeaderName(name)) {
            FLTSDKLog("%s: Error: file name cannot go into a part header: %s\n", "main", local(name).constData());
            return;
        }
        const std::optional<QByteArray> data = readReportFile(path);
        if (!data) {
            FLTSDKLog("%s: Error: unable to read data for compression: %s\n", "main", local(name).constData());
            return;
        }
        encode(encoder, *data, path);
    });
}

void FLTPackageReportOperation::main() {
    // Cleared first, so that a failed second run does not leave the path of an earlier package.
    finalPath_.reset();
    const QString boundary = KELMultipartMimeStreamEncoder::generateBoundary();
    const QString packaged = packagedPathWithName(boundary);
    const bool written = FLTFileManager::writeAtomically(packaged, [&](const QString& unfinished) {
        CheckedFile stream(unfinished);
        // Unbuffered, so each write reaches the system at once. With a buffer, a full disk might
        // show only at the flush on close, after the check below has passed.
        if (!stream.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
            FLTSDKLog("%s: Error: unable to open package %s\n", "main", local(unfinished).constData());
            return false;
        }
        KELMultipartMimeStreamEncoder encoder(&stream, boundary);
        encoder.encode([this](KELMultipartMimeStreamEncoder& parts) { addParts(parts); });
        // The encoder's callback returns nothing, so the stream itself is asked whether all went
        // well; a cancelled run fails too, but without an error in the log.
        if (isCancelled() || stream.failed() || stream.error() != QFileDevice::NoError) {
            if (!isCancelled())
                FLTSDKLog("%s: Error: package write fell short %s\n", "main", local(unfinished).constData());
            return false;
        }
        return true;
    });
    if (written)
        finalPath_ = packaged;
}
