#pragma once
// An append-only event log file, held open for writing at its end from construction on.
// A directory standing at the path is removed first; an existing file is appended to,
// never truncated. FLTEventLogEventFile appends records in their line form.
//
// Thread rules: not thread-safe; the analytics controller uses each file from one of its
// serial queues only.

#include "crashsdk/base/KELError.h"
#include "crashsdk/tally/eventlog/FLTEventLogEvent.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <string>

class FLTEventLogFile {
public:
    // Nothing when the file cannot be made, measured or opened for writing.
    static std::unique_ptr<FLTEventLogFile> create(const QString& path);
    static std::unique_ptr<FLTEventLogFile> create(const QString& name, const QString& directory);
    virtual ~FLTEventLogFile();
    FLTEventLogFile(const FLTEventLogFile&) = delete;
    FLTEventLogFile& operator=(const FLTEventLogFile&) = delete;

    [[nodiscard]] const QString& fileURL() const { return path_; }
    [[nodiscard]] quint64 fileSize() const { return size_; }

    bool openFileHandleForWriting(KELOptionalError* error = nullptr);
    bool openFileHandleForReading(KELOptionalError* error = nullptr);
    void closeFileHandle();
    // The handle must be open (a programming error otherwise). A short write fails and
    // cuts the file back to its size before the append.
    bool appendData(const QByteArray& data, KELOptionalError* error = nullptr);
    bool appendBytes(const char* bytes, size_t length, KELOptionalError* error = nullptr);
    bool resetFile(KELOptionalError* error = nullptr);
    // The whole file; the handle is open for writing at the end again afterwards.
    [[nodiscard]] std::optional<QByteArray> readFromFile(KELOptionalError* error = nullptr);

protected:
    explicit FLTEventLogFile(QString path);
    bool initialise();

private:
    bool open(int flags, KELOptionalError* error);
    QString path_;
    quint64 size_ = 0;
    int fd_ = -1;
};

class FLTEventLogEventFile final : public FLTEventLogFile {
public:
    static std::unique_ptr<FLTEventLogEventFile> create(const QString& path);
    // One write of the event's line, formatted in a buffer the file keeps.
    bool appendEvent(const FLTEventLogEvent& event, KELOptionalError* error = nullptr);

private:
    using FLTEventLogFile::FLTEventLogFile;
    std::string line_;
};

// An error of the file system, in the "NSPOSIXErrorDomain" with errno's code.
KELError FLTPOSIXError(int code, const QString& path);
