/*
 * Builds analytics events whose attributes are checked and shortened before they are stored. The
 * constructor sends the caller's map through filterCustomAttributes(), which returns it as it is
 * when nothing would change and otherwise rebuilds it entry by entry with addAttribute().
 * Predefined events fill predefinedAttributes_ through the same addAttribute(), so both maps
 * follow the same rules, each with its own count. payloadDictionary() then joins the metadata and
 * both maps into one.
 */
#include "crashsdk/tally/FLTTallyEvent.h"

#include "crashsdk/base/KELJson.h"
#include "crashsdk/base/KELLog.h"

#include <QLocale>

using namespace Qt::StringLiterals;

// Looks at the stored type alone: a numeric text such as "12" is no number, and neither are types
// outside the list, such as short or char.
bool FLTIsNumber(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Float:
    case QMetaType::Double:
        return true;
    default:
        return false;
    }
}

QString FLTNumberStringValue(const QVariant& number) {
    switch (number.typeId()) {
    case QMetaType::Bool:
        return number.toBool() ? u"1"_s : u"0"_s;
    case QMetaType::Float:
    case QMetaType::Double:
        return QString::number(number.toDouble(), 'g', QLocale::FloatingPointShortest);
    // Unsigned values have their own branch because those above 9223372036854775807 would turn
    // negative through toLongLong().
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        return QString::number(number.toULongLong());
    default:
        return QString::number(number.toLongLong());
    }
}

namespace {

QString describe(const QVariant& value) {
    if (value.typeId() == QMetaType::QString)
        return value.toString();
    if (FLTIsNumber(value))
        return FLTNumberStringValue(value);
    // Any other value appears by its type name, not its contents.
    return QString::fromUtf8(value.typeName() ? value.typeName() : "(null)");
}

QString describeMap(const QVariantMap& map) {
    return QString::fromUtf8(KELJson::compact(map));
}

} // namespace

FLTTallyEvent::FLTTallyEvent(QString key, QVariantMap metadata, const QVariantMap& customAttributes)
    : key_(std::move(key)), metadata_(std::move(metadata)), customAttributes_(filterCustomAttributes(customAttributes)) {}

QVariantMap FLTTallyEvent::payloadDictionary() const {
    QVariantMap payload = metadata_;
    payload.insert(u"predefined_attributes"_s, predefinedAttributes_);
    payload.insert(u"custom_attributes"_s, customAttributes_);
    return payload;
}

namespace {

// True when validation would keep every entry as it is: then the caller's dictionary is
// the result, shared rather than copied entry by entry.
bool passesUnchanged(const QVariantMap& attributes) {
    if (attributes.size() > FLTTallyEvent::maximumAttributeCount)
        return false;
    for (auto it = attributes.cbegin(); it != attributes.cend(); ++it) {
        const QVariant& value = it.value();
        if (it.key().isNull() || it.key().size() > FLTTallyEvent::maximumAttributeLength || !value.isValid() ||
            value.isNull() || !FLTTallyEvent::validAttributeValue(value))
            return false;
        if (value.typeId() == QMetaType::QString &&
            static_cast<const QString*>(value.constData())->size() > FLTTallyEvent::maximumAttributeLength)
            return false;
    }
    return true;
}

} // namespace

QVariantMap FLTTallyEvent::filterCustomAttributes(const QVariantMap& attributes) {
    if (passesUnchanged(attributes))
        return attributes;
    QVariantMap filtered;
    // The map iterates in key order, so of 25 usable entries with short keys the 21 that sort
    // first are kept.
    for (auto it = attributes.cbegin(); it != attributes.cend(); ++it)
        addAttribute(it.value(), QVariant(it.key()), filtered);
    return filtered;
}

// The count is tested before the types, so once the map is full even a malformed entry gets the
// count message, and a key already present can no longer be replaced.
void FLTTallyEvent::addAttribute(const QVariant& value, const QVariant& key, QVariantMap& dictionary) {
    if (!value.isValid() || value.isNull() || !key.isValid() || key.isNull())
        return;
    if (dictionary.size() >= maximumAttributeCount) {
        KELLog::log(u"[Faultline:Tally] Maximum number of Event attributes exceeded. Ignoring attribute"_s);
        return;
    }
    if (key.typeId() != QMetaType::QString) {
        KELLog::log(u"[Faultline:Tally] Event attribute keys must be of type NSString. Ignoring entry %1:%2"_s.arg(
            describe(key), describe(value)));
        return;
    }
    if (!validAttributeValue(value)) {
        KELLog::log(u"[Faultline:Tally] Event attribute values must be of type NSString or NSNumber. Ignoring entry %1:%2"_s
                        .arg(describe(key), describe(value)));
        return;
    }
    // Shortened keys can collide: two 120-unit keys with the same first 100 units end as one
    // entry, holding the later value.
    dictionary.insert(truncateString(key.toString()), truncateAttribute(value));
}

bool FLTTallyEvent::validAttributeValue(const QVariant& value) {
    return value.typeId() == QMetaType::QString || FLTIsNumber(value);
}

QVariant FLTTallyEvent::truncateAttribute(const QVariant& value) {
    return value.typeId() == QMetaType::QString ? QVariant(truncateString(value.toString())) : value;
}

QString FLTTallyEvent::truncateString(const QString& text) {
    if (text.size() <= maximumAttributeLength)
        return text;
    KELLog::log(u"[Faultline:Tally] Maximum length for an Event attributes exceeded. Truncating to %1 characters."_s.arg(
        maximumAttributeLength));
    // Never keep half of a surrogate pair: the JSON writer would replace it.
    qsizetype length = maximumAttributeLength;
    // With 99 letters and then an emoji, the 100th unit is the first half of the pair, so the
    // result has 99 units.
    if (text.at(length - 1).isHighSurrogate())
        --length;
    return text.left(length);
}

// Only a null name is refused; an empty one still makes an event. The constructor is private,
// which rules out std::make_shared.
std::shared_ptr<FLTTallyCustomEvent> FLTTallyCustomEvent::create(const QString& name, const QVariantMap& customAttributes) {
    if (name.isNull())
        return nullptr;
    return std::shared_ptr<FLTTallyCustomEvent>(new FLTTallyCustomEvent(name, customAttributes));
}

// Metadata does not pass through the attribute filter, so the name is cut to its limit here.
FLTTallyCustomEvent::FLTTallyCustomEvent(const QString& name, const QVariantMap& customAttributes)
    : FLTTallyEvent(u"custom"_s, {{u"custom_type"_s, truncateString(name)}}, customAttributes) {}

QString FLTTallyCustomEvent::description() const {
    // Both texts go into one arg() call, so a "%1" inside the JSON is not taken for a placeholder.
    return u"%1 { %2 }"_s.arg(u"FLTTallyCustomEvent"_s, describeMap(customAttributes()));
}
