#pragma once
// What the fake crash-reporting service makes of an analytics upload: the multipart body
// split into its file parts, each "N.log.zip" inflated as gzip, and each log read back
// into its records by their length field (so a payload may hold any byte). Pure
// functions; any thread.

#include "tests/support/ScriptedHttpServer.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace qvtest {

struct AnalyticsRecord {
    quint64 timestamp = 0;
    QByteArray key;
    std::optional<QByteArray> payload;
};

struct AnalyticsLogFile {
    QByteArray name;        // the part's file name, "0.log.zip"
    QByteArray fieldName;
    QByteArray contentType;
    QByteArray compressed;
    std::optional<QByteArray> log; // inflated; nothing when the part is not one whole gzip stream
    QList<AnalyticsRecord> records;
    bool recordsComplete = false; // every byte of the log belonged to a well-formed record
};

struct AnalyticsUpload {
    ScriptedHttpServer::Request request;
    QList<AnalyticsLogFile> files;
};

// The whole gzip stream inflated; nothing when it is not exactly one complete stream.
std::optional<QByteArray> gunzip(const QByteArray& compressed);
// The records of a log; `complete` tells whether every byte was read as a record.
QList<AnalyticsRecord> parseEventLog(const QByteArray& log, bool* complete = nullptr);
AnalyticsUpload parseAnalyticsUpload(const ScriptedHttpServer::Request& request);
// The headers the analytics service requires, checked; an empty list when all are right.
QStringList analyticsHeaderProblems(const ScriptedHttpServer::Request& request, const QByteArray& apiKey);

} // namespace qvtest
