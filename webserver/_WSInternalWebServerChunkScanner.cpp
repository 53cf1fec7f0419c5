/*
 * Decodes a chunked body with a state machine that keeps its place between calls. scan() goes from
 * size line to data to the CRLF after the data and back, until a size of zero leads to the trailer
 * and then to the end. It removes what it has used from the front of the caller's buffer, so after
 * NeedMore the caller appends bytes to the same buffer and calls again.
 */
#include "webserver/_WSInternalWebServerChunkScanner.h"

#include "webserver/_WSInternalWebServerFunctions.h"

#include <cctype>

namespace {
// Bounds how much is buffered while the CRLF of a size line has not arrived.
constexpr qsizetype kMaximumSizeLine = 4096;
// Bounds the buffer in the same way while the end of the trailer is awaited.
constexpr qsizetype kMaximumTrailer = 65536;
} // namespace

// Works from left to right: spaces, one sign, an optional 0x, then digits. "1a" gives 1 * 16 + 10
// = 26, and " +0x1A" gives 26 too.
std::optional<qint64> _WSInternalWebServerChunkScanner::parseChunkSize(QByteArrayView field) {
    qsizetype pos = 0;
    while (pos < field.size() && std::isspace(static_cast<unsigned char>(field.at(pos))))
        ++pos;
    bool negative = false;
    if (pos < field.size() && (field.at(pos) == '+' || field.at(pos) == '-')) {
        negative = field.at(pos) == '-';
        ++pos;
    }
    // The prefix counts only when a hex digit follows. In "0x" alone the 0 is read as the number,
    // the x is left over and the field is refused.
    const bool hexPrefix = pos + 2 < field.size() && field.at(pos) == '0' &&
                           (field.at(pos + 1) == 'x' || field.at(pos + 1) == 'X') &&
                           _WSInternalWebServerHexDigitValue(field.at(pos + 2)) >= 0;
    if (hexPrefix)
        pos += 2;
    const qsizetype digitsStart = pos;
    quint64 value = 0;
    for (; pos < field.size() && _WSInternalWebServerHexDigitValue(field.at(pos)) >= 0; ++pos) {
        value = value * 16 + static_cast<quint64>(_WSInternalWebServerHexDigitValue(field.at(pos)));
        if (value >= 0x7fffffffffffffffULL)
            return std::nullopt;
    }
    // An empty field counts as zero, which scan() takes for the last chunk. A field of only spaces
    // or a bare sign is refused.
    if (pos == digitsStart)
        return field.isEmpty() ? std::optional<qint64>(0) : std::nullopt; // no digits: all is left over
    // "5 " is refused for its trailing space and "-5" for its sign, while "-0" passes as 0.
    if (pos != field.size() || (negative && value != 0))
        return std::nullopt;
    return static_cast<qint64>(value);
}

_WSInternalWebServerChunkScanner::Status _WSInternalWebServerChunkScanner::scan(QByteArray& buffer,
                                                                                const Sink& sink) {
    while (true) {
        switch (m_state) {
        case State::SizeLine: {
            const qsizetype end = buffer.indexOf("\r\n");
            // A buffer of exactly 4096 bytes without a CRLF still waits; one byte more is refused,
            // so a line that does not end cannot grow the buffer on and on.
            if (end < 0)
                return buffer.size() > kMaximumSizeLine ? Status::InvalidLength : Status::NeedMore;
            QByteArrayView field = QByteArrayView(buffer).first(end);
            // Anything after the semicolon is a chunk extension and is dropped: "1a;x=y" is read
            // as "1a".
            const qsizetype semicolon = field.indexOf(';');
            if (semicolon >= 0)
                field = field.first(semicolon);
            const std::optional<qint64> size = parseChunkSize(field);
            if (!size)
                return Status::InvalidLength;
            buffer.remove(0, end + 2);
            m_remaining = static_cast<quint64>(*size);
            m_state = m_remaining > 0 ? State::Data : State::Trailer;
            break;
        }
        case State::Data: {
            if (buffer.isEmpty())
                return Status::NeedMore;
            // Passes on what is there without waiting for the whole chunk. With 10 bytes remaining
            // and 4 in the buffer, 4 go to the sink and 6 remain for later.
            const auto length = static_cast<qsizetype>(std::min<quint64>(m_remaining, buffer.size()));
            // Data is removed from the buffer and counted only after the sink has taken it.
            if (!sink(buffer.left(length)))
                return Status::SinkFailed;
            buffer.remove(0, length);
            m_remaining -= static_cast<quint64>(length);
            if (m_remaining == 0)
                m_state = State::DataEnd;
            break;
        }
        case State::DataEnd:
            // A single byte cannot settle whether the CRLF is there, so the check waits for two.
            if (buffer.size() < 2)
                return Status::NeedMore;
            if (!buffer.startsWith("\r\n"))
                return Status::MissingCRLF;
            buffer.remove(0, 2);
            m_state = State::SizeLine;
            break;
        case State::Trailer: {
            // Trailer fields end with an empty line; they are ignored.
            qsizetype end = -1;
            // Without trailer fields the empty line comes first and there is no double CRLF to
            // search for. Otherwise the search covers the last field's CRLF and the empty line,
            // four bytes in all.
            if (buffer.startsWith("\r\n"))
                end = 2;
            else if (const qsizetype found = buffer.indexOf("\r\n\r\n"); found >= 0)
                end = found + 4;
            if (end < 0)
                return buffer.size() > kMaximumTrailer ? Status::InvalidLength : Status::NeedMore;
            buffer.remove(0, end);
            m_state = State::Done;
            return Status::Complete;
        }
        // Further calls change nothing and report Complete again. Bytes behind the body stay in
        // the buffer.
        case State::Done:
            return Status::Complete;
        }
    }
}
