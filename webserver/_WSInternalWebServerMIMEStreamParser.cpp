/*
 * Splits a multipart body that arrives in pieces into fields kept in memory and files written to
 * disk. appendBytes() adds to a buffer and runs a state machine: Start looks for the first
 * boundary, Headers waits for the empty line, Content looks for the boundary that closes the part,
 * and End parses nothing more. A nested multipart/mixed part is fed to a sub-parser that shares
 * the output lists and the memory budget. A result of false means that parsing failed.
 */
#include "webserver/_WSInternalWebServerMIMEStreamParser.h"

#include "webserver/_WSInternalWebServerFileRequest.h"
#include "webserver/_WSInternalWebServerFunctions.h"
#include "webserver/_WSInternalWebServerLog.h"

#include <QFile>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {
const QByteArray kCRLF = QByteArrayLiteral("\r\n");
const QByteArray kCRLFCRLF = QByteArrayLiteral("\r\n\r\n");
const QByteArray kDashDashCRLF = QByteArrayLiteral("--\r\n");
constexpr qsizetype kInitialCapacity = 262144;
constexpr int kMaximumNesting = 4;
} // namespace

// Gives null for an empty or non-ASCII boundary and for nesting deeper than the limit. The lists
// and the budget are borrowed, so they must outlive the parser.
std::unique_ptr<_WSInternalWebServerMIMEStreamParser> _WSInternalWebServerMIMEStreamParser::create(
    const QString& boundary, const std::optional<QString>& defaultControlName,
    QList<_WSInternalWebServerMultiPartArgumentPtr>* arguments,
    QList<_WSInternalWebServerMultiPartFilePtr>* files, Budget* budget, int depth) {
    if (boundary.isEmpty() || depth > kMaximumNesting)
        return nullptr;
    for (const QChar c : boundary) {
        if (c.unicode() > 127)
            return nullptr;
    }
    std::unique_ptr<_WSInternalWebServerMIMEStreamParser> parser(new _WSInternalWebServerMIMEStreamParser());
    parser->m_boundary = "--" + boundary.toLatin1();
    parser->m_defaultControlName = defaultControlName;
    parser->m_arguments = arguments;
    parser->m_files = files;
    parser->m_budget = budget;
    parser->m_depth = depth;
    parser->m_state = State::Start;
    parser->m_data.reserve(kInitialCapacity);
    return parser;
}

_WSInternalWebServerMIMEStreamParser::~_WSInternalWebServerMIMEStreamParser() {
    discardFile();
}

// Closes and deletes the current part's unfinished file. Both members are cleared, so a second
// call does nothing. finishPart() clears them too once a file is handed over, which keeps the
// destructor from deleting it.
void _WSInternalWebServerMIMEStreamParser::discardFile() {
    if (m_tmpFile != -1) {
        ::close(m_tmpFile);
        m_tmpFile = -1;
    }
    if (m_tmpPath)
        ::unlink(QFile::encodeName(*m_tmpPath).constData());
    m_tmpPath.reset();
}

bool _WSInternalWebServerMIMEStreamParser::appendBytes(const QByteArray& bytes) {
    m_data.append(bytes);
    return parse();
}

// The buffer is added for the test only and is not charged: with a limit of 1000 and 700 used, 400
// waiting bytes fail. The shared flag tells this failure apart from a malformed body.
bool _WSInternalWebServerMIMEStreamParser::withinBudget() {
    // What waits in the buffer (a field's content, a header block, a preamble) is held in
    // memory, as are the fields already parsed.
    if (m_budget->used + static_cast<quint64>(m_data.size()) > m_budget->limit) {
        m_budget->exceeded = true;
        return false;
    }
    return true;
}

bool _WSInternalWebServerMIMEStreamParser::parse() {
    const qsizetype b = m_boundary.size();
    while (true) {
        if (m_state == State::Headers) {
            const qsizetype end = m_data.indexOf(kCRLFCRLF);
            if (end < 0)
                return withinBudget();
            if (!parseHeaders(end))
                return false;
            m_data.remove(0, end + kCRLFCRLF.size());
            m_scanFrom = 0;
            m_state = State::Content;
        }
        if (m_state != State::Start && m_state != State::Content)
            return true;

        const qsizetype p = m_data.indexOf(m_boundary, m_scanFrom);
        if (p < 0) {
            // The last bytes may hold the start of a boundary, so the next search resumes there
            // and not at zero: with 100 bytes and a boundary of 20, it resumes at 80. Parts bound
            // for a file or a sub-parser are flushed meanwhile, while a plain field stays buffered
            // until its boundary arrives.
            m_scanFrom = std::max<qsizetype>(0, m_data.size() - b);
            if (m_data.size() > 2 * b && (m_subParser || m_tmpFile != -1) && !flushTail())
                return false;
            return withinBudget();
        }
        // CR LF after the boundary opens another part, and "--" CR LF ends the body. mid() gives
        // fewer bytes when they have not arrived yet, and then neither test holds.
        const QByteArray after = m_data.mid(p + b, kDashDashCRLF.size());
        const bool nextPart = after.startsWith(kCRLF);
        const bool lastPart = after.startsWith(kDashDashCRLF);
        if (!nextPart && !lastPart) {
            m_scanFrom = p;
            return withinBudget(); // wait for the bytes that decide
        }
        // In the Start state there is no part to finish; the bytes before the first boundary are
        // dropped.
        if (m_state == State::Content && !finishPart(p))
            return false;
        if (lastPart) {
            m_state = State::End;
            m_data.clear();
            return true;
        }
        m_data.remove(0, p + b + kCRLF.size());
        m_scanFrom = 0;
        m_state = State::Headers;
    }
}

bool _WSInternalWebServerMIMEStreamParser::parseHeaders(qsizetype end) {
    // State left from the previous part must not leak into this one, since a missing header is
    // recognised by its empty member.
    m_controlName.reset();
    m_fileName.reset();
    m_contentType.reset();
    m_tmpPath.reset();
    m_subParser.reset();

    const std::optional<QString> headers = _WSInternalWebServerStringEncoding().decode(m_data.first(end));
    if (!headers) {
        WS_LOG_ERROR(u"Failed decoding headers in part of 'multipart/form-data'"_s);
        return false;
    }
    for (const QString& line : headers->split(u"\r\n"_s)) {
        const qsizetype colon = line.indexOf(u':');
        if (colon < 0)
            continue;
        const QString name = line.left(colon);
        const QString value = line.mid(colon + 1).trimmed();
        if (name.compare(u"Content-Type"_s, Qt::CaseInsensitive) == 0) {
            m_contentType = _WSInternalWebServerCanonicalHeaderValue(value);
        } else if (name.compare(u"Content-Disposition"_s, Qt::CaseInsensitive) == 0) {
            const QString disposition = *_WSInternalWebServerCanonicalHeaderValue(value);
            const QString kind = _WSInternalWebServerHeaderValueWithoutParameters(disposition);
            if (kind == u"form-data"_s) {
                m_controlName = _WSInternalWebServerHeaderParameterValue(disposition, u"name"_s);
                m_fileName = _WSInternalWebServerHeaderParameterValue(disposition, u"filename"_s);
            } else if (kind == u"file"_s) {
                // A "file" part inside multipart/mixed has no name of its own and takes that of
                // the enclosing part.
                m_controlName = m_defaultControlName;
                m_fileName = _WSInternalWebServerHeaderParameterValue(disposition, u"filename"_s);
            }
        }
    }
    if (!m_contentType)
        m_contentType = u"text/plain"_s;
    // A part without a control name fails the whole parse, not just the part.
    if (!m_controlName)
        return false;
    if (_WSInternalWebServerHeaderValueWithoutParameters(*m_contentType) == u"multipart/mixed"_s) {
        const auto boundary = _WSInternalWebServerHeaderParameterValue(*m_contentType, u"boundary"_s);
        if (boundary)
            m_subParser = create(*boundary, m_controlName, m_arguments, m_files, m_budget, m_depth + 1);
        return m_subParser != nullptr;
    }
    // The file name decides where the content goes: with one it is written to a temporary file,
    // without one it is collected in memory.
    if (m_fileName) {
        const QString path = _WSInternalWebServerNewTemporaryPath();
        m_tmpFile = _WSInternalWebServerCreateTemporaryFile(path);
        if (m_tmpFile == -1)
            return false;
        m_tmpPath = path;
    }
    return true;
}

bool _WSInternalWebServerMIMEStreamParser::writeToFile(const char* bytes, qsizetype length) {
    if (_WSInternalWebServerWriteAll(m_tmpFile, bytes, length) != 0) {
        discardFile();
        return false;
    }
    return true;
}

bool _WSInternalWebServerMIMEStreamParser::finishPart(qsizetype boundaryPosition) {
    // The two bytes before the boundary are its line break; a boundary closer to the start
    // of the content than that is malformed.
    if (boundaryPosition < 2)
        return false;
    // For "abc", CR LF and then the boundary, the position is 5 and the length 3.
    const qsizetype length = boundaryPosition - 2;
    if (m_subParser) {
        // The sub-parser also gets the final line break, because its closing boundary counts only
        // with the CR LF after it. It must have reached its end, or the nested part was cut short.
        const bool ok = m_subParser->appendBytes(m_data.left(boundaryPosition)) && m_subParser->isAtEnd();
        m_subParser.reset();
        return ok;
    }
    if (m_tmpFile != -1) {
        if (!writeToFile(m_data.constData(), length))
            return false;
        // close() can report a write error that came late, so its result counts. The descriptor is
        // cleared first, so that discardFile() does not close it again.
        const int result = ::close(m_tmpFile);
        m_tmpFile = -1;
        if (result != 0) {
            discardFile();
            return false;
        }
        m_files->append(std::make_shared<_WSInternalWebServerMultiPartFile>(
            *m_controlName, *m_contentType, m_fileName.value_or(QString()), *m_tmpPath));
        // The path now belongs to the listed file, so the parser forgets it without deleting the
        // file.
        m_tmpPath.reset();
        return true;
    }
    // Only fields are charged to the budget; content written to files is not.
    m_budget->used += static_cast<quint64>(length);
    if (m_budget->used > m_budget->limit) {
        m_budget->exceeded = true;
        return false;
    }
    m_arguments->append(std::make_shared<_WSInternalWebServerMultiPartArgument>(
        *m_controlName, *m_contentType, m_data.left(length)));
    return true;
}

bool _WSInternalWebServerMIMEStreamParser::flushTail() {
    // Keep the last 2 x b bytes so that a boundary split across two appends is still found.
    const qsizetype length = m_data.size() - 2 * m_boundary.size();
    bool ok = true;
    if (m_subParser)
        ok = m_subParser->appendBytes(m_data.left(length));
    else
        ok = writeToFile(m_data.constData(), length);
    if (ok) {
        m_data.remove(0, length);
        m_scanFrom = std::max<qsizetype>(0, m_scanFrom - length);
    }
    return ok;
}
