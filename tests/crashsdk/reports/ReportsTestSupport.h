#pragma once
// Report directories for the report tests: a store in a temporary folder and reports
// written as record lines, as the capture leaves them. Main thread only.

#include "crashsdk/reports/FLTFileManager.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <utility>

namespace reportstest {

// A report store under a temporary root, its directories made.
struct Store {
    Store();
    QTemporaryDir root;
    std::shared_ptr<FLTFileManager> files;
    // A report directory in "active" named `identifier`, with a metadata record (api key,
    // session id, start time, host and application lines) and the given files.
    QString addReport(const QString& identifier, const QList<std::pair<QString, QByteArray>>& contents = {},
                      const QByteArray& apiKey = "\"0123456789abcdef\"");
};

QByteArray metadataRecord(const QString& identifier, const QByteArray& apiKey = "\"0123456789abcdef\"");
void writeFile(const QString& path, const QByteArray& content);
QByteArray readFile(const QString& path);

} // namespace reportstest
