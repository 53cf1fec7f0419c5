/*
 * Turns a variant tree into JSON text by appending to one buffer, m_out, while walking down.
 * write() chooses by type, and maps and lists call it again for their contents; a type it does not
 * name goes to writeInteger(), which writes it or has reject() record its name. The first failure
 * ends the walk and leaves half-written text behind, so result() is complete only after write()
 * returned true.
 */
#include "platform/foundation/JsonWriter.h"

#include "platform/foundation/VariantTypes.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLocale>
#include <QStringList>

#include <cmath>

namespace platform::Json {

namespace {

constexpr char hexDigits[] = "0123456789abcdef";

void appendUnicodeEscape(QByteArray& out, char16_t unit) {
    out += "\\u";
    // Takes four bits at a time from the top, which keeps leading zeros: 0x001F gives 0, 0, 1, f.
    for (int shift = 12; shift >= 0; shift -= 4)
        out += hexDigits[(unit >> shift) & 0xF];
}

// The escape of an ASCII character that JSON does not allow raw in a string, or null.
const char* shortEscape(char16_t unit) {
    switch (unit) {
    case u'"':
        return "\\\"";
    case u'\\':
        return "\\\\";
    case u'\b':
        return "\\b";
    case u'\f':
        return "\\f";
    case u'\n':
        return "\\n";
    case u'\r':
        return "\\r";
    case u'\t':
        return "\\t";
    default:
        return nullptr;
    }
}

// What the JSON classes of Qt hold, as plain variants.
QVariant plainFromJsonType(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::QJsonValue:
        return value.toJsonValue().toVariant();
    case QMetaType::QJsonObject:
        return value.toJsonObject().toVariantMap();
    case QMetaType::QJsonArray:
        return value.toJsonArray().toVariantList();
    case QMetaType::QJsonDocument:
        return value.toJsonDocument().toVariant();
    default:
        return {};
    }
}

} // namespace

bool JsonWriter::write(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        m_out += "null";
        return true;
    case QMetaType::Bool:
        m_out += value.toBool() ? "true" : "false";
        return true;
    case QMetaType::Double:
    case QMetaType::Float:
        // writeDouble() appends nothing for NaN or infinity; reject() then records the type, which
        // a bare number does not carry.
        return writeDouble(value.toDouble()) || reject(value);
    case QMetaType::QString:
        writeString(value.toString());
        return true;
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash:
        // toMap() puts a hash into key order, so equal content gives equal text.
        return writeMap(value.toMap());
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
        return writeList(value.toList());
    case QMetaType::QJsonValue:
    case QMetaType::QJsonObject:
    case QMetaType::QJsonArray:
    case QMetaType::QJsonDocument:
        // An undefined QJsonValue converts to an invalid variant and so comes out as null.
        return write(plainFromJsonType(value));
    default:
        return writeInteger(value);
    }
}

bool JsonWriter::writeMap(const QVariantMap& map) {
    m_out += '{';
    bool first = true;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        if (!first)
            m_out += ',';
        first = false;
        writeString(it.key());
        m_out += ':';
        if (!write(it.value()))
            return false;
    }
    m_out += '}';
    return true;
}

bool JsonWriter::writeList(const QVariantList& list) {
    m_out += '[';
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (i > 0)
            m_out += ',';
        if (!write(list.at(i)))
            return false;
    }
    m_out += ']';
    return true;
}

bool JsonWriter::writeDouble(double number) {
    if (!std::isfinite(number))
        return false;
    // A whole double loses its point: 1.0 is written as 1, which parse() reads back as a qint64.
    m_out += QByteArray::number(number, 'g', QLocale::FloatingPointShortest);
    return true;
}

void JsonWriter::writeString(const QString& text) {
    m_out += '"';
    const char16_t* units = reinterpret_cast<const char16_t*>(text.utf16());
    const qsizetype size = text.size();
    // Units that need no escape gather in a run that is converted in one go. For a"b, the quote
    // flushes "a", its escape follows, and the next run starts at "b".
    qsizetype runStart = 0;
    const auto flushRun = [&](qsizetype end) {
        m_out += QStringView(units + runStart, end - runStart).toUtf8();
    };
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t unit = units[i];
        const bool pairedHigh =
            QChar::isHighSurrogate(unit) && i + 1 < size && QChar::isLowSurrogate(units[i + 1]);
        // Both halves stay in the run, where toUtf8() joins them into one character. Without the
        // extra step the low half would be taken for a lone surrogate and escaped.
        if (pairedHigh) {
            ++i;
            continue;
        }
        const char* escape = shortEscape(unit);
        const bool lone = QChar::isSurrogate(unit); // kept exact instead of becoming U+FFFD
        if (!escape && unit >= 0x20 && !lone)
            continue;
        flushRun(i);
        runStart = i + 1;
        if (escape)
            m_out += escape;
        else
            appendUnicodeEscape(m_out, unit);
    }
    // Writes what follows the last escape, or the whole text when there was none.
    flushRun(size);
    m_out += '"';
}

bool JsonWriter::writeInteger(const QVariant& value) {
    // Two branches, because a quint64 above the qint64 maximum does not fit through toLongLong().
    if (isSignedIntegerVariant(value))
        m_out += QByteArray::number(value.toLongLong());
    else if (isUnsignedIntegerVariant(value))
        m_out += QByteArray::number(value.toULongLong());
    else
        return reject(value);
    return true;
}

bool JsonWriter::reject(const QVariant& value) {
    // The name belongs to the meta type, not to the variant, so the pointer stays usable after
    // `value` is gone.
    m_failedType = value.metaType().isValid() ? value.metaType().name() : "invalid";
    return false;
}

} // namespace platform::Json
