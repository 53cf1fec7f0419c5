/*
 * Owns a prepared handle and the memory its bindings point into. Each parameter has a text buffer
 * that later runs reuse. Resetting leaves that memory alone; closing frees it after the handle.
 */
#include "core/sqdb/SQStatement.h"

using namespace Qt::StringLiterals;

namespace {
constexpr qsizetype LargeTextBuffer = 64 * 1024;
} // namespace

SQStatement::SQStatement(sqlite3_stmt* statement, QString query)
    : m_statement(statement)
    , m_query(std::move(query)) {}

SQStatement::~SQStatement() {
    close();
}

int SQStatement::close() {
    // A second close finds null and answers SQLITE_OK.
    const int rc = m_statement ? sqlite3_finalize(m_statement) : SQLITE_OK;
    m_statement = nullptr;
    m_inUse = false;
    m_boundBytes.clear();
    m_textBuffers.clear();
    return rc;
}

int SQStatement::reset() {
    // The bound bytes stay: the handle's bindings still point at them.
    const int rc = m_statement ? sqlite3_reset(m_statement) : SQLITE_OK;
    m_inUse = false;
    // SQLite repeats the last step's failure here, so an error does not mean the reset failed.
    return rc;
}

QByteArrayView SQStatement::encodeText(int index, QStringView text) {
    // Index 3 grows the list to three and uses slot 2. Growing moves the arrays, not their heap
    // bytes, so other parameters' views stay valid.
    if (std::size_t(index) > m_textBuffers.size())
        m_textBuffers.resize(std::size_t(index));
    QByteArray& buffer = m_textBuffers[std::size_t(index) - 1];
    buffer.resize(m_encoder.requiredSpace(text.size()));
    m_hasLargeTextBuffer = m_hasLargeTextBuffer || buffer.capacity() > LargeTextBuffer;
    const char* end = m_encoder.appendToBuffer(buffer.data(), text);
    return QByteArrayView(buffer.constData(), end - buffer.constData());
}

void SQStatement::releaseBoundBytes() {
    m_boundBytes.clear();
    if (!m_hasLargeTextBuffer)
        return;
    // Keep the usual small text buffers for the next run, not a large text's memory.
    for (QByteArray& buffer : m_textBuffers) {
        // Capacity, not size: a shorter later text can leave the large allocation behind.
        if (buffer.capacity() > LargeTextBuffer)
            buffer = QByteArray();
    }
    m_hasLargeTextBuffer = false;
}

QString SQStatement::description() const {
    return u"<SQStatement: 0x%1> %2 hit(s) for query %3"_s.arg(quintptr(this), 0, 16)
        .arg(m_useCount)
        .arg(m_query);
}
