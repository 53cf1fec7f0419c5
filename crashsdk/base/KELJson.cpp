/*
 * Converts between JSON bytes and QVariant trees, with two ways of writing. compact() builds a
 * QJsonDocument, while the append functions walk the QVariant directly and add UTF-8 to the
 * caller's string. Those recurse through appendCompact for nested maps and lists, and a type they
 * don't handle makes the whole call return false with the buffer cut back to its earlier length. A
 * caller can therefore fall back to compact() without cleaning up.
 */
#include "crashsdk/base/KELJson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QLocale>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace KELJson {

// Writes `error` only on failure, so callers must test the returned optional and not a reused
// error value.
std::optional<QVariant> parse(const QByteArray& bytes, KELError* error) {
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || document.isNull()) {
        if (error) {
            *error = KELError{u"NSCocoaErrorDomain"_s, 3840,
                              {{u"NSLocalizedDescription"_s, u"The data couldn't be read because it isn't in the "
                                                             u"correct format (%1 at offset %2)."_s
                                                                 .arg(parseError.errorString())
                                                                 .arg(parseError.offset)}}};
        }
        return std::nullopt;
    }
    if (document.isObject())
        return document.object().toVariantMap();
    // A document that is neither null nor an object can only hold an array.
    return document.array().toVariantList();
}

// Anything but a QVariantList goes through toMap(), so a plain string, for example, comes out as
// {}.
QByteArray compact(const QVariant& value) {
    const QJsonDocument document = value.typeId() == QMetaType::QVariantList
                                       ? QJsonDocument(QJsonArray::fromVariantList(value.toList()))
                                       : QJsonDocument(QJsonObject::fromVariantMap(value.toMap()));
    return document.toJson(QJsonDocument::Compact);
}

namespace {

char hexDigit(unsigned value) {
    // The mask keeps the low four bits, so callers can pass a shifted unit without trimming it.
    return "0123456789abcdef"[value & 0xf];
}

void appendEscapedUnit(std::string& out, char16_t unit) {
    out += "\\u";
    out += hexDigit(unit >> 12);
    out += hexDigit(unit >> 8);
    out += hexDigit(unit >> 4);
    out += hexDigit(unit);
}

void appendAscii(std::string& out, char16_t unit) {
    switch (unit) {
    case u'"': out += "\\\""; return;
    case u'\\': out += "\\\\"; return;
    case u'\b': out += "\\b"; return;
    case u'\f': out += "\\f"; return;
    case u'\n': out += "\\n"; return;
    case u'\r': out += "\\r"; return;
    case u'\t': out += "\\t"; return;
    default:
        if (unit < 0x20) {
            out += "\\u00";
            out += hexDigit(unit >> 4);
            out += hexDigit(unit);
        } else {
            out += char(unit);
        }
    }
}

// Encodes a code point of 0x80 or above as UTF-8; ASCII must not come here, as the shortest form
// written is two bytes. Each branch writes the lead byte and any middle bytes, and the last line
// adds the final one. U+20AC takes the middle branch: 0xE2, 0x82, then 0xAC.
void appendCodePoint(std::string& out, char32_t point) {
    if (point < 0x800) {
        out += char(0xc0 | (point >> 6));
    } else if (point < 0x10000) {
        out += char(0xe0 | (point >> 12));
        out += char(0x80 | ((point >> 6) & 0x3f));
    } else {
        out += char(0xf0 | (point >> 18));
        out += char(0x80 | ((point >> 12) & 0x3f));
        out += char(0x80 | ((point >> 6) & 0x3f));
    }
    out += char(0x80 | (point & 0x3f));
}

template <typename Integer>
void appendInteger(std::string& out, Integer value) {
    // The longest 64-bit value, -9223372036854775808, takes 20 characters, so to_chars always has
    // room.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

void appendDouble(std::string& out, double value) {
    // JSON has no notation for infinity or NaN.
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // The shortest digits that read back as the same double, so 0.1 stays 0.1.
    const QByteArray text = QByteArray::number(value, 'g', QLocale::FloatingPointShortest);
    out.append(text.constData(), size_t(text.size()));
}

bool appendMap(std::string& out, const QVariantMap& map) {
    out += '{';
    bool first = true;
    // QVariantMap iterates in ascending key order, so nested maps need no sorting.
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        if (!first)
            out += ',';
        first = false;
        appendCompactString(out, it.key());
        out += ':';
        if (!appendCompact(out, it.value()))
            return false;
    }
    out += '}';
    return true;
}

bool appendList(std::string& out, const QVariantList& list) {
    out += '[';
    for (qsizetype index = 0; index < list.size(); ++index) {
        if (index > 0)
            out += ',';
        if (!appendCompact(out, list.at(index)))
            return false;
    }
    out += ']';
    return true;
}

// Appends the value, or returns false leaving a partial text for appendCompact to cut.
bool appendValue(std::string& out, const QVariant& value) {
    switch (value.typeId()) {
    // An invalid QVariant is written as null, just like an explicit nullptr.
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        out += "null";
        return true;
    case QMetaType::QString:
        // typeId() has just matched, so constData() points at a QString and can be read without a
        // conversion or copy. The map and list cases below rely on the same check.
        appendCompactString(out, *static_cast<const QString*>(value.constData()));
        return true;
    case QMetaType::Bool:
        out += value.toBool() ? "true" : "false";
        return true;
    case QMetaType::Int:
    case QMetaType::LongLong:
        appendInteger(out, value.toLongLong());
        return true;
    case QMetaType::UInt:
    case QMetaType::ULongLong: {
        // Beyond the signed range a JSON number is a double, as QJsonValue makes it.
        const qulonglong number = value.toULongLong();
        // 9223372036854775807 is still written digit for digit; one more and it goes through
        // double, which may round it.
        if (number <= qulonglong(std::numeric_limits<qint64>::max()))
            appendInteger(out, qint64(number));
        else
            appendDouble(out, double(number));
        return true;
    }
    case QMetaType::Float:
    case QMetaType::Double:
        appendDouble(out, value.toDouble());
        return true;
    case QMetaType::QVariantMap:
        return appendMap(out, *static_cast<const QVariantMap*>(value.constData()));
    case QMetaType::QVariantList:
        return appendList(out, *static_cast<const QVariantList*>(value.constData()));
    default: // long and unsigned long included: the document writes them as text
        return false;
    }
}

} // namespace

// Alternates between copying runs of plain ASCII and handling one special character at a time.
// Input is UTF-16, so a character outside the basic plane arrives as two units and must be joined
// before encoding.
void appendCompactString(std::string& out, QStringView text) {
    out += '"';
    const char16_t* unit = text.utf16();
    const char16_t* const end = unit + text.size();
    while (unit != end) {
        // A run of characters that go across as they are, in one step.
        const char16_t* run = unit;
        while (run != end && *run >= 0x20 && *run < 0x80 && *run != u'"' && *run != u'\\')
            ++run;
        if (run != unit) {
            const size_t at = out.size();
            // Growing once for the whole run avoids an append per character; each unit is below
            // 0x80, so narrowing to char loses nothing.
            out.resize(at + size_t(run - unit));
            std::transform(unit, run, out.begin() + qsizetype(at), [](char16_t ascii) { return char(ascii); });
            unit = run;
            continue;
        }
        const char16_t current = *unit++;
        if (current < 0x80) {
            // The run above stopped here, so this is a quote, a backslash or a control character.
            appendAscii(out, current);
        } else if (QChar::isHighSurrogate(current) && unit != end && QChar::isLowSurrogate(*unit)) {
            // Both units are consumed: 0xD83D followed by 0xDE00 becomes U+1F600, four bytes of
            // UTF-8.
            appendCodePoint(out, QChar::surrogateToUcs4(current, *unit++));
        } else if (QChar::isSurrogate(current)) {
            // A surrogate without its partner has no valid UTF-8 form, so it is kept as an escape.
            appendEscapedUnit(out, current);
        } else {
            appendCodePoint(out, current);
        }
    }
    out += '"';
}

bool appendCompact(std::string& out, const QVariant& value) {
    // The length to return to on failure. With one byte in `out`, a list of 1 and an unsupported
    // value first adds "[1,", then is cut back to that one byte.
    const size_t before = out.size();
    if (appendValue(out, value))
        return true;
    out.resize(before);
    return false;
}

// Sorting puts equal keys side by side, so a duplicate shows by looking one member ahead. Members
// b=1, a=2, b=3 sort to a=2, b=1, b=3 and are written as {"a":2,"b":3}. The span stays sorted even
// when the call returns false.
bool appendCompactObject(std::string& out, std::span<Member> members) {
    // Insertion sort: a handful of members, stable, and no scratch memory.
    for (size_t index = 1; index < members.size(); ++index) {
        // The strict comparison keeps equal keys in their given order, which the skip below needs
        // to find the latest one.
        for (size_t at = index; at > 0 && members[at].first < members[at - 1].first; --at)
            std::swap(members[at], members[at - 1]);
    }
    const size_t before = out.size();
    out += '{';
    // The index can't decide the comma, because the member at index 0 may be a skipped duplicate.
    bool first = true;
    for (size_t index = 0; index < members.size(); ++index) {
        if (index + 1 < members.size() && members[index + 1].first == members[index].first)
            continue; // the later member of the same key wins
        if (!first)
            out += ',';
        first = false;
        appendCompactString(out, members[index].first);
        out += ':';
        // appendValue is enough here, since a failure cuts away the whole object anyway.
        if (!appendValue(out, members[index].second)) {
            out.resize(before);
            return false;
        }
    }
    out += '}';
    return true;
}

} // namespace KELJson
