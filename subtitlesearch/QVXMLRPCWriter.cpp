// The call writer: a plain text builder, byte for byte as servers expect it.
#include "subtitlesearch/QVXMLRPCSerializer.h"

#include <QLocale>
#include <QVariantMap>

using namespace Qt::StringLiterals;

namespace {

bool isFloatingType(int type) { return type == QMetaType::Double || type == QMetaType::Float; }

// Bool is not listed, as encodeParameter() writes it as its own element.
bool isIntegerType(int type) {
    switch (type) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return true;
    default:
        return false;
    }
}

// Code units that XML text cannot carry: controls other than tab, line feed and
// carriage return, surrogate halves and the two non-characters.
bool isDropped(char16_t unit) {
    // Tab (9), line feed (10) and carriage return (13) stay; a vertical tab (11), for example, is
    // dropped.
    if (unit < 32)
        return unit != 9 && unit != 10 && unit != 13;
    return (unit >= 0xD800 && unit <= 0xDFFF) || unit == 0xFFFE || unit == 0xFFFF;
}

// An empty result means that the unit has no entity; escapedString() relies on that to tell the
// cases apart.
QLatin1StringView replacementOf(char16_t unit) {
    switch (unit) {
    case u'"':
        return QLatin1StringView("&quot;");
    case u'&':
        return QLatin1StringView("&amp;");
    case u'\'':
        return QLatin1StringView("&apos;");
    case u'<':
        return QLatin1StringView("&lt;");
    case u'>':
        return QLatin1StringView("&gt;");
    default:
        return {};
    }
}

} // namespace

// Copies whole runs between special units instead of single characters. For "a<b" the loop stops
// at i = 1, appends the run "a" and then "&lt;", and sets runStart to 2; the tail "b" is added
// after the loop. A dropped unit ends a run in the same way, but its replacement is empty.
QString QVXMLRPCSerializer::escapedString(const QString& text) {
    if (text.isEmpty())
        return text;
    QString escaped;
    escaped.reserve(text.size());
    qsizetype runStart = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text.at(i).unicode();
        const QLatin1StringView replacement = replacementOf(unit);
        if (replacement.isEmpty() && !isDropped(unit))
            continue;
        escaped.append(QStringView(text).mid(runStart, i - runStart));
        escaped.append(replacement);
        runStart = i + 1;
    }
    escaped.append(QStringView(text).mid(runStart));
    return escaped;
}

void QVXMLRPCSerializer::encodeParameter(const QVariant& value, QString& text) {
    text += u"<value>"_s;
    // The stored type decides, not what the value could convert to, so the string "12" is written
    // as a string and not as an int.
    const int type = value.typeId();
    if (type == QMetaType::QString) {
        // One arg() call per template keeps a "%1" inside the value as it is; a second chained
        // call would replace it.
        text += u"<string>%1</string>"_s.arg(escapedString(value.toString()));
    } else if (type == QMetaType::Bool) {
        text += u"<boolean>%1</boolean>"_s.arg(value.toBool() ? 1 : 0);
    } else if (isFloatingType(type)) {
        // Writes the fewest digits that read back as the same double, so 0.1 stays "0.1". A float
        // is widened first, so 0.1f gives 0.10000000149011612.
        text += u"<double>%1</double>"_s.arg(QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest));
    } else if (isIntegerType(type)) {
        // The wide unsigned types go through the unsigned conversion, because 18446744073709551615
        // does not fit a signed 64-bit number. Unsigned short and char values fit either way.
        const QString number = type == QMetaType::ULongLong || type == QMetaType::ULong || type == QMetaType::UInt
                                   ? QString::number(value.toULongLong())
                                   : QString::number(value.toLongLong());
        text += u"<int>%1</int>"_s.arg(number);
    } else if (type == QMetaType::QVariantList || type == QMetaType::QStringList) {
        text += u"<array>\n<data>\n"_s;
        // Entries recurse into the same text, so lists and maps nest freely; an empty list still
        // writes its data element.
        for (const QVariant& entry : value.toList())
            encodeParameter(entry, text);
        text += u"</data>\n</array>\n"_s;
    } else if (type == QMetaType::QVariantMap) {
        text += u"<struct>\n"_s;
        const QVariantMap map = value.toMap();
        // QVariantMap iterates in ascending key order, so equal maps give equal bytes whatever the
        // order of insertion.
        for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
            text += u"<member>\n<name>%1</name>"_s.arg(escapedString(it.key()));
            encodeParameter(it.value(), text);
            text += u"</member>\n"_s;
        }
        text += u"</struct>\n"_s;
    }
    text += u"</value>\n"_s;
}

QByteArray QVXMLRPCSerializer::XMLRPCPostDataWithMethodName(const QString& method,
                                                             const QVariantList& parameters) const {
    QString text = u"<?xml version=\"1.0\"?>\n<methodCall>\n<methodName>%1</methodName>\n<params>\n"_s.arg(
        escapedString(method));
    for (const QVariant& parameter : parameters) {
        text += u"<param>\n"_s;
        encodeParameter(parameter, text);
        text += u"</param>\n"_s;
    }
    text += u"</params>\n</methodCall>"_s;
    // Converted once at the end; send() takes Content-Length from these bytes, not from the count
    // of UTF-16 units.
    return text.toUtf8();
}
