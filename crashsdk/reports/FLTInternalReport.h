#pragma once
// One report directory of the store: its identifier, the names of its record files and
// the values of its metadata record ("identity", "host" and "application" lines).
// Used from one queue at a time; the metadata is read on first use and kept.

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <functional>
#include <memory>
#include <optional>

class FLTInternalReport {
public:
    // Opened from a directory, identified by its metadata's "session_id". Without one
    // (metadata left empty by a full disk), a directory that holds a readable crash record
    // is opened under its own name, so that the crash is not lost; any other gives nothing.
    static std::shared_ptr<FLTInternalReport> reportWithPath(const QString& path);
    // Nothing unless both are given.
    static std::shared_ptr<FLTInternalReport> reportWithPath(const QString& path, const QString& executionIdentifier);
    // One map per line of the record, in file order; nothing when unreadable or empty.
    static std::optional<QVariantList> readMetadataAtPath(const QString& path);

    [[nodiscard]] QString path() const { return path_; }
    void setPath(const QString& path) { path_ = path; }
    [[nodiscard]] QString identifier() const { return identifier_; }
    [[nodiscard]] QString directoryName() const;
    [[nodiscard]] QString pathForContentFile(const QString& name) const;
    [[nodiscard]] QString metadataPath() const;
    [[nodiscard]] QString binaryImagePath() const;
    [[nodiscard]] static const QStringList& crashFilenames();
    [[nodiscard]] bool isCrash() const;
    [[nodiscard]] bool needsToBeSubmitted() const;
    void enumerateSymbolicatableFilesInContent(const std::function<void(const QString& path)>& block) const;

    [[nodiscard]] QVariantList metadataSections();
    [[nodiscard]] std::optional<QString> APIKey();
    [[nodiscard]] std::optional<QDateTime> dateCreated();
    [[nodiscard]] std::optional<QString> OSVersion();
    [[nodiscard]] std::optional<QString> OSBuildVersion();
    [[nodiscard]] std::optional<QString> bundleVersion();
    [[nodiscard]] std::optional<QString> bundleShortVersionString();
    [[nodiscard]] std::optional<QVariantMap> customKeys() const { return std::nullopt; }

private:
    // Whether one of the crash records of the directory at `path` has a line that parses.
    static bool hasReadableCrashRecord(const QString& path);
    FLTInternalReport(QString path, QString identifier);
    [[nodiscard]] QVariant metadataValue(int line, const QString& section, const QString& key);
    [[nodiscard]] std::optional<QString> metadataString(int line, const QString& section, const QString& key);

    QString path_;
    QString identifier_;
    std::optional<QVariantList> metadata_;
};
