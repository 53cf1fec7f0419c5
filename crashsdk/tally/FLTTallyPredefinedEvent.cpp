/*
 * Builds the predefined analytics events, such as sign-up, purchase or search, from loosely typed
 * arguments. Each event's constructor hands its type name and the custom attributes to the base,
 * sets className_ for description(), and then adds its own attributes. Values first pass through a
 * serialize function or text(), which return an invalid QVariant for what is absent or unusable;
 * addPredefinedString() and addPredefinedNumber() drop those without a message. An argument that
 * cannot be used therefore costs its own attribute and never the event.
 */
#include "crashsdk/tally/FLTTallyPredefinedEvent.h"

#include "crashsdk/base/KELJson.h"

#include <QLocale>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

// A string value as a QVariant: a null QString is nil.
QVariant text(const QString& value) {
    // In Qt 6 a QVariant that wraps a null QString is itself valid and not null, so without this
    // step addAttribute() would store an absent argument as an empty text.
    return value.isNull() ? QVariant() : QVariant(value);
}

} // namespace

// Reads the text as mantissa times a power of ten, with the exponent starting at 6 for the
// million. "12.34" gives mantissa 1234 and exponent 6 - 2 = 4, hence 12340000. The result is a
// qint64 where the product is whole and fits, otherwise a double, and an invalid QVariant for text
// that is not a decimal number, such as "12abc" or "1.2.3".
QVariant FLTDecimalTimesMillion(const QString& decimal) {
    const QString trimmed = decimal.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < trimmed.size() && (trimmed[i] == u'-' || trimmed[i] == u'+'))
        negative = trimmed[i++] == u'-';
    __int128 mantissa = 0;
    int exponent = 6; // times 10^6
    int digits = 0;
    bool point = false;
    for (; i < trimmed.size(); ++i) {
        const QChar c = trimmed[i];
        if (c == u'.' && !point) {
            point = true;
            continue;
        }
        if (c.unicode() < u'0' || c.unicode() > u'9')
            break;
        ++digits;
        // Below 2^100 one more multiplication by ten still fits the signed 128 bits. Past that a
        // digit is dropped and the exponent raised instead; for a digit after the point the
        // decrement below cancels this out.
        if (mantissa < (__int128(1) << 100))
            mantissa = mantissa * 10 + (c.unicode() - u'0');
        else
            ++exponent; // beyond any qint64 result anyway
        if (point)
            --exponent;
    }
    if (digits == 0)
        return {};
    if (i < trimmed.size()) {
        if (trimmed[i] != u'e' && trimmed[i] != u'E')
            return {};
        // toInt() fails on an empty or malformed exponent, so "1e" is refused, while "1e+06" gives
        // mantissa 1 and exponent 12. Powers beyond 400 either way are refused too, which also
        // bounds the loop below.
        bool ok = false;
        const int power = trimmed.mid(i + 1).toInt(&ok);
        if (!ok || std::abs(power) > 400)
            return {};
        exponent += power;
    }
    while (exponent > 0 && mantissa < (__int128(1) << 100)) {
        mantissa *= 10;
        --exponent;
    }
    // Trailing zeros would otherwise make a whole result look fractional: "1.50000000" arrives as
    // 150000000 with exponent -2 and leaves as 1500000 with exponent 0.
    while (exponent < 0 && mantissa % 10 == 0 && mantissa != 0) {
        mantissa /= 10;
        ++exponent;
    }
    // Catches zero with any sign or exponent, so "-0.00" gives the integer 0 and not a negative
    // floating-point zero.
    if (mantissa == 0)
        return qint64(0);
    if (exponent == 0 && mantissa <= std::numeric_limits<qint64>::max())
        return qint64(negative ? -qint64(mantissa) : qint64(mantissa));
    // Not whole, or beyond 64 bits: the nearest double of the exact product.
    // (Dividing by an exact power of ten rounds once, so "12.3456789" gives 12345678.9.)
    const double value = exponent < 0 && exponent >= -22 ? double(mantissa) / std::pow(10.0, -exponent)
                                                         : double(mantissa) * std::pow(10.0, exponent);
    return negative ? -value : value;
}

FLTTallyPredefinedEvent::FLTTallyPredefinedEvent(const QString& type, const QVariantMap& customAttributes)
    : FLTTallyEvent(u"predefined"_s, {{u"predefined_type"_s, type}}, customAttributes) {}

// The limit of 21 entries applies to this map by itself; custom attributes do not use it up.
void FLTTallyPredefinedEvent::addPredefinedAttribute(const QVariant& value, const QString& key) {
    addAttribute(value, QVariant(key), predefinedAttributes_);
}

// Tests the type first because addAttribute() would also accept a string here and store it as one.
void FLTTallyPredefinedEvent::addPredefinedNumber(const QVariant& value, const QString& key) {
    if (FLTIsNumber(value))
        addPredefinedAttribute(value, key);
}

// Numbers are stored as their text, so the attribute is a string whichever of the two types came
// in.
void FLTTallyPredefinedEvent::addPredefinedString(const QVariant& value, const QString& key) {
    if (value.typeId() == QMetaType::QString)
        addPredefinedAttribute(value, key);
    else if (FLTIsNumber(value))
        addPredefinedAttribute(FLTNumberStringValue(value), key);
}

// Absent stays absent, so an unknown outcome is not reported as a failure. The result is text, not
// a boolean: 0 gives "false" and 5 gives "true".
QVariant FLTTallyPredefinedEvent::serializeSuccess(const QVariant& success) {
    if (!success.isValid() || success.isNull())
        return {};
    return success.toBool() ? u"true"_s : u"false"_s;
}

QVariant FLTTallyPredefinedEvent::serializePriceToMicros(const QVariant& price) {
    if (price.typeId() == QMetaType::QString)
        return FLTDecimalTimesMillion(price.toString());
    if (!FLTIsNumber(price) || price.typeId() == QMetaType::Bool)
        return {};
    return FLTDecimalTimesMillion(FLTNumberStringValue(price));
}

QVariant FLTTallyPredefinedEvent::serializeNSNumberAsInteger(const QVariant& number) {
    if (!number.isValid() || number.isNull())
        return {};
    const double value = number.toDouble();
    if (!std::isfinite(value))
        return {};
    // Read directly because a double is exact only up to 2^53: 9007199254740993 would come back as
    // 9007199254740992.
    if (number.typeId() == QMetaType::LongLong || number.typeId() == QMetaType::Int)
        return number.toLongLong();
    // Cuts towards zero without rounding: 4.7 gives 4 and -4.7 gives -4.
    return qint64(std::trunc(value));
}

// Shows the class name and both attribute maps, but not the predefined type held in the metadata.
QString FLTTallyPredefinedEvent::description() const {
    return u"%1 { %2 customAttributes=%3}"_s.arg(className_, QString::fromUtf8(KELJson::compact(predefinedAttributes())),
                                                 QString::fromUtf8(KELJson::compact(customAttributes())));
}

FLTTallySignUpEvent::FLTTallySignUpEvent(const QString& method, const QVariant& success, const QVariantMap& customAttributes)
    : FLTTallyPredefinedEvent(u"sign_up"_s, customAttributes) {
    className_ = u"FLTTallySignUpEvent"_s;
    addPredefinedString(serializeSuccess(success), u"success"_s);
    addPredefinedString(text(method), u"method"_s);
}

FLTTallyLoginEvent::FLTTallyLoginEvent(const QString& method, const QVariant& success, const QVariantMap& customAttributes)
    : FLTTallyPredefinedEvent(u"login"_s, customAttributes) {
    className_ = u"FLTTallyLoginEvent"_s;
    addPredefinedString(serializeSuccess(success), u"success"_s);
    addPredefinedString(text(method), u"method"_s);
}

FLTTallyInviteEvent::FLTTallyInviteEvent(const QString& method, const QVariantMap& customAttributes)
    : FLTTallyPredefinedEvent(u"invite"_s, customAttributes) {
    className_ = u"FLTTallyInviteEvent"_s;
    addPredefinedString(text(method), u"method"_s);
}

// All four texts have the same type, so the compiler will not notice swapped arguments; only the
// order ties each one to its attribute.
FLTTallyShareEvent::FLTTallyShareEvent(const QString& method, const QString& contentName, const QString& contentType,
                                       const QString& contentId, const QVariantMap& customAttributes)
    : FLTTallyPredefinedEvent(u"share"_s, customAttributes) {
    className_ = u"FLTTallyShareEvent"_s;
    addPredefinedString(text(method), u"method"_s);
    addPredefinedString(text(contentName), u"content_name"_s);
    addPredefinedString(text(contentType), u"content_type"_s);
    addPredefinedString(text(contentId), u"content_id"_s);
}

// The item's id comes before its type here, whereas FLTTallyAddToCartEvent takes the type first. A
// price that cannot be read leaves out item_price, and the purchase is still described by the
// rest.
FLTTallyPurchaseEvent::FLTTallyPurchaseEvent(const QVariant& price, const QString& currency, const QVariant& success,
                                             const QString& itemName, const QString& itemId, const QString& itemType,
                                             const QVariantMap& customAttributes)
    : FLTTallyPredefinedEvent(u"purchase"_s, customAttributes) {
    className_ = u"FLTTallyPurchaseEvent"_s;
    addPredefinedNumber(serializePriceToMicros(price), u"item_price"_s);
    addPredefinedString(text(currency), u"currency"_s);
    addPredefinedString(serializeSuccess(success), u"success"_s);
    addPredefinedString(text(itemName), u"item_name"_s);
    addPredefinedString(text(itemId), u"item_id"_s);
    addPredefinedString(text(itemType), u"item_type"_s);
}

FLTTallyAddToCartEvent::FLTTallyAddToCartEvent(const QVariant& price, const QString& currency, const QString& itemName,
                                               const QString& itemType, const QString& itemId,
                                               const QVariantMap& customAttributes)
    : FLTTallyPredefinedEvent(u"add_to_cart"_s, customAttributes) {
    className_ = u"FLTTallyAddToCartEvent"_s;
    addPredefinedNumber(serializePriceToMicros(price), u"item_price"_s);
    addPredefinedString(text(currency), u"currency"_s);
    addPredefinedString(text(itemName), u"item_name"_s);
    addPredefinedString(text(itemType), u"item_type"_s);
    addPredefinedString(text(itemId), u"item_id"_s);
}

// The price goes out as total_price, not as the item_price of the purchase and cart events. A
// fractional item count loses its fraction.
FLTTallyStartCheckoutEvent::FLTTallyStartCheckoutEvent(const QVariant& price, const QString& currency,
                                                       const QVariant& itemCount, const QVariantMap& customAttributes)
    : FLTTallyPredefinedEvent(u"start_checkout"_s, customAttributes) {
    className_ = u"FLTTallyStartCheckoutEvent"_s;
    addPredefinedNumber(serializePriceToMicros(price), u"total_price"_s);
    addPredefinedString(text(currency), u"currency"_s);
    addPredefinedNumber(serializeNSNumberAsInteger(itemCount), u"item_count"_s);
}

FLTTallyLevelStartEvent::FLTTallyLevelStartEvent(const QString& levelName, const QVariantMap& customAttributes)
    : FLTTallyPredefinedEvent(u"level_start"_s, customAttributes) {
    className_ = u"FLTTallyLevelStartEvent"_s;
    addPredefinedString(text(levelName), u"level_name"_s);
}

// The score is stored as it came, so 12.5 keeps its fraction, but a score given as text is
// dropped.
FLTTallyLevelEndEvent::FLTTallyLevelEndEvent(const QString& levelName, const QVariant& score, const QVariant& success,
                                             const QVariantMap& customAttributes)
    : FLTTallyPredefinedEvent(u"level_end"_s, customAttributes) {
    className_ = u"FLTTallyLevelEndEvent"_s;
    addPredefinedString(text(levelName), u"level_name"_s);
    addPredefinedNumber(score, u"score"_s);
    addPredefinedString(serializeSuccess(success), u"success"_s);
}

// The event's type and its number share the name "rating", one in the metadata and one in the
// predefined attributes. The number is cut to an integer, so 4.9 goes out as 4.
FLTTallyRateEvent::FLTTallyRateEvent(const QVariant& rating, const QString& contentName, const QString& contentType,
                                     const QString& contentId, const QVariantMap& customAttributes)
    : FLTTallyPredefinedEvent(u"rating"_s, customAttributes) {
    className_ = u"FLTTallyRateEvent"_s;
    addPredefinedNumber(serializeNSNumberAsInteger(rating), u"rating"_s);
    addPredefinedString(text(contentName), u"content_name"_s);
    addPredefinedString(text(contentType), u"content_type"_s);
    addPredefinedString(text(contentId), u"content_id"_s);
}

FLTTallyContentViewEvent::FLTTallyContentViewEvent(const QString& contentName, const QString& contentType,
                                                   const QString& contentId, const QVariantMap& customAttributes)
    : FLTTallyPredefinedEvent(u"content_view"_s, customAttributes) {
    className_ = u"FLTTallyContentViewEvent"_s;
    addPredefinedString(text(contentName), u"content_name"_s);
    addPredefinedString(text(contentType), u"content_type"_s);
    addPredefinedString(text(contentId), u"content_id"_s);
}

// A long query is cut to 100 units by addAttribute(), like any other attribute text.
FLTTallySearchEvent::FLTTallySearchEvent(const QString& query, const QVariantMap& customAttributes)
    : FLTTallyPredefinedEvent(u"search"_s, customAttributes) {
    className_ = u"FLTTallySearchEvent"_s;
    addPredefinedString(text(query), u"query"_s);
}
