/*
 * Gives access to one report folder: its identifier, the paths of its files, which kinds of events
 * it holds, and values from its metadata. Opening by path alone takes the identifier from the
 * metadata, or from the folder's name when a crash record is readable. The parsed metadata is kept
 * in metadata_, and the getters look values up there by line, section and key. That cache is
 * filled on demand without a lock, so one report should not be queried from several threads at
 * once.
 */
#include "crashsdk/reports/FLTInternalReport.h"

#include "crashsdk/base/KELLog.h"
#include "crashsdk/capture/FLTContext.h"
#include "crashsdk/capture/FLTFileReader.h"

#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace {

QString name(const char* recordName) {
    return QString::fromLatin1(recordName);
}

} // namespace

FLTInternalReport::FLTInternalReport(QString path, QString identifier)
    : path_(std::move(path)),
      identifier_(std::move(identifier)) {}

std::shared_ptr<FLTInternalReport> FLTInternalReport::reportWithPath(const QString& path) {
    const std::optional<QVariantList> metadata = readMetadataAtPath(path + u'/' + name(FLTRecordNames::metadata));
    // A missing file, line, section or key all end in an invalid QVariant, so the one check below
    // covers every case.
    const QVariant identifier =
        metadata ? metadata->value(0).toMap().value(u"identity"_s).toMap().value(u"session_id"_s) : QVariant();
    // The type is tested first because toString would also turn a number into text and accept it.
    if (identifier.typeId() != QMetaType::QString || identifier.toString().isEmpty()) {
        KELLog::log(u"[Faultline:Crash] Unable to read identifier at path %1"_s.arg(path));
        if (!hasReadableCrashRecord(path))
            return nullptr;
        // The folder is named by the run's execution identifier, which is what the
        // metadata would have said.
        KELLog::log(u"[Faultline:Crash] Using the folder's name as the identifier of the crash at path %1"_s.arg(path));
        // This way leaves metadata_ unset, so the first getter reads the file again and can still
        // find other values.
        return reportWithPath(path, QFileInfo(path).fileName());
    }
    std::shared_ptr<FLTInternalReport> report(new FLTInternalReport(path, identifier.toString()));
    // Hands over what was parsed above, so the getters need no second read.
    report->metadata_ = metadata;
    return report;
}

bool FLTInternalReport::hasReadableCrashRecord(const QString& path) {
    // A record that exists but has no readable section does not end the search; the next kind is
    // tried.
    for (const QString& file : crashFilenames()) {
        if (!QFileInfo::exists(path + u'/' + file))
            continue;
        // One line that parses is enough: a record of millions of lines is not parsed whole.
        const std::optional<QByteArray> bytes = FLTFileReadHead(path + u'/' + file);
        if (bytes && FLTFileHasSection(*bytes))
            return true;
    }
    return false;
}

std::shared_ptr<FLTInternalReport> FLTInternalReport::reportWithPath(const QString& path,
                                                                     const QString& executionIdentifier) {
    if (path.isEmpty() || executionIdentifier.isEmpty())
        return nullptr;
    return std::shared_ptr<FLTInternalReport>(new FLTInternalReport(path, executionIdentifier));
}

std::optional<QVariantList> FLTInternalReport::readMetadataAtPath(const QString& path) {
    std::optional<QVariantList> lines = FLTFileReadSections(path, false);
    // An empty list counts as a failed read, so callers have one case to handle.
    if (!lines || lines->isEmpty())
        return std::nullopt;
    return lines;
}

QString FLTInternalReport::directoryName() const {
    return QFileInfo(path_).fileName();
}

QString FLTInternalReport::pathForContentFile(const QString& file) const {
    return path_ + u'/' + file;
}

QString FLTInternalReport::metadataPath() const {
    return pathForContentFile(name(FLTRecordNames::metadata));
}

QString FLTInternalReport::binaryImagePath() const {
    return pathForContentFile(name(FLTRecordNames::binaryImages));
}

const QStringList& FLTInternalReport::crashFilenames() {
    // Built on the first call and shared afterwards; initialisation of a local static is
    // thread-safe. Callers go through the names in this order.
    static const QStringList names = {name(FLTRecordNames::exception), name(FLTRecordNames::machException),
                                      name(FLTRecordNames::signal)};
    return names;
}

bool FLTInternalReport::isCrash() const {
    // Existence alone decides, so an empty crash file counts here, whereas hasReadableCrashRecord
    // wants a section that parses.
    for (const QString& file : crashFilenames()) {
        if (QFileInfo::exists(pathForContentFile(file)))
            return true;
    }
    return false;
}

bool FLTInternalReport::needsToBeSubmitted() const {
    // Wider than isCrash: custom exceptions and recorded errors count too. A folder with only an
    // errorsA file is submitted although isCrash answers false.
    for (const char* file : {FLTRecordNames::exception, FLTRecordNames::signal, FLTRecordNames::customExceptionA,
                             FLTRecordNames::customExceptionB, FLTRecordNames::machException, FLTRecordNames::errorsA,
                             FLTRecordNames::errorsB}) {
        if (QFileInfo::exists(pathForContentFile(name(file))))
            return true;
    }
    return false;
}

// The block gets all three paths whether or not the files exist, so it has to cope with a missing
// one.
void FLTInternalReport::enumerateSymbolicatableFilesInContent(const std::function<void(const QString& path)>& block) const {
    for (const QString& file : crashFilenames())
        block(pathForContentFile(file));
}

QVariantList FLTInternalReport::metadataSections() {
    // A failed read is stored as an empty list, so it is not repeated and later lookups find
    // nothing.
    if (!metadata_)
        metadata_ = readMetadataAtPath(metadataPath()).value_or(QVariantList());
    return *metadata_;
}

QVariant FLTInternalReport::metadataValue(int line, const QString& section, const QString& key) {
    // Each step tolerates absence: a line past the end, a value that is no map or an unknown key
    // gives an empty value that passes down the chain.
    return metadataSections().value(line).toMap().value(section).toMap().value(key);
}

std::optional<QString> FLTInternalReport::metadataString(int line, const QString& section, const QString& key) {
    const QVariant value = metadataValue(line, section, key);
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

std::optional<QString> FLTInternalReport::APIKey() {
    return metadataString(0, u"identity"_s, u"api_key"_s);
}

std::optional<QDateTime> FLTInternalReport::dateCreated() {
    const QVariant started = metadataValue(0, u"identity"_s, u"started_at"_s);
    // Only an unsigned 64-bit value is taken; a number held as another type or as text gives
    // nothing. The value counts seconds, so 86400 is one day after the epoch, in UTC.
    if (started.typeId() != QMetaType::ULongLong)
        return std::nullopt;
    return QDateTime::fromSecsSinceEpoch(qint64(started.toULongLong()), Qt::UTC);
}

std::optional<QString> FLTInternalReport::OSVersion() {
    // Lines count from 0: identity is expected in the first, host in the second and application in
    // the third. A writer that changed this order would leave these getters without values.
    return metadataString(1, u"host"_s, u"os_display_version"_s);
}

std::optional<QString> FLTInternalReport::OSBuildVersion() {
    return metadataString(1, u"host"_s, u"os_build_version"_s);
}

std::optional<QString> FLTInternalReport::bundleVersion() {
    return metadataString(2, u"application"_s, u"build_version"_s);
}

std::optional<QString> FLTInternalReport::bundleShortVersionString() {
    // Reads the same section as bundleVersion but a different key, so either value can be present
    // without the other.
    return metadataString(2, u"application"_s, u"display_version"_s);
}
