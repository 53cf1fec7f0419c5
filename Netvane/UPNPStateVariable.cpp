/*
 * Answers questions about a state variable by looking up its child elements on each call, and
 * converts value and duration texts. The number that typeForDataType gives for a data type name is
 * what parseValue chooses its conversion by. Durations take a separate path, from text to seconds
 * and back.
 */
#include "Netvane/UPNPStateVariable.h"

#include "Netvane/UPNPError.h"

#include <QHash>
#include <QUrl>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

// Matches the name exactly, case included, so "UI4" gives 0. parseValue tests ranges of these
// numbers, 1 to 7 for integers and 8 to 12 for floating point, so renumbering here means changing
// it too.
qint64 UPNPStateVariable::typeForDataType(const QString& dataType) {
    static const QHash<QString, qint64> table{
        {u"ui1"_s, 1},         {u"ui2"_s, 2},     {u"ui4"_s, 3},      {u"i1"_s, 4},          {u"i2"_s, 5},
        {u"i4"_s, 6},          {u"int"_s, 7},     {u"r4"_s, 8},       {u"r8"_s, 9},          {u"float"_s, 10},
        {u"number"_s, 11},     {u"fixed.14.4"_s, 12}, {u"boolean"_s, 13}, {u"char"_s, 14},    {u"string"_s, 15},
        {u"bin.base64"_s, 16}, {u"bin.hex"_s, 17}, {u"date"_s, 18},   {u"dateTime"_s, 19},   {u"dateTime.tz"_s, 20},
        {u"time"_s, 21},       {u"time.tz"_s, 22}, {u"uri"_s, 23},    {u"uuid"_s, 24}};
    return table.value(dataType, 0);
}

qint64 UPNPStateVariable::type() const { return typeForDataType(dataType()); }

qint64 UPNPStateVariable::kind() const {
    // The list is looked for first, so a variable with both restrictions counts as a list.
    if (firstChildWithName(u"allowedValueList"_s))
        return AllowedValueList;
    if (firstChildWithName(u"allowedValueRange"_s))
        return AllowedValueRange;
    return Unrestricted;
}

std::optional<QStringList> UPNPStateVariable::allowedValues() const {
    const auto list = firstChildWithName(u"allowedValueList"_s);
    if (!list)
        return std::nullopt;
    // From here on the answer is a list, empty when there are no allowedValue children.
    QStringList values;
    if (const auto items = list->childrenWithName(u"allowedValue"_s))
        for (const auto& item : *items)
            values.append(item->text().isNull() ? u""_s : item->text());
    return values;
}

// Gives 0 for a missing range, a missing bound and a text that is no number alike, so a caller
// cannot tell these from a real bound of 0.
float UPNPStateVariable::rangeBound(const QString& name) const {
    const auto range = firstChildWithName(u"allowedValueRange"_s);
    if (!range)
        return 0;
    const auto bound = range->firstChildWithName(name);
    if (!bound)
        return 0;
    return bound->text().trimmed().toFloat();
}

float UPNPStateVariable::mininumValue() const { return rangeBound(u"minimum"_s); }
float UPNPStateVariable::maximumValue() const { return rangeBound(u"maximum"_s); }

bool UPNPStateVariable::sendEvents() const {
    // The attribute wins over a child element of the same name; with neither, the result is false.
    if (hasAttribute(u"sendEvents"_s))
        return UPNPReadBool(attribute(u"sendEvents"_s));
    const QString text = textOfFirstChildWithName(u"sendEvents"_s);
    return !text.isEmpty() && UPNPReadBool(text);
}

QVariant UPNPStateVariable::parseValue(const QString& text, qint64 type) {
    if (type >= 1 && type <= 7)
        return QVariant::fromValue(UPNPReadInt64(text));
    if (type >= 8 && type <= 12)
        return QVariant::fromValue(text.trimmed().toDouble());
    if (type == 13)
        return QVariant::fromValue(UPNPReadBool(text));
    if (type == 14 || type == 15 || type == 24)
        return text;
    if (type == 23)
        return text.isEmpty() ? QVariant() : QVariant::fromValue(QUrl(text));
    // Binary, date and time types (16 to 22) end here, along with 0.
    return {};
}

namespace {

// Takes the part after the dot, as decimals or as a ratio: "5" is read as "0.5", and "1/4" gives
// 0.25. The sign is cut off first because "0.-5" would not parse, and is applied at the end. A
// zero denominator or a result that is not finite gives 0.
double fraction(QString text) {
    bool negative = false;
    if (text.startsWith(u'+')) {
        text.remove(0, 1);
    } else if (text.startsWith(u'-')) {
        text.remove(0, 1);
        negative = true;
    }
    double value = 0;
    const QStringList ratio = text.split(u'/');
    if (ratio.size() == 2) {
        const double denominator = ratio[1].toDouble();
        value = denominator == 0 ? 0 : ratio[0].toDouble() / denominator;
    } else {
        value = (u"0."_s + text).toDouble();
    }
    if (!std::isfinite(value))
        value = 0;
    return negative ? -value : value;
}

} // namespace

double UPNPStateVariable::parseDuration(const QString& text, std::optional<platform::Error>* error) {
    if (text.isEmpty()) {
        UPNPSetError(error, UPNPMakeError(UPNPErrorArguments, u"Empty duration."_s));
        return -1;
    }
    const QStringList parts = text.split(u':');
    const QStringList last = parts.last().split(u'.');
    double seconds = 0;
    if (last.size() != 2)
        seconds = UPNPReadInt32(parts.last());
    else
        seconds = UPNPReadInt32(last[0]) + fraction(last[1]);
    // Parts count from the end, so hours and minutes may be left out: "1:02:03.5" gives 3.5 + 120
    // + 3600 = 3723.5. Parts before the hours are ignored.
    if (parts.size() >= 2)
        seconds += 60.0 * UPNPReadInt32(parts[parts.size() - 2]);
    if (parts.size() >= 3)
        seconds += 3600.0 * UPNPReadInt32(parts[parts.size() - 3]);
    return seconds;
}

QString UPNPStateVariable::formatDuration(double seconds) {
    double whole = std::trunc(seconds);
    if (!std::isfinite(whole))
        whole = 0;
    // Casting a double outside the range of qint64 is undefined, hence the clamp first. 3723.9 is
    // cut to 3723 and prints as "01:02:03".
    const qint64 total = static_cast<qint64>(std::clamp(whole, -1e15, 1e15));
    return QString::asprintf("%02lld:%02lld:%02lld", total / 3600, (total / 60) % 60, total % 60);
}
