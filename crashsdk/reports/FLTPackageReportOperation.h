#pragma once
// Packages one report directory for upload: every file compressed with gzip beside itself
// ("<file>.gz"), then one multipart MIME file (api_key, report_id, one part per file) in
// the prepared directory, named by its boundary. Runs synchronously on the caller's thread.
//
// The package is written under a dot name (never listed) and renamed to
// "<boundary>.multipartmime" only once every byte of it was written: a full disk or a crash
// midway leaves nothing that a later launch would upload, and finalPath stays empty so the
// report stays where it is. Of a file above 64 MiB (a crash record whose writer ran away
// after its valid lines) the head goes, up to its last whole line within 64 MiB, and the
// report's own "sdk.log" gets a line that says so. Files whose names hold CR, LF or '"'
// (they would break the part headers) are left out.

#include "crashsdk/base/KELOperationQueue.h"
#include "crashsdk/reports/FLTFileManager.h"
#include "crashsdk/reports/FLTInternalReport.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

class KELMultipartMimeStreamEncoder;

class FLTPackageReportOperation : public kel::Operation {
public:
    static constexpr qint64 maximumFileSize = 64 * 1024 * 1024;

    FLTPackageReportOperation(std::shared_ptr<FLTInternalReport> report, std::shared_ptr<FLTFileManager> fileManager);

    [[nodiscard]] const std::shared_ptr<FLTInternalReport>& report() const { return report_; }
    [[nodiscard]] QString reportPath() const { return report_->path(); }
    [[nodiscard]] QString destinationDirectory() const { return fileManager_->preparedPath(); }
    [[nodiscard]] QString packagedPathWithName(const QString& name) const;
    // The name a package has while it is written.
    [[nodiscard]] QString unfinishedPathWithName(const QString& name) const;
    // The package's path once it is complete; nothing before, or after a failure or a cancel.
    [[nodiscard]] std::optional<QString> finalPath() const { return finalPath_; }

    // gzip (zlib's default level) of `data` into `path`; false when any write or the close failed.
    static bool compressData(const QByteArray& data, const QString& path);
    // Adds one file's part: compressed, or as text/plain when compression fails.
    static void encode(KELMultipartMimeStreamEncoder& encoder, const QByteArray& data, const QString& path);
    // Whether a name can go into a part header as it is.
    [[nodiscard]] static bool isSafeHeaderName(const QString& name);

    void main() override;

private:
    void addParts(KELMultipartMimeStreamEncoder& encoder);
    // Appends to the report's "sdk.log" a line for each file that goes cut.
    void noteCutFiles();

    const std::shared_ptr<FLTInternalReport> report_;
    const std::shared_ptr<FLTFileManager> fileManager_;
    std::optional<QString> finalPath_;
};
