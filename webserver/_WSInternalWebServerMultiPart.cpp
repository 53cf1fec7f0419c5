/*
 * Holds the parts of a parsed form: a shared base with the control name and content type, fields
 * whose bytes stay in memory, and uploads that own a file on disk. The constructors derive the
 * MIME type and the decoded text once, so later reads do no work. An upload's file lives as long
 * as its object, so whoever holds the last shared pointer decides when it goes.
 */
#include "webserver/_WSInternalWebServerMultiPart.h"

#include "webserver/_WSInternalWebServerFunctions.h"

#include <QFile>

#include <unistd.h>

using namespace Qt::StringLiterals;

_WSInternalWebServerMultiPart::_WSInternalWebServerMultiPart(const QString& controlName,
                                                             const QString& contentType)
    : m_controlName(controlName)
    , m_contentType(contentType)
    , m_mimeType(_WSInternalWebServerHeaderValueWithoutParameters(contentType)) {}

_WSInternalWebServerMultiPartArgument::_WSInternalWebServerMultiPartArgument(const QString& controlName,
                                                                             const QString& contentType,
                                                                             const QByteArray& data)
    : _WSInternalWebServerMultiPart(controlName, contentType)
    , m_data(data) {
    // The whole content type is passed on, not just the MIME type, because the charset parameter
    // is needed for decoding.
    if (contentType.startsWith(u"text/"_s))
        m_string = _WSInternalWebServerDecodeText(data, contentType);
}

QString _WSInternalWebServerMultiPartArgument::description() const {
    return u"<%1 | '%2' | %3 bytes>"_s.arg(u"_WSInternalWebServerMultiPartArgument"_s, mimeType(),
                                           QString::number(m_data.size()));
}

_WSInternalWebServerMultiPartFile::_WSInternalWebServerMultiPartFile(const QString& controlName,
                                                                     const QString& contentType,
                                                                     const QString& fileName,
                                                                     const QString& temporaryPath)
    : _WSInternalWebServerMultiPart(controlName, contentType)
    , m_fileName(fileName)
    , m_temporaryPath(temporaryPath) {}

// The result is ignored, since a handler may already have moved the file away. Two objects must
// not share a path, or the first one destroyed removes the other's file.
_WSInternalWebServerMultiPartFile::~_WSInternalWebServerMultiPartFile() {
    ::unlink(QFile::encodeName(m_temporaryPath).constData());
}

QString _WSInternalWebServerMultiPartFile::description() const {
    return u"<%1 | '%2' | '%3>'"_s.arg(u"_WSInternalWebServerMultiPartFile"_s, mimeType(), m_fileName);
}
