/*
 * Feeds a multipart body to an incremental parser, which appends finished parts directly to this
 * request's argument and file lists. The parser holds pointers to those lists and to the memory
 * budget, so all of them live in the request. Data is accepted between open and close, and the
 * form counts as complete only if the parser has reached its end state by then.
 */
#include "webserver/_WSInternalWebServerMultiPartFormRequest.h"

#include "webserver/_WSInternalWebServerFunctions.h"

using namespace Qt::StringLiterals;

QString _WSInternalWebServerMultiPartFormRequest::mimeType() {
    return u"multipart/form-data"_s;
}

std::shared_ptr<_WSInternalWebServerMultiPartFormRequest> _WSInternalWebServerMultiPartFormRequest::create(
    const QString& method, const QUrl& url, const _WSInternalWebServerHeaderFields& headers,
    const QString& path, const _WSInternalWebServerFormFields& query) {
    return make<_WSInternalWebServerMultiPartFormRequest>(method, url, headers, path, query);
}

_WSInternalWebServerMultiPartFormRequest::~_WSInternalWebServerMultiPartFormRequest() = default;

// Needs the body limit to be set beforehand, because the budget copies it here. A missing boundary
// parameter and one that the parser refuses end in the same error.
bool _WSInternalWebServerMultiPartFormRequest::open(std::optional<platform::Error>* error) {
    const auto boundary =
        _WSInternalWebServerHeaderParameterValue(contentType().value_or(QString()), u"boundary"_s);
    // Filled in before the parser is created, with nothing used yet; nested parsers draw on the
    // same budget.
    m_budget = {maximumBodySize(), 0, false};
    if (boundary)
        m_parser = _WSInternalWebServerMIMEStreamParser::create(*boundary, std::nullopt, &m_arguments,
                                                                &m_files, &m_budget);
    if (!m_parser) {
        _WSInternalWebServerSetError(
            error, _WSInternalWebServerMakeError(u"Failed starting to parse multipart form data"_s));
        return false;
    }
    return true;
}

// Without a parser, before open or after close, every write fails.
bool _WSInternalWebServerMultiPartFormRequest::writeData(const QByteArray& data,
                                                         std::optional<platform::Error>* error) {
    if (m_parser && m_parser->appendBytes(data))
        return true;
    // The parser reports only success or failure, so the budget's flag tells a form that holds too
    // much in memory from a malformed body or a failed file write.
    if (m_budget.exceeded)
        _WSInternalWebServerSetError(error, _WSInternalWebServerMakeBodyTooLargeError());
    else
        _WSInternalWebServerSetError(
            error, _WSInternalWebServerMakeError(u"Failed continuing to parse multipart form data"_s));
    return false;
}

bool _WSInternalWebServerMultiPartFormRequest::close(std::optional<platform::Error>* error) {
    // The end state must be read before the parser is destroyed on the next line. A body cut off
    // before its final boundary leaves the parser short of that state, and closing then fails.
    const bool atEnd = m_parser && m_parser->isAtEnd();
    m_parser.reset();
    if (!atEnd)
        _WSInternalWebServerSetError(
            error, _WSInternalWebServerMakeError(u"Failed finishing to parse multipart form data"_s));
    return atEnd;
}

// Names may repeat in a form; the part that arrived first wins, and the others are reachable
// through the full list. The comparison is case-sensitive, and no match gives null.
_WSInternalWebServerMultiPartArgumentPtr
_WSInternalWebServerMultiPartFormRequest::firstArgumentForControlName(const QString& name) const {
    for (const auto& argument : m_arguments) {
        if (argument->controlName() == name)
            return argument;
    }
    return nullptr;
}

_WSInternalWebServerMultiPartFilePtr
_WSInternalWebServerMultiPartFormRequest::firstFileForControlName(const QString& name) const {
    for (const auto& file : m_files) {
        if (file->controlName() == name)
            return file;
    }
    return nullptr;
}

QString _WSInternalWebServerMultiPartFormRequest::description() const {
    QString text = _WSInternalWebServerRequest::description();
    if (!m_arguments.isEmpty()) {
        text += u'\n';
        // The values go into one arg() call, which replaces all placeholders in a single pass, so
        // a control name containing "%2" is not expanded again.
        for (const auto& argument : m_arguments)
            text += u"\n%1 (%2)\n"_s.arg(argument->controlName(), argument->contentType()) +
                    _WSInternalWebServerDataSummary(argument->data(), argument->contentType());
    }
    if (!m_files.isEmpty()) {
        text += u'\n';
        for (const auto& file : m_files)
            text += u"\n%1 (%2): %3\n{%4}"_s.arg(file->controlName(), file->contentType(), file->fileName(),
                                                 file->temporaryPath());
    }
    return text;
}
