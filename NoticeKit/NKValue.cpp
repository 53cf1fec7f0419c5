/*
 * Decides how a loosely typed QVariant counts as text, truth or number. The type tests look at the
 * stored type id, not at whether a conversion would succeed, and the other functions branch on
 * them. Strings then go through hand-written scanners that accept a matching beginning and ignore
 * the rest. So the string "12abc" is not a number to isNumber, yet doubleValue reads it as 12.
 */
#include "NoticeKit/NKValue.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <charconv>
#include <limits>

using namespace Qt::StringLiterals;

namespace NKValue {

namespace {

// Bool is left out on purpose: isNumber adds it separately, and numberText handles it before
// asking here.
bool isInteger(int type) {
    switch (type) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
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

bool isFloating(int type) {
    return type == QMetaType::Double || type == QMetaType::Float;
}

// White space within a line: tabs and space separators, not line breaks.
bool isBlank(QChar c) {
    // A line break is a control character, not a space separator, so boolValue stops at it and
    // reads "\nYES" as false.
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

// The longest prefix of `text` from `start` that reads as a decimal number, in ASCII.
QByteArray numberPrefix(const QString& text, qsizetype start) {
    QByteArray prefix;
    qsizetype i = start;
    // Consumes characters while they are accepted, moving the shared index and filling the prefix;
    // the count it returns lets the digits on both sides of the point be added up.
    const auto take = [&](auto accept) {
        qsizetype taken = 0;
        while (i < text.size() && accept(text.at(i))) {
            prefix.append(char(text.at(i).unicode()));
            ++i;
            ++taken;
        }
        return taken;
    };
    // Compares with ASCII digits because QChar::isDigit also accepts those of other scripts, which
    // the cast to char would garble.
    const auto digit = [](QChar c) { return c >= u'0' && c <= u'9'; };
    if (i < text.size() && (text.at(i) == u'-' || text.at(i) == u'+'))
        prefix.append(char(text.at(i++).unicode()));
    qsizetype digits = take(digit);
    if (i < text.size() && text.at(i) == u'.') {
        prefix.append('.');
        ++i;
        digits += take(digit);
    }
    // One digit on either side of the point is enough: "5." and ".5" pass, while "-" and "." are
    // no number.
    if (digits == 0)
        return {};
    if (i < text.size() && (text.at(i) == u'e' || text.at(i) == u'E')) {
        // The exponent is collected apart and joined only once a digit has followed it, so "2e"
        // and "2e+x" both give "2", while "2E5" gives "2e5". The lower-case "e" is what
        // leadingDouble later searches for.
        QByteArray exponent("e");
        qsizetype j = i + 1;
        if (j < text.size() && (text.at(j) == u'-' || text.at(j) == u'+'))
            exponent.append(char(text.at(j++).unicode()));
        const qsizetype firstDigit = j;
        while (j < text.size() && digit(text.at(j)))
            exponent.append(char(text.at(j++).unicode()));
        if (j > firstDigit)
            prefix.append(exponent);
    }
    return prefix;
}

// Skips white space, cuts out the numeric prefix and converts that alone: "  12.5px" gives 12.5.
// Unlike boolValue, it also skips leading line breaks, since isSpace includes them.
double leadingDouble(const QString& text) {
    qsizetype start = 0;
    while (start < text.size() && text.at(start).isSpace())
        ++start;
    QByteArray prefix = numberPrefix(text, start);
    if (prefix.isEmpty())
        return 0.0;
    // std::from_chars accepts a leading minus but not a plus.
    if (prefix.startsWith('+'))
        prefix.remove(0, 1);
    double result = 0.0;
    // from_chars ignores the locale, so the point is the decimal separator whatever the user's
    // language.
    const auto [end, status] = std::from_chars(prefix.constData(), prefix.constData() + prefix.size(), result,
                                               std::chars_format::general);
    Q_UNUSED(end);
    // On a range error from_chars leaves the result untouched, so the value is chosen from the
    // text: "1e999" gives infinity, "-1e999" minus infinity and "1e-999" zero.
    if (status == std::errc::result_out_of_range) {
        // Too large a number is an infinity, too small a one zero (the exponent is written "e").
        const double magnitude = prefix.contains("e-") ? 0.0 : std::numeric_limits<double>::infinity();
        return prefix.startsWith('-') ? -magnitude : magnitude;
    }
    return status == std::errc() ? result : 0.0;
}

} // namespace

bool isString(const QVariant& value) {
    return value.typeId() == QMetaType::QString;
}

bool isMap(const QVariant& value) {
    return value.typeId() == QMetaType::QVariantMap;
}

bool isList(const QVariant& value) {
    return value.typeId() == QMetaType::QVariantList;
}

bool isNumber(const QVariant& value) {
    const int type = value.typeId();
    return type == QMetaType::Bool || isInteger(type) || isFloating(type);
}

std::optional<QString> numberText(const QVariant& value) {
    const int type = value.typeId();
    if (type == QMetaType::Bool)
        return value.toBool() ? u"1"_s : u"0"_s;
    // Unsigned types need the unsigned conversion: 18446744073709551615 read as a signed 64-bit
    // integer would print as -1. The narrower unsigned types fit the signed branch below.
    if (type == QMetaType::ULongLong || type == QMetaType::ULong || type == QMetaType::UInt)
        return QString::number(value.toULongLong());
    if (isInteger(type))
        return QString::number(value.toLongLong());
    // Writes the fewest digits that read back as the same double, so 0.1 stays "0.1" and 1.0
    // becomes "1".
    if (isFloating(type))
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    return std::nullopt;
}

std::optional<QString> nonEmptyText(const QVariant& value) {
    std::optional<QString> text = plainText(value);
    // Just a string can be empty here, as a number has at least one digit or a name such as "nan";
    // zero is thus kept as "0".
    if (text && text->isEmpty())
        return std::nullopt;
    return text;
}

std::optional<QString> plainText(const QVariant& value) {
    if (isString(value))
        return value.toString();
    return numberText(value);
}

// Scans a string from the left and lets the first character after blanks, one sign and zeros
// decide. " +007" stops at 7 and is true; "000" runs out and is false; "0.5" stops at the point
// and is false, although doubleValue gives 0.5 for it.
bool boolValue(const QVariant& value) {
    if (isNumber(value))
        return value.typeId() == QMetaType::Bool ? value.toBool() : value.toDouble() != 0.0;
    if (!isString(value))
        return false;
    const QString text = value.toString();
    qsizetype i = 0;
    while (i < text.size() && isBlank(text.at(i)))
        ++i;
    if (i < text.size() && (text.at(i) == u'+' || text.at(i) == u'-'))
        ++i;
    while (i < text.size() && text.at(i) == u'0')
        ++i;
    if (i == text.size())
        return false;
    const QChar c = text.at(i);
    return c == u'Y' || c == u'y' || c == u'T' || c == u't' || (c >= u'1' && c <= u'9');
}

std::optional<double> doubleValue(const QVariant& value) {
    if (isNumber(value))
        return value.toDouble();
    if (isString(value))
        return leadingDouble(value.toString());
    return std::nullopt;
}

QString typeName(const QVariant& value) {
    // An invalid QVariant has no type name to show, so it gets a fixed word.
    return value.isValid() ? QString::fromLatin1(value.metaType().name()) : u"nil"_s;
}

QString describe(const QVariant& value) {
    if (isMap(value) || isList(value)) {
        const QJsonValue json = QJsonValue::fromVariant(value);
        // A QJsonDocument holds an object or an array at its top, and the test above has limited
        // the value to those two.
        const QJsonDocument document =
            json.isObject() ? QJsonDocument(json.toObject()) : QJsonDocument(json.toArray());
        return QString::fromUtf8(document.toJson(QJsonDocument::Compact));
    }
    if (value.typeId() == QMetaType::Nullptr)
        return u"null"_s;
    return value.toString();
}

} // namespace NKValue
