#pragma once
// A file on a local volume. A bare episode file ("05 Pilot.mkv") takes a readable
// name from its folder ("Some Show S02E05"). The file is named by its path's bytes
// (`nativePath`, and its URL escapes them); `path` is their text, shown with U+FFFD for
// bytes that are not UTF-8. Immutable after construction except
// for the display name, computed once under a lock: safe to read from any thread.

#include "catalogue/QVFileProtocol.h"

#include <QString>
#include <QUrl>

#include <memory>
#include <mutex>
#include <optional>

class QVFilesystemFile : public QVFileProtocol {
public:
    QVFilesystemFile(QByteArray nativePath, qint64 fileSize);
    // With the URL it was named by (which names the same bytes).
    QVFilesystemFile(QByteArray nativePath, QUrl url, qint64 fileSize);

    // A file for a file URL, with no size yet (-1); null for any other URL.
    [[nodiscard]] static std::shared_ptr<QVFilesystemFile> fileWithFileURL(const QUrl& url);

    const QString& path() const { return m_path; }
    const QByteArray& nativePath() const { return m_nativePath; }

    qint64 fileType() const override { return TypePlayable; }
    QString basename() const override;
    // The display name, made from the path's bytes with those that are not UTF-8 kept
    // apart (platform::FileURL::distinctText): two names that show alike keep two positions.
    QString positionKey() const override;
    // The display name made from the path read as Latin-1 where it is not UTF-8.
    QString identificationName() const override;
    QUrl URL() const override { return m_url; }
    qint64 fileSize() const override { return m_fileSize; }

    // Whether the name starts with an optional "e"/"E", then digits followed by white
    // space; the digits' value is the episode number.
    [[nodiscard]] static bool filenameLooksLikeBareEpisode(const QString& name, qint64* episode);
    // The first "S<n>" or "season <n>" (any case) in a folder name: the text before
    // it, trimmed, is the show name and n the season.
    [[nodiscard]] static bool extractShowNameAndSeasonFromName(const QString& name, QString* showName,
                                                               qint64* season);

private:
    // The shown name of the file at `path` (its text).
    static QString displayName(const QString& path);

    const QByteArray m_nativePath;
    const QString m_path;
    const QUrl m_url;
    const qint64 m_fileSize;
    mutable std::once_flag m_basenameOnce;
    mutable QString m_basename;
};
