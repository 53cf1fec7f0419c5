#pragma once
// Writes a multipart/form-data body to an output stream part by part, counting the bytes
// written in full ("MIME-Version: 1.0" line and closing boundary included), which the
// request then sends as its Content-Length. Nothing is escaped. One thread at a time.

#include "crashsdk/network/KELURLRequest.h"

#include <QIODevice>
#include <QString>
#include <QVariant>

#include <functional>

class KELMultipartMimeStreamEncoder {
public:
    static QString generateBoundary(); // an upper-case UUID
    static QString contentTypeHTTPHeaderValueWithBoundary(const QString& boundary);

    // The stream is opened by beginEncoding() and closed by endEncoding(); an empty
    // boundary is replaced by a new one.
    KELMultipartMimeStreamEncoder(QIODevice* stream, QString boundary = {});

    void encode(const std::function<void(KELMultipartMimeStreamEncoder&)>& block);
    void beginEncoding();
    void endEncoding();

    void addValue(const QVariant& value, const QString& fieldName);
    // An empty MIME type writes "application/octet-stream" and no transfer-encoding line.
    void addFileData(const QByteArray& data, const QString& fileName, const QString& mimeType, const QString& fieldName);
    // A file that cannot be read counts as empty, and is not encoded.
    void addFile(const QString& path, const QString& fileName, const QString& mimeType, const QString& fieldName);

    bool writeData(const QByteArray& data);
    bool writeBytes(const char* bytes, qint64 length);

    [[nodiscard]] const QString& boundary() const { return boundary_; }
    [[nodiscard]] quint64 length() const { return length_; }
    [[nodiscard]] QString contentTypeHTTPHeaderValue() const;
    [[nodiscard]] QString contentLengthHTTPHeaderValue() const;

    // Encodes into memory and sets the request's Content-Type, Content-Length and body.
    static void populateRequest(KELURLRequest& request, const std::function<void(KELMultipartMimeStreamEncoder&)>& block);

private:
    bool write(const char* bytes, qint64 length); // counts only what is written in full
    QIODevice* stream_;
    QString boundary_;
    quint64 length_ = 0;
};
