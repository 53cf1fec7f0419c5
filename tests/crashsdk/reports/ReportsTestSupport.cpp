/*
 * Builds report directories on disk for the report tests. A store prepares its directory tree
 * under a temporary root, and adding a report writes a metadata record and then the caller's files
 * through the shared write helper.
 */
#include "tests/crashsdk/reports/ReportsTestSupport.h"

#include <QDir>
#include <QFile>

#include <csignal>

namespace reportstest {

Store::Store()
    : files(std::make_shared<FLTFileManager>(root.path() + QStringLiteral("/com.faultline.data/com.example.app"))) {
    files->prepareForNewLaunch();
}

bool KitStandIn::reportingControllerEnsureDeliveryOfUnixSignal(FLTCrashReportingController&, int signal) {
    return signal == SIGSEGV || signal == SIGTRAP;
}

// The key is inserted as raw JSON, so a string value must bring its own quotes, as the default
// argument does.
QByteArray metadataRecord(const QString& identifier, const QByteArray& apiKey) {
    return "{\"identity\":{\"generator\":\"Faultline Mac SDK/3.7.0\",\"api_key\":" + apiKey +
           ",\"started_at\":1797135215,\"session_id\":\"" + identifier.toUtf8() +
           "\"}}\n{\"host\":{\"model\":\"Standard PC\",\"os_build_version\":\"6.1.0-18-amd64\","
           "\"os_display_version\":\"12.0.0\",\"platform\":\"mac\"}}\n"
           "{\"application\":{\"bundle_id\":\"com.example.app\",\"build_version\":\"7\",\"display_version\":\"1.2\"}}\n";
}

QString Store::addReport(const QString& identifier, const QList<std::pair<QString, QByteArray>>& contents,
                         const QByteArray& apiKey) {
    const QString path = files->activePath() + u'/' + identifier;
    QDir().mkpath(path);
    // Written first, so an entry of the same name in `contents` replaces it.
    writeFile(path + QStringLiteral("/metadata.clsrecord"), metadataRecord(identifier, apiKey));
    for (const auto& [name, content] : contents)
        writeFile(path + u'/' + name, content);
    return path;
}

// A file that can't be opened is skipped silently.
void writeFile(const QString& path, const QByteArray& content) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(content);
}

// An unreadable file and an empty one both give an empty array.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace reportstest
