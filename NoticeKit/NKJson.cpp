/*
 * Turns the bytes of a JSON document into nested QVariant values. parse() works out the encoding,
 * decodes the whole input to a QString and hands it to a Reader, which descends recursively
 * through objects and arrays with one shared position. The first failure stops the descent and is
 * reported with its error code and offset, and no partial value is returned.
 */
#include "NoticeKit/NKJson.h"

#include <QJsonParseError>
#include <QStringDecoder>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace NKJson {
namespace {

// Bounds the recursion, so that deeply nested input cannot exhaust the stack.
constexpr int maximumDepth = 512;

// The encoding of a JSON text, from its byte-order mark or else from where its first
// characters (always ASCII in JSON) have zero bytes. Sets `skip` to the mark's length.
QStringDecoder::Encoding detectEncoding(const QByteArray& data, qsizetype& skip) {
    // Gives -1 past the end, so the mark tests below need no length checks of their own.
    const auto byte = [&](qsizetype i) { return i < data.size() ? static_cast<unsigned char>(data[i]) : -1; };
    skip = 0;
    // The four-byte marks go before the two-byte ones, because FF FE 00 00 also starts with the
    // UTF-16 mark FF FE.
    if (byte(0) == 0x00 && byte(1) == 0x00 && byte(2) == 0xFE && byte(3) == 0xFF)
        return skip = 4, QStringDecoder::Utf32BE;
    if (byte(0) == 0xFF && byte(1) == 0xFE && byte(2) == 0x00 && byte(3) == 0x00)
        return skip = 4, QStringDecoder::Utf32LE;
    if (byte(0) == 0xFE && byte(1) == 0xFF)
        return skip = 2, QStringDecoder::Utf16BE;
    if (byte(0) == 0xFF && byte(1) == 0xFE)
        return skip = 2, QStringDecoder::Utf16LE;
    if (byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF)
        return skip = 3, QStringDecoder::Utf8;
    // The length check matters here, since -1 would pass as a nonzero byte. "[1" in UTF-16LE is 5B
    // 00 31 00: its third byte rules out UTF-32, and the next block picks UTF-16LE.
    if (data.size() >= 4) {
        if (byte(0) == 0 && byte(1) == 0 && byte(2) == 0 && byte(3) != 0)
            return QStringDecoder::Utf32BE;
        if (byte(0) != 0 && byte(1) == 0 && byte(2) == 0 && byte(3) == 0)
            return QStringDecoder::Utf32LE;
    }
    if (data.size() >= 2) {
        if (byte(0) == 0 && byte(1) != 0)
            return QStringDecoder::Utf16BE;
        if (byte(0) != 0 && byte(1) == 0)
            return QStringDecoder::Utf16LE;
    }
    return QStringDecoder::Utf8;
}

int hexDigit(QChar c) {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// A recursive-descent reader for one text. The read methods start at m_pos and, on success, leave
// it just behind what they read; on failure they return false with m_error set, except
// readLiteral(), which leaves both untouched. The text is held by reference and must outlive the
// reader.
class Reader {
public:
    explicit Reader(const QString& text) : m_text(text) {}

    std::optional<QVariant> document(NKError* error) {
        skipBlanks();
        QVariant value;
        // Refuses a bare number, string or literal as the whole document, and also empty or blank
        // text.
        if (atEnd() || (peek() != u'{' && peek() != u'[')) {
            fail(QJsonParseError::IllegalValue);
        } else if (readValue(value, 0)) {
            // Only blanks may follow the value: "{} x" fails with GarbageAtEnd at offset 3.
            skipBlanks();
            if (atEnd())
                return value;
            fail(QJsonParseError::GarbageAtEnd);
        }
        // The offset counts UTF-16 units of the decoded text, not bytes of the input.
        if (error)
            *error = NKError{NKError::Decoding, int(m_error),
                             u"The data is not valid JSON (error %1 at offset %2)."_s.arg(int(m_error)).arg(m_pos)};
        return std::nullopt;
    }

private:
    bool atEnd() const { return m_pos >= m_text.size(); }
    QChar peek() const { return m_text.at(m_pos); }
    bool fail(QJsonParseError::ParseError error) {
        m_error = error;
        return false;
    }
    void skipBlanks() {
        while (!atEnd() && (peek() == u' ' || peek() == u'\t' || peek() == u'\n' || peek() == u'\r'))
            ++m_pos;
    }
    // Blanks are skipped even when the character does not match, so an atEnd() test after a failed
    // take() tells a cut-off text from a wrong character.
    bool take(QChar c) {
        skipBlanks();
        if (atEnd() || peek() != c)
            return false;
        ++m_pos;
        return true;
    }

    bool readValue(QVariant& value, int depth) {
        skipBlanks();
        if (atEnd())
            return fail(QJsonParseError::IllegalValue);
        const QChar c = peek();
        if (c == u'{' || c == u'[') {
            // The outermost container arrives with depth 0, so 512 nested containers are accepted
            // and the 513th fails.
            if (depth >= maximumDepth)
                return fail(QJsonParseError::DeepNesting);
            return c == u'{' ? readObject(value, depth + 1) : readArray(value, depth + 1);
        }
        if (c == u'"') {
            QString text;
            if (!readString(text))
                return false;
            value = text;
            return true;
        }
        if (c == u'-' || (c >= u'0' && c <= u'9'))
            return readNumber(value);
        // A literal that does not match leaves the position alone, so the next can be tried.
        // "truex" reads as true here, and the enclosing container then stops at the x.
        return readLiteral(u"true", true, value) || readLiteral(u"false", false, value) ||
               readLiteral(u"null", QVariant::fromValue(nullptr), value) || fail(QJsonParseError::IllegalValue);
    }

    bool readLiteral(QStringView literal, const QVariant& literalValue, QVariant& value) {
        if (QStringView(m_text).mid(m_pos, literal.size()) != literal)
            return false;
        m_pos += literal.size();
        value = literalValue;
        return true;
    }

    bool readObject(QVariant& value, int depth) {
        ++m_pos; // "{"
        QVariantMap map;
        // The empty object is handled apart because the loop demands a key after "{" and after
        // each comma, which is what refuses {"a":1,}.
        if (take(u'}')) {
            value = map;
            return true;
        }
        do {
            skipBlanks();
            QString key;
            if (atEnd() || peek() != u'"')
                return fail(atEnd() ? QJsonParseError::UnterminatedObject : QJsonParseError::IllegalValue);
            if (!readString(key))
                return false;
            if (!take(u':'))
                return fail(QJsonParseError::MissingNameSeparator);
            QVariant member;
            if (!readValue(member, depth))
                return false;
            // A repeated key replaces the earlier member: {"a":1,"a":2} keeps 2.
            map.insert(key, member);
        } while (take(u','));
        if (!take(u'}'))
            return fail(atEnd() ? QJsonParseError::UnterminatedObject : QJsonParseError::MissingValueSeparator);
        value = map;
        return true;
    }

    bool readArray(QVariant& value, int depth) {
        ++m_pos; // "["
        QVariantList list;
        if (take(u']')) {
            value = list;
            return true;
        }
        // As with objects, a comma must be followed by another element, so "[1,]" fails in
        // readValue().
        do {
            QVariant element;
            if (!readValue(element, depth))
                return false;
            list.append(element);
        } while (take(u','));
        if (!take(u']'))
            return fail(atEnd() ? QJsonParseError::UnterminatedArray : QJsonParseError::MissingValueSeparator);
        value = list;
        return true;
    }

    bool readString(QString& text) {
        ++m_pos; // the opening quote
        while (!atEnd()) {
            const QChar c = m_text.at(m_pos++);
            if (c == u'"')
                return true;
            // Control characters are accepted only in escaped form, so a raw line break ends the
            // reading.
            if (c.unicode() < 0x20)
                return fail(QJsonParseError::IllegalValue);
            if (c != u'\\') {
                text.append(c);
                continue;
            }
            // A text that ends in a backslash leaves the loop and is reported as an unterminated
            // string.
            if (atEnd())
                break;
            const QChar escape = m_text.at(m_pos++);
            switch (escape.unicode()) {
            case u'"': case u'\\': case u'/': text.append(escape); break;
            case u'b': text.append(u'\b'); break;
            case u'f': text.append(u'\f'); break;
            case u'n': text.append(u'\n'); break;
            case u'r': text.append(u'\r'); break;
            case u't': text.append(u'\t'); break;
            case u'u': {
                char16_t unit = 0;
                // On a bad or missing digit the position stays on it, which makes the reported
                // offset exact.
                for (int i = 0; i < 4; ++i, ++m_pos) {
                    const int digit = atEnd() ? -1 : hexDigit(peek());
                    if (digit < 0)
                        return fail(QJsonParseError::IllegalEscapeSequence);
                    unit = char16_t(unit * 16 + digit);
                }
                // Characters beyond 16 bits come as two escapes; appending both halves in turn
                // forms the surrogate pair that QString uses.
                text.append(QChar(unit));
                break;
            }
            default:
                return fail(QJsonParseError::IllegalEscapeSequence);
            }
        }
        return fail(QJsonParseError::UnterminatedString);
    }

    bool readNumber(QVariant& value) {
        const qsizetype start = m_pos;
        // Returns whether it moved, so a lone "-", "1." and "1e" are all refused for want of a
        // digit.
        const auto digits = [&] {
            const qsizetype from = m_pos;
            while (!atEnd() && peek() >= u'0' && peek() <= u'9')
                ++m_pos;
            return m_pos > from;
        };
        if (peek() == u'-')
            ++m_pos;
        const bool leadingZero = !atEnd() && peek() == u'0';
        // A leading zero must stand alone before any fraction or exponent: "0", "-0" and "0.5"
        // pass, while "01" and "-01" are longer than allowed.
        if (atEnd() || !digits() || (leadingZero && m_pos - start > (m_text.at(start) == u'-' ? 2 : 1)))
            return fail(QJsonParseError::IllegalNumber);
        bool integral = true;
        if (!atEnd() && peek() == u'.') {
            ++m_pos;
            integral = false;
            if (!digits())
                return fail(QJsonParseError::IllegalNumber);
        }
        if (!atEnd() && (peek() == u'e' || peek() == u'E')) {
            ++m_pos;
            // An exponent makes the value a double even when it is whole, so 1e2 becomes 100.0.
            integral = false;
            if (!atEnd() && (peek() == u'+' || peek() == u'-'))
                ++m_pos;
            if (!digits())
                return fail(QJsonParseError::IllegalNumber);
        }
        const QStringView literal = QStringView(m_text).mid(start, m_pos - start);
        bool ok = false;
        if (integral) {
            // Integers keep every digit as far as 64 bits reach, signed or unsigned.
            if (const qint64 number = literal.toLongLong(&ok); ok)
                return value = number, true;
            // Takes over where the signed range ends, for example at 9223372036854775808.
            if (const quint64 number = literal.toULongLong(&ok); ok)
                return value = number, true;
        }
        // Integers beyond 64 bits also end up here and may lose digits; a number too large for a
        // double, such as 1e999, is refused.
        const double number = literal.toDouble(&ok);
        if (!ok || !std::isfinite(number))
            return fail(QJsonParseError::IllegalNumber);
        value = number;
        return true;
    }

    const QString& m_text;
    qsizetype m_pos = 0;
    QJsonParseError::ParseError m_error = QJsonParseError::NoError;
};

} // namespace

std::optional<QVariant> parse(const QByteArray& data, NKError* error) {
    qsizetype skip = 0;
    const QStringDecoder::Encoding encoding = detectEncoding(data, skip);
    // Stateless makes a sequence cut off at the end of the data an error, instead of being kept
    // for a next call.
    QStringDecoder decoder(encoding, QStringDecoder::Flag::Stateless);
    // decode() is lazy and converts when assigned to a QString, so the type must stay spelled out
    // for hasError() to see the result.
    const QString text = decoder.decode(QByteArrayView(data).sliced(skip));
    if (decoder.hasError()) {
        if (error)
            *error = NKError{NKError::Decoding, int(QJsonParseError::IllegalUTF8String),
                             u"The data is not valid text in its JSON encoding."_s};
        return std::nullopt;
    }
    return Reader(text).document(error);
}

} // namespace NKJson
