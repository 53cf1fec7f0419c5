// What a later launch reads of an earlier run's report, over arbitrary bytes: the bytes as a
// crash record's threads, as a metadata record (and every value read from it), and as a
// beta update answer.

#include "crashsdk/reports/FLTBetaUpdate.h"
#include "crashsdk/reports/FLTInternalReport.h"
#include "crashsdk/reports/FLTProcessReportOperation.h"

#include <QFile>
#include <QTemporaryDir>

namespace {

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static QTemporaryDir directory;
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString record = directory.path() + QStringLiteral("/signal.clsrecord");
    writeFile(record, bytes);
    (void)FLTProcessReportOperation::threadArrayFromFile(record);

    writeFile(directory.path() + QStringLiteral("/metadata.clsrecord"), bytes);
    if (const auto report = FLTInternalReport::reportWithPath(directory.path())) {
        (void)report->APIKey();
        (void)report->dateCreated();
        (void)report->OSVersion();
        (void)report->OSBuildVersion();
        (void)report->bundleVersion();
        (void)report->bundleShortVersionString();
    }

    KELOptionalError error;
    (void)FLTBetaUpdate::updateWithData(bytes, &error);
    return 0;
}
