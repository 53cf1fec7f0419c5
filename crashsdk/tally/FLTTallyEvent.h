#pragma once
// An analytics event as the application describes it: a key ("custom" or "predefined"),
// one metadata entry naming it, the predefined attributes its kind adds and the caller's
// custom attributes, each validated on the way in:
//   - a missing key or value is dropped silently;
//   - a dictionary holds at most 21 entries ("Maximum number ..." for each one refused);
//   - keys must be strings, values strings or numbers (a message for each one refused);
//   - keys and values longer than 100 UTF-16 units are cut to 100 (a message each),
//     never in the middle of a surrogate pair.
// Texts may come from torrents and servers; they reach the log only as JSON strings.
//
// Thread rules: built on the caller's thread, then only read; any thread.

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <memory>

class FLTTallyEvent {
public:
    static constexpr int maximumAttributeCount = 21;
    static constexpr int maximumAttributeLength = 100;

    FLTTallyEvent(QString key, QVariantMap metadata, const QVariantMap& customAttributes);
    virtual ~FLTTallyEvent() = default;

    [[nodiscard]] const QString& key() const { return key_; }
    [[nodiscard]] const QVariantMap& metadata() const { return metadata_; }
    [[nodiscard]] const QVariantMap& predefinedAttributes() const { return predefinedAttributes_; }
    [[nodiscard]] const QVariantMap& customAttributes() const { return customAttributes_; }
    // The metadata plus "predefined_attributes" and "custom_attributes".
    [[nodiscard]] QVariantMap payloadDictionary() const;
    [[nodiscard]] virtual QString description() const = 0;

    [[nodiscard]] static QVariantMap filterCustomAttributes(const QVariantMap& attributes);
    // `key` is a QVariant so that a key of the wrong type can be refused as such.
    static void addAttribute(const QVariant& value, const QVariant& key, QVariantMap& dictionary);
    [[nodiscard]] static bool validAttributeValue(const QVariant& value);
    [[nodiscard]] static QVariant truncateAttribute(const QVariant& value);
    [[nodiscard]] static QString truncateString(const QString& text);

protected:
    QVariantMap predefinedAttributes_;

private:
    QString key_;
    QVariantMap metadata_;
    QVariantMap customAttributes_;
};

class FLTTallyCustomEvent final : public FLTTallyEvent {
public:
    // A null name (nil) makes no event.
    static std::shared_ptr<FLTTallyCustomEvent> create(const QString& name, const QVariantMap& customAttributes = {});
    [[nodiscard]] QString description() const override;

private:
    FLTTallyCustomEvent(const QString& name, const QVariantMap& customAttributes);
};

// Numbers as the attribute rules see them: booleans and integers and floating point.
[[nodiscard]] bool FLTIsNumber(const QVariant& value);
// A number's text as its stringValue would give it ("1" for true; shortest round-trip
// text for floating point).
[[nodiscard]] QString FLTNumberStringValue(const QVariant& number);
