/*
 * Parses a form body once it has arrived: the base class collects the bytes, and close() decodes
 * them to text and splits them into the fields that arguments() returns.
 */
#include "webserver/_WSInternalWebServerURLEncodedFormRequest.h"

#include "webserver/_WSInternalWebServerFunctions.h"

using namespace Qt::StringLiterals;

QString _WSInternalWebServerURLEncodedFormRequest::mimeType() {
    return u"application/x-www-form-urlencoded"_s;
}

std::shared_ptr<_WSInternalWebServerURLEncodedFormRequest> _WSInternalWebServerURLEncodedFormRequest::create(
    const QString& method, const QUrl& url, const _WSInternalWebServerHeaderFields& headers,
    const QString& path, const _WSInternalWebServerFormFields& query) {
    return make<_WSInternalWebServerURLEncodedFormRequest>(method, url, headers, path, query);
}

bool _WSInternalWebServerURLEncodedFormRequest::close(std::optional<platform::Error>* error) {
    // The base must close first, as data() is read next; if it fails, `m_arguments` stays as it
    // was.
    if (!_WSInternalWebServerDataRequest::close(error))
        return false;
    const auto text = _WSInternalWebServerDecodeText(data(), contentType().value_or(QString()));
    // Text that cannot be decoded is no error: the fields are emptied and the close still
    // succeeds.
    m_arguments = text ? _WSInternalWebServerFormFieldsFromString(*text) : _WSInternalWebServerFormFields();
    return true;
}

QString _WSInternalWebServerURLEncodedFormRequest::description() const {
    QString text = _WSInternalWebServerDataRequest::description() + u'\n';
    // One arg call fills both places, so a "%2" inside a name is not substituted.
    for (auto it = m_arguments.cbegin(); it != m_arguments.cend(); ++it)
        text += u"\n%1 = %2"_s.arg(it.key(), it.value());
    return text;
}
