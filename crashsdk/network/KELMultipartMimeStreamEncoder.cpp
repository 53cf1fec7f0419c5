/*
 * Builds a form body by writing each part straight to a device and adding up the bytes as they go.
 * beginEncoding() must come first, as it resets the count and opens the device, and endEncoding()
 * last, as it writes the closing boundary; encode() keeps that order around a caller's block.
 * Value and file parts all pass through write(), the one place where the length grows.
 * populateRequest() runs the whole sequence in memory and copies the results into a request.
 */
#include "crashsdk/network/KELMultipartMimeStreamEncoder.h"

#include "crashsdk/base/KELLog.h"

#include <QBuffer>
#include <QFile>
#include <QUuid>

using namespace Qt::StringLiterals;

QString KELMultipartMimeStreamEncoder::generateBoundary() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QString KELMultipartMimeStreamEncoder::contentTypeHTTPHeaderValueWithBoundary(const QString& boundary) {
    return u"multipart/form-data; boundary=%1"_s.arg(boundary);
}

KELMultipartMimeStreamEncoder::KELMultipartMimeStreamEncoder(QIODevice* stream, QString boundary)
    : stream_(stream), boundary_(boundary.isEmpty() ? generateBoundary() : std::move(boundary)) {}

void KELMultipartMimeStreamEncoder::encode(const std::function<void(KELMultipartMimeStreamEncoder&)>& block) {
    beginEncoding();
    block(*this);
    endEncoding();
}

void KELMultipartMimeStreamEncoder::beginEncoding() {
    length_ = 0;
    // A device that is already open keeps its mode and position, but endEncoding() closes it all
    // the same.
    if (!stream_->isOpen())
        stream_->open(QIODevice::WriteOnly);
    writeData("MIME-Version: 1.0\r\n");
}

void KELMultipartMimeStreamEncoder::endEncoding() {
    // Every part ends with a line break, so this delimiter starts on a line of its own, as the
    // multipart format requires.
    writeData(u"--%1--\r\n"_s.arg(boundary_).toUtf8());
    stream_->close();
}

void KELMultipartMimeStreamEncoder::addValue(const QVariant& value, const QString& fieldName) {
    // A refused value is logged and writes nothing, so the body stays well formed. An empty string
    // that is not null still makes a part, with an empty body.
    if (!value.isValid() || value.isNull() || fieldName.isEmpty()) {
        KELLog::log(u"[Keel] name (%1) or value (%2) is invalid"_s.arg(fieldName, value.toString()));
        return;
    }
    // One arg() call fills both places in a single pass, so a field name containing "%1" is not
    // expanded again.
    writeData(u"--%1\r\nContent-Disposition: form-data; name=\"%2\"\r\n"_s.arg(boundary_, fieldName).toUtf8());
    // The empty line ends the part's headers; what follows is its content.
    writeData("Content-Type: text/plain\r\n\r\n");
    writeData(u"%1\r\n"_s.arg(value.toString()).toUtf8());
}

void KELMultipartMimeStreamEncoder::addFileData(const QByteArray& data, const QString& fileName,
                                                const QString& mimeType, const QString& fieldName) {
    if (data.isEmpty()) {
        KELLog::log(u"[Keel] Unable to MIME encode data with zero length (%1)"_s.arg(fieldName));
        return;
    }
    if (fieldName.isEmpty() || fileName.isEmpty()) {
        KELLog::log(u"[Keel] name (%1) or fieldname (%2) is invalid"_s.arg(fieldName, fileName));
        return;
    }
    writeData(u"--%1\r\nContent-Disposition: form-data; name=\"%2\"; filename=\"%3\"\r\n"_s
                  .arg(boundary_, fieldName, fileName)
                  .toUtf8());
    if (!mimeType.isEmpty()) {
        writeData(u"Content-Type: %1\r\n"_s.arg(mimeType).toUtf8());
        writeData("Content-Transfer-Encoding: binary\r\n\r\n");
    } else {
        writeData("Content-Type: application/octet-stream\r\n\r\n");
    }
    // The bytes go out unchanged, without passing through QString, which could alter binary
    // content.
    writeData(data);
    writeData("\r\n");
}

void KELMultipartMimeStreamEncoder::addFile(const QString& path, const QString& fileName, const QString& mimeType,
                                            const QString& fieldName) {
    QFile file(path);
    // The whole file is held in memory while its part is written.
    const QByteArray data = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    addFileData(data, fileName, mimeType, fieldName);
}

bool KELMultipartMimeStreamEncoder::writeData(const QByteArray& data) {
    if (!write(data.constData(), data.size())) {
        KELLog::log(u"[Keel] Failed to write data to stream"_s);
        return false;
    }
    return true;
}

bool KELMultipartMimeStreamEncoder::writeBytes(const char* bytes, qint64 length) {
    if (!write(bytes, length)) {
        KELLog::log(u"[Keel] Failed to write bytes to stream"_s);
        return false;
    }
    return true;
}

bool KELMultipartMimeStreamEncoder::write(const char* bytes, qint64 length) {
    // A short write counts for nothing: if 5 of 10 bytes are accepted, length_ stays as it was.
    if (stream_->write(bytes, length) != length)
        return false;
    length_ += quint64(length);
    return true;
}

QString KELMultipartMimeStreamEncoder::contentTypeHTTPHeaderValue() const {
    return contentTypeHTTPHeaderValueWithBoundary(boundary_);
}

QString KELMultipartMimeStreamEncoder::contentLengthHTTPHeaderValue() const {
    // Final only after endEncoding(). A block that adds nothing, with a 36-character boundary,
    // gives 19 + 42 = 61 bytes.
    return QString::number(length_);
}

void KELMultipartMimeStreamEncoder::populateRequest(KELURLRequest& request,
                                                    const std::function<void(KELMultipartMimeStreamEncoder&)>& block) {
    QByteArray body;
    QBuffer stream(&body);
    KELMultipartMimeStreamEncoder encoder(&stream, generateBoundary());
    encoder.encode(block);
    // Both headers come from the encoder that wrote the body, so the boundary matches and the
    // length includes the closing line.
    request.setValue("Content-Type", encoder.contentTypeHTTPHeaderValue().toUtf8());
    request.setValue("Content-Length", encoder.contentLengthHTTPHeaderValue().toUtf8());
    request.body = body;
}
