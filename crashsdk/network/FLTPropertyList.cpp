/*
 * Turns a variant map into an XML property list and back with Qt's streaming writer and reader.
 * Both directions recurse, since dictionaries and arrays hand their contents back to the value
 * function. The read functions are entered on an element's start tag and, on success, leave its
 * end tag consumed, so the caller can go straight on to the next sibling. One bad element inside
 * the top-level dictionary makes the whole read return nothing.
 */
#include "crashsdk/network/FLTPropertyList.h"

#include <QDateTime>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

using namespace Qt::StringLiterals;

namespace FLTPropertyList {

namespace {

// Nesting deeper than this is not a defaults file.
constexpr int maximumDepth = 64;

void writeValue(QXmlStreamWriter& xml, const QVariant& value);

void writeDictionary(QXmlStreamWriter& xml, const QVariantMap& dictionary) {
    xml.writeStartElement(u"dict"_s);
    // The map iterates in key order, so equal dictionaries give the same key order in the file.
    for (auto it = dictionary.cbegin(); it != dictionary.cend(); ++it) {
        xml.writeTextElement(u"key"_s, it.key());
        writeValue(xml, it.value());
    }
    xml.writeEndElement();
}

// Some types come back wider than they went in: integers as qlonglong, Float as double, a string
// list as a variant list.
void writeValue(QXmlStreamWriter& xml, const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Bool:
        xml.writeEmptyElement(value.toBool() ? u"true"_s : u"false"_s);
        return;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        xml.writeTextElement(u"integer"_s, value.toString());
        return;
    case QMetaType::Double:
    case QMetaType::Float:
        // Seventeen significant digits bring back the same double: 0.1 is written as
        // 0.10000000000000001.
        xml.writeTextElement(u"real"_s, QString::number(value.toDouble(), 'g', 17));
        return;
    case QMetaType::QDateTime:
        // Written in UTC to whole seconds; this format drops milliseconds.
        xml.writeTextElement(u"date"_s, value.toDateTime().toUTC().toString(Qt::ISODate));
        return;
    case QMetaType::QByteArray:
        xml.writeTextElement(u"data"_s, QString::fromLatin1(value.toByteArray().toBase64()));
        return;
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
        xml.writeStartElement(u"array"_s);
        for (const QVariant& element : value.toList())
            writeValue(xml, element);
        xml.writeEndElement();
        return;
    case QMetaType::QVariantMap:
        writeDictionary(xml, value.toMap());
        return;
    default:
        xml.writeTextElement(u"string"_s, value.toString());
    }
}

std::optional<QVariant> readValue(QXmlStreamReader& xml, int depth);

std::optional<QVariant> readDictionary(QXmlStreamReader& xml, int depth) {
    QVariantMap dictionary;
    while (xml.readNextStartElement()) {
        if (xml.name() != u"key"_s)
            return std::nullopt;
        const QString key = xml.readElementText();
        // A key followed directly by the closing tag has no value, which fails the read.
        if (!xml.readNextStartElement())
            return std::nullopt;
        std::optional<QVariant> value = readValue(xml, depth + 1);
        if (!value)
            return std::nullopt;
        // For a repeated key the last value wins.
        dictionary.insert(key, *value);
    }
    // The loop ends at the closing tag and also on malformed or cut-off input. The error check
    // tells them apart, so a truncated file is not taken for a shorter dictionary.
    return xml.hasError() ? std::nullopt : std::optional<QVariant>(dictionary);
}

std::optional<QVariant> readValue(QXmlStreamReader& xml, int depth) {
    // Bounds the recursion. The top dictionary is depth 0 and its values depth 1, so a value at
    // depth 64 is read and one at 65 is refused.
    if (depth > maximumDepth)
        return std::nullopt;
    const QStringView name = xml.name();
    if (name == u"dict"_s)
        return readDictionary(xml, depth);
    if (name == u"array"_s) {
        QVariantList list;
        while (xml.readNextStartElement()) {
            std::optional<QVariant> element = readValue(xml, depth + 1);
            if (!element)
                return std::nullopt;
            list.append(*element);
        }
        return xml.hasError() ? std::nullopt : std::optional<QVariant>(list);
    }
    if (name == u"true"_s || name == u"false"_s) {
        // Compared before the skip, because name is a view into the reader's own data.
        const bool flag = name == u"true"_s;
        xml.skipCurrentElement();
        return QVariant(flag);
    }
    // Copied for the same reason: readElementText moves the reader on.
    const QString element = name.toString();
    const QString text = xml.readElementText();
    if (element == u"string"_s)
        return QVariant(text);
    if (element == u"integer"_s) {
        bool ok = false;
        // Empty, non-numeric or out-of-range text fails the whole read instead of becoming 0.
        const qlonglong number = text.trimmed().toLongLong(&ok);
        return ok ? std::optional<QVariant>(number) : std::nullopt;
    }
    if (element == u"real"_s) {
        bool ok = false;
        const double number = text.trimmed().toDouble(&ok);
        return ok ? std::optional<QVariant>(number) : std::nullopt;
    }
    if (element == u"date"_s)
        return QVariant(QDateTime::fromString(text.trimmed(), Qt::ISODate));
    // Drops line breaks and indentation, as data may be wrapped over several lines.
    if (element == u"data"_s)
        return QVariant(QByteArray::fromBase64(text.simplified().remove(u' ').toLatin1()));
    return std::nullopt;
}

} // namespace

QByteArray xmlData(const QVariantMap& dictionary) {
    QByteArray bytes;
    QXmlStreamWriter xml(&bytes);
    xml.setAutoFormatting(true);
    xml.setAutoFormattingIndent(-1); // tabs
    xml.writeStartDocument();
    xml.writeDTD(u"<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                 u"\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">"_s);
    xml.writeStartElement(u"plist"_s);
    xml.writeAttribute(u"version"_s, u"1.0"_s);
    writeDictionary(xml, dictionary);
    xml.writeEndElement();
    xml.writeEndDocument();
    return bytes;
}

std::optional<QVariantMap> dictionaryFromXML(const QByteArray& bytes) {
    QXmlStreamReader xml(bytes);
    // The order matters, as each readNextStartElement moves the reader: first to plist, then to
    // its first child, which has to be a dict.
    if (!xml.readNextStartElement() || xml.name() != u"plist"_s || !xml.readNextStartElement() ||
        xml.name() != u"dict"_s)
        return std::nullopt;
    const std::optional<QVariant> dictionary = readDictionary(xml, 0);
    if (!dictionary)
        return std::nullopt;
    return dictionary->toMap();
}

} // namespace FLTPropertyList
