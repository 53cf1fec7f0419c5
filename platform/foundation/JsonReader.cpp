/*
 * Turns JSON text into a QVariant tree by recursive descent over a raw byte buffer, with one
 * cursor, m_pos, shared by the read methods. readDocument() checks the top level, readValue()
 * picks a reader by the next byte, and the object and array readers call readValue() again for
 * their contents. A read method that returns false has already recorded the problem through
 * fail(), so its callers just pass the false up. The buffer is borrowed, not copied: the
 * QByteArray must outlive the reader.
 */
#include "platform/foundation/JsonReader.h"

#include "platform/foundation/Json.h"

#include <QByteArrayView>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>
#include <string>

namespace platform::Json {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isSurrogate(char16_t unit, char16_t first, char16_t last) {
    return unit >= first && unit <= last;
}

// Parses a validated JSON number as a double, whatever the process's locale.
double toDouble(const char* begin, qsizetype length) {
    // Created on first use and kept from then on. Under a locale with a decimal comma, plain
    // strtod() would read "1.5" as 1.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    // strtod_l() needs a terminated string; the copy keeps it from reading on into the text after
    // the number.
    const std::string text(begin, static_cast<size_t>(length));
    return strtod_l(text.c_str(), nullptr, cLocale);
}

// The integer of a validated run of digits, or nullopt above UINT64_MAX.
std::optional<quint64> toMagnitude(const char* digits, qsizetype length) {
    quint64 magnitude = 0;
    for (qsizetype i = 0; i < length; ++i) {
        const auto digit = static_cast<quint64>(digits[i] - '0');
        // Tested before multiplying, as the product would wrap. The maximum is
        // 18446744073709551615: with magnitude 1844674407370955161 a digit 5 still fits, but for a
        // digit 6 the bound drops to 1844674407370955160 and the number is refused.
        if (magnitude > (std::numeric_limits<quint64>::max() - digit) / 10)
            return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    return magnitude;
}

std::optional<QVariant> toInteger(bool negative, std::optional<quint64> magnitude) {
    constexpr auto int64Max = static_cast<quint64>(std::numeric_limits<qint64>::max());
    if (!magnitude)
        return std::nullopt;
    if (!negative)
        return *magnitude <= int64Max ? QVariant(static_cast<qint64>(*magnitude)) : QVariant(*magnitude);
    // "-0" passes here as well and becomes the integer 0, without its sign.
    if (*magnitude <= int64Max)
        return QVariant(-static_cast<qint64>(*magnitude));
    // The lowest qint64 has a magnitude one above the highest, so it cannot be made by negating a
    // qint64.
    if (*magnitude == int64Max + 1)
        return QVariant(std::numeric_limits<qint64>::min());
    // No 64-bit type holds a number this low; readNumber() then falls back to a double.
    return std::nullopt;
}

} // namespace

JsonReader::JsonReader(const QByteArray& data)
    : m_data(data.constData())
    , m_size(data.size()) {}

std::optional<QVariant> JsonReader::readDocument() {
    // Error offsets still count from the start of the buffer, mark included.
    if (m_size >= 3 && std::memcmp(m_data, "\xEF\xBB\xBF", 3) == 0)
        m_pos = 3; // a UTF-8 byte order mark
    skipWhitespace();
    if (atEnd())
        return fail("Unexpected end of data"), std::nullopt;
    if (peek() != '{' && peek() != '[')
        return fail("JSON text did not start with array or object"), std::nullopt;
    QVariant value;
    // The outermost container gets depth 1 from readValue(), so 512 nested levels pass and the
    // 513th fails.
    if (!readValue(value, 0))
        return std::nullopt;
    skipWhitespace();
    if (!atEnd())
        return fail("Garbage at end"), std::nullopt;
    return value;
}

bool JsonReader::readValue(QVariant& value, int depth) {
    skipWhitespace();
    if (atEnd())
        return fail("Unexpected end of data");
    switch (peek()) {
    case '{':
        return readObject(value, depth + 1);
    case '[':
        return readArray(value, depth + 1);
    case '"': {
        QString text;
        if (!readString(text))
            return false;
        value = text;
        return true;
    }
    case 't':
        return readLiteral("true", true, value);
    case 'f':
        return readLiteral("false", false, value);
    case 'n':
        // A valid variant of type Nullptr, which keeps a null member distinct from the invalid
        // variant that a lookup of an absent key gives.
        return readLiteral("null", QVariant::fromValue(nullptr), value);
    default:
        return readNumber(value);
    }
}

bool JsonReader::readObject(QVariant& value, int depth) {
    // Checked before any content is read, so the recursion, and with it the use of the stack,
    // stays bounded whatever the input.
    if (depth > MaximumDepth)
        return fail("Too deeply nested");
    ++m_pos; // '{'
    QVariantMap map;
    skipWhitespace();
    if (!atEnd() && peek() == '}') {
        ++m_pos;
        value = map;
        return true;
    }
    for (;;) {
        // A comma leads back here, so {"a":1,} fails: a '}' stands where the next key's quote must
        // be.
        skipWhitespace();
        if (atEnd() || peek() != '"')
            return fail("No string key for value in object");
        QString key;
        if (!readString(key))
            return false;
        skipWhitespace();
        if (atEnd() || peek() != ':')
            return fail("No ':' after key in object");
        ++m_pos;
        QVariant member;
        if (!readValue(member, depth))
            return false;
        // A repeated key replaces the earlier member: {"a":1,"a":2} gives 2 for "a".
        map.insert(key, member);
        skipWhitespace();
        if (atEnd())
            return fail("Unexpected end of data in object");
        const char next = m_data[m_pos++];
        if (next == '}')
            break;
        // The byte is already consumed, so the error points one back, at the byte itself.
        if (next != ',')
            return fail("Badly formed object", m_pos - 1);
    }
    value = map;
    return true;
}

bool JsonReader::readArray(QVariant& value, int depth) {
    if (depth > MaximumDepth)
        return fail("Too deeply nested");
    ++m_pos; // '['
    QVariantList list;
    skipWhitespace();
    if (!atEnd() && peek() == ']') {
        ++m_pos;
        value = list;
        return true;
    }
    for (;;) {
        QVariant element;
        // After a trailing comma, as in [1,], readValue() meets the ']' and readNumber() refuses
        // it as an invalid value.
        if (!readValue(element, depth))
            return false;
        list.append(element);
        skipWhitespace();
        if (atEnd())
            return fail("Unexpected end of data in array");
        const char next = m_data[m_pos++];
        if (next == ']')
            break;
        if (next != ',')
            return fail("Badly formed array", m_pos - 1);
    }
    value = list;
    return true;
}

bool JsonReader::readString(QString& text) {
    ++m_pos; // opening quote
    for (;;) {
        const qsizetype runStart = m_pos;
        // The cast matters where char is signed: bytes from 0x80 up would be negative and pass for
        // control characters. A run ends at an ASCII byte or at the end of the data, so it never
        // splits a valid multi-byte character.
        while (!atEnd() && peek() != '"' && peek() != '\\' && static_cast<unsigned char>(peek()) >= 0x20)
            ++m_pos;
        const QByteArrayView run(m_data + runStart, m_pos - runStart);
        // Checked first because fromUtf8() does not fail on bad bytes but puts U+FFFD in their
        // place.
        if (!run.isValidUtf8())
            return fail("Invalid UTF-8 in string", runStart);
        text += QString::fromUtf8(run);
        if (atEnd())
            return fail("Unterminated string");
        const char c = m_data[m_pos];
        if (c == '"') {
            ++m_pos;
            return true;
        }
        if (c != '\\')
            return fail("Unescaped control character in string");
        if (!readEscape(text))
            return false;
    }
}

bool JsonReader::readEscape(QString& text) {
    // Keeps the backslash's offset, so that an unknown escape is reported where it begins.
    const qsizetype start = m_pos++;
    if (atEnd())
        return fail("Unterminated string");
    const char c = m_data[m_pos++];
    switch (c) {
    case '"':
        text += u'"';
        return true;
    case '\\':
        text += u'\\';
        return true;
    case '/':
        text += u'/';
        return true;
    case 'b':
        text += u'\b';
        return true;
    case 'f':
        text += u'\f';
        return true;
    case 'n':
        text += u'\n';
        return true;
    case 'r':
        text += u'\r';
        return true;
    case 't':
        text += u'\t';
        return true;
    case 'u':
        break;
    default:
        return fail("Invalid escape sequence in string", start);
    }
    char16_t unit = 0;
    if (!readHex4(unit))
        return false;
    // A high surrogate followed by an escaped low one is one character; an unpaired
    // surrogate is kept as the code unit it names.
    if (isSurrogate(unit, 0xD800, 0xDBFF) && m_pos + 6 <= m_size && m_data[m_pos] == '\\' &&
        m_data[m_pos + 1] == 'u') {
        const qsizetype low = m_pos;
        m_pos += 2;
        char16_t second = 0;
        if (!readHex4(second))
            return false;
        if (!isSurrogate(second, 0xDC00, 0xDFFF))
            m_pos = low; // read it on its own next time
        else
            text += QChar(unit), unit = second;
    }
    text += QChar(unit);
    return true;
}

bool JsonReader::readHex4(char16_t& unit) {
    if (m_pos + 4 > m_size)
        return fail("Invalid unicode escape sequence in string");
    unit = 0;
    for (int i = 0; i < 4; ++i) {
        const char c = m_data[m_pos + i];
        int digit = -1;
        if (isDigit(c))
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        if (digit < 0)
            return fail("Invalid unicode escape sequence in string", m_pos + i);
        // Each digit shifts the earlier ones up by four bits: for "00E9" the unit goes 0, 0, 14,
        // 14 * 16 + 9 = 233.
        unit = static_cast<char16_t>(unit * 16 + digit);
    }
    // The cursor moves only once all four digits are good; until then the loop looks ahead from a
    // fixed place.
    m_pos += 4;
    return true;
}

// Also receives every byte that starts no other kind of value, so stray text such as "x" fails
// here for want of digits.
bool JsonReader::readNumber(QVariant& value) {
    const qsizetype start = m_pos;
    const bool negative = !atEnd() && peek() == '-';
    if (negative)
        ++m_pos;
    const qsizetype digitsStart = m_pos;
    while (!atEnd() && isDigit(peek()))
        ++m_pos;
    const qsizetype digits = m_pos - digitsStart;
    // A lone "0" is fine, but a zero before further digits, as in "01" or "-01", is not JSON.
    if (digits == 0 || (digits > 1 && m_data[digitsStart] == '0'))
        return fail("Invalid value", start);
    bool integral = true;
    if (!atEnd() && peek() == '.') {
        integral = false;
        const qsizetype fraction = ++m_pos;
        while (!atEnd() && isDigit(peek()))
            ++m_pos;
        if (m_pos == fraction)
            return fail("Invalid number", start);
    }
    if (!atEnd() && (peek() == 'e' || peek() == 'E')) {
        integral = false;
        ++m_pos;
        if (!atEnd() && (peek() == '+' || peek() == '-'))
            ++m_pos;
        const qsizetype exponent = m_pos;
        while (!atEnd() && isDigit(peek()))
            ++m_pos;
        if (m_pos == exponent)
            return fail("Invalid number", start);
    }
    // A fraction or an exponent makes a double even of a whole number: 1.0 and 1e3 do not become
    // integers.
    if (integral) {
        if (auto integer = toInteger(negative, toMagnitude(m_data + digitsStart, digits))) {
            value = *integer;
            return true;
        }
    }
    // Integers beyond the 64-bit ranges end up here too and are rounded to the nearest double.
    const double number = toDouble(m_data + start, m_pos - start);
    // 1e400 overflows to infinity and is refused, while a number too small for a double, such as
    // 1e-400, passes as 0.
    if (!std::isfinite(number))
        return fail("Number out of range", start);
    value = number;
    return true;
}

bool JsonReader::readLiteral(const char* literal, QVariant literalValue, QVariant& out) {
    const auto length = static_cast<qsizetype>(std::strlen(literal));
    // Only the literal's own bytes are compared. In [truex] this succeeds, and readArray() then
    // fails on the 'x'.
    if (m_pos + length > m_size || std::memcmp(m_data + m_pos, literal, static_cast<size_t>(length)) != 0)
        return fail("Invalid value");
    m_pos += length;
    out = std::move(literalValue);
    return true;
}

void JsonReader::skipWhitespace() {
    while (!atEnd() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r'))
        ++m_pos;
}

bool JsonReader::fail(const char* problem) {
    return fail(problem, m_pos);
}

bool JsonReader::fail(const char* problem, qsizetype offset) {
    const QString description =
        QStringLiteral("%1 around character %2.").arg(QLatin1StringView(problem)).arg(offset);
    m_error = Error(QStringLiteral("NSCocoaErrorDomain"), ErrorCode,
                    {{Error::LocalizedDescriptionKey, description},
                     {QStringLiteral("NSJSONSerializationErrorIndex"), offset}});
    return false;
}

} // namespace platform::Json
