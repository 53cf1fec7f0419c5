#pragma once
// The twelve predefined kinds of analytics event. Each adds its predefined attributes, in
// the order shown, under the attribute rules of FLTTallyEvent; a value the kind cannot take
// (a string where a number belongs, a nil success) is left out.
//
// Prices are decimal numbers given as text ("9.99") or as numbers; they are stored as
// micros, multiplied exactly in decimal (9.99 gives 9990000, never 9989999.999...).
// Thread rules: as FLTTallyEvent.

#include "crashsdk/tally/FLTTallyEvent.h"

class FLTTallyPredefinedEvent : public FLTTallyEvent {
public:
    FLTTallyPredefinedEvent(const QString& type, const QVariantMap& customAttributes);

    void addPredefinedAttribute(const QVariant& value, const QString& key);
    void addPredefinedNumber(const QVariant& value, const QString& key); // numbers only
    void addPredefinedString(const QVariant& value, const QString& key); // strings; numbers as their text

    // Nothing for nothing; else "true" or "false".
    [[nodiscard]] static QVariant serializeSuccess(const QVariant& success);
    // The price times 1000000, exactly; nothing when it is not a decimal number.
    [[nodiscard]] static QVariant serializePriceToMicros(const QVariant& price);
    // Nothing for nothing; else the integer part.
    [[nodiscard]] static QVariant serializeNSNumberAsInteger(const QVariant& number);

    [[nodiscard]] QString description() const override;

protected:
    QString className_ = QStringLiteral("FLTTallyPredefinedEvent");
};

class FLTTallySignUpEvent final : public FLTTallyPredefinedEvent {
public:
    FLTTallySignUpEvent(const QString& method, const QVariant& success, const QVariantMap& customAttributes);
};

class FLTTallyLoginEvent final : public FLTTallyPredefinedEvent {
public:
    FLTTallyLoginEvent(const QString& method, const QVariant& success, const QVariantMap& customAttributes);
};

class FLTTallyInviteEvent final : public FLTTallyPredefinedEvent {
public:
    FLTTallyInviteEvent(const QString& method, const QVariantMap& customAttributes);
};

class FLTTallyShareEvent final : public FLTTallyPredefinedEvent {
public:
    FLTTallyShareEvent(const QString& method, const QString& contentName, const QString& contentType,
                       const QString& contentId, const QVariantMap& customAttributes);
};

class FLTTallyPurchaseEvent final : public FLTTallyPredefinedEvent {
public:
    // Item identifier before item type, unlike Tally::logPurchase; each reaches its own key.
    FLTTallyPurchaseEvent(const QVariant& price, const QString& currency, const QVariant& success,
                          const QString& itemName, const QString& itemId, const QString& itemType,
                          const QVariantMap& customAttributes);
};

class FLTTallyAddToCartEvent final : public FLTTallyPredefinedEvent {
public:
    FLTTallyAddToCartEvent(const QVariant& price, const QString& currency, const QString& itemName,
                           const QString& itemType, const QString& itemId, const QVariantMap& customAttributes);
};

class FLTTallyStartCheckoutEvent final : public FLTTallyPredefinedEvent {
public:
    FLTTallyStartCheckoutEvent(const QVariant& price, const QString& currency, const QVariant& itemCount,
                               const QVariantMap& customAttributes);
};

class FLTTallyLevelStartEvent final : public FLTTallyPredefinedEvent {
public:
    FLTTallyLevelStartEvent(const QString& levelName, const QVariantMap& customAttributes);
};

class FLTTallyLevelEndEvent final : public FLTTallyPredefinedEvent {
public:
    FLTTallyLevelEndEvent(const QString& levelName, const QVariant& score, const QVariant& success,
                          const QVariantMap& customAttributes);
};

class FLTTallyRateEvent final : public FLTTallyPredefinedEvent {
public:
    FLTTallyRateEvent(const QVariant& rating, const QString& contentName, const QString& contentType,
                      const QString& contentId, const QVariantMap& customAttributes);
};

class FLTTallyContentViewEvent final : public FLTTallyPredefinedEvent {
public:
    FLTTallyContentViewEvent(const QString& contentName, const QString& contentType, const QString& contentId,
                             const QVariantMap& customAttributes);
};

class FLTTallySearchEvent final : public FLTTallyPredefinedEvent {
public:
    FLTTallySearchEvent(const QString& query, const QVariantMap& customAttributes);
};

// A decimal number's text times 10^6, exactly: an integer when the product is whole, else
// the nearest double; nothing when the text is not a decimal number.
[[nodiscard]] QVariant FLTDecimalTimesMillion(const QString& decimal);
