#pragma once
// A remote URL seen as a file: no size, named by the last component of its path.
// Immutable: safe on any thread.

#include "catalogue/QVFileProtocol.h"

#include <memory>

class QVURLFile : public QVFileProtocol {
public:
    explicit QVURLFile(QUrl url) : m_url(std::move(url)) {}

    // A file for any URL but a file URL; null for a file URL.
    [[nodiscard]] static std::shared_ptr<QVURLFile> fileWithRemoteURL(const QUrl& url);

    qint64 fileType() const override { return TypePlayable; }
    QString basename() const override;
    QUrl URL() const override { return m_url; }
    qint64 fileSize() const override { return -1; }

private:
    const QUrl m_url;
};
