/*
 * Streams a request body to a temporary file instead of holding it in memory. The path is chosen
 * at initialisation, the file is created by open, filled by writeData and finished by close, in
 * that order. The destructor cleans up whatever stage was reached, so a request dropped halfway
 * leaves neither a descriptor nor a file at that path.
 */
#include "webserver/_WSInternalWebServerFileRequest.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

QString _WSInternalWebServerNewTemporaryPath() {
    return QDir::tempPath() + u'/' + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

int _WSInternalWebServerCreateTemporaryFile(const QString& path) {
    // O_EXCL makes an existing name an error instead of overwriting it, and O_CLOEXEC keeps the
    // descriptor out of programs started later.
    return ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  0600);
}

std::shared_ptr<_WSInternalWebServerFileRequest>
_WSInternalWebServerFileRequest::create(const QString& method, const QUrl& url,
                                        const _WSInternalWebServerHeaderFields& headers, const QString& path,
                                        const _WSInternalWebServerFormFields& query) {
    return make<_WSInternalWebServerFileRequest>(method, url, headers, path, query);
}

bool _WSInternalWebServerFileRequest::initWithMethod(const QString& method, const QUrl& url,
                                                     const _WSInternalWebServerHeaderFields& headers,
                                                     const QString& path,
                                                     const _WSInternalWebServerFormFields& query) {
    if (!_WSInternalWebServerRequest::initWithMethod(method, url, headers, path, query))
        return false;
    m_temporaryPath = _WSInternalWebServerNewTemporaryPath();
    return true;
}

// A handler that wants to keep the upload must move it before the last reference goes. The unlink
// then finds nothing at the old path, and its result is ignored.
_WSInternalWebServerFileRequest::~_WSInternalWebServerFileRequest() {
    if (m_file != -1)
        ::close(m_file);
    ::unlink(QFile::encodeName(m_temporaryPath).constData());
}

bool _WSInternalWebServerFileRequest::open(std::optional<platform::Error>* error) {
    m_file = _WSInternalWebServerCreateTemporaryFile(m_temporaryPath);
    if (m_file == -1) {
        _WSInternalWebServerSetError(error, _WSInternalWebServerMakePOSIXError(errno));
        return false;
    }
    return true;
}

bool _WSInternalWebServerFileRequest::writeData(const QByteArray& data,
                                                std::optional<platform::Error>* error) {
    // The helper returns 0 on success and otherwise the error number itself, so errno is not
    // consulted here.
    if (const int failure = _WSInternalWebServerWriteAll(m_file, data.constData(), data.size())) {
        _WSInternalWebServerSetError(error, _WSInternalWebServerMakePOSIXError(failure));
        return false;
    }
    return true;
}

bool _WSInternalWebServerFileRequest::close(std::optional<platform::Error>* error) {
    const int result = ::close(m_file);
    // Cleared even when closing failed, so that the destructor does not close the same number
    // again, which could by then belong to another file.
    m_file = -1;
    if (result < 0) {
        _WSInternalWebServerSetError(error, _WSInternalWebServerMakePOSIXError(errno));
        return false;
    }
    return true;
}

QString _WSInternalWebServerFileRequest::description() const {
    return _WSInternalWebServerRequest::description() + u"\n\n{%1}"_s.arg(m_temporaryPath);
}
