// The message and its document: texts, translations, buttons and the once-only record.

#include "NoticeKit/NKMessage.h"

#include "NoticeKit/NKEnvironment.h"
#include "NoticeKit/NKJson.h"
#include "NoticeKit/NKUserDefaults.h"
#include "NoticeKit/NKValue.h"


#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Turns a decoded JSON object into the answers the rest of the class asks for: which texts to
// show, which buttons count, and whether the message was shown before. A message holds nothing but
// its dictionary, and each property is worked out from it again on every call, so there is no
// cache to keep in step. Decoding comes first and yields a message or an error; the buttons then
// decide validity, and the ID decides the once-only rule. That rule's record lives in the user
// defaults, so all messages with the same ID share it.
const QString presentedMessagesKey = u"presented-messages"_s;

QVariantList presentedMessages() {
    // A stored value of another type counts as an empty record, and the next setPresented()
    // replaces it with a proper list.
    const QVariant stored = NKUserDefaults::objectForKey(presentedMessagesKey);
    return NKValue::isList(stored) ? stored.toList() : QVariantList();
}

bool isID(const QVariant& value, const QString& id) {
    // The type is tested before the text because QVariant converts freely: a stored number 42
    // would otherwise equal the ID "42".
    return NKValue::isString(value) && value.toString() == id;
}

bool containsID(const QVariantList& ids, const QString& id) {
    return std::any_of(ids.cbegin(), ids.cend(), [&](const QVariant& value) { return isID(value, id); });
}

// The language a translation is chosen for: the first preferred language, or its base
// language, that has a string in the translations; else "default".
QString chosenLanguage(const QVariantMap& translations) {
    for (const QString& language : NKEnvironment::preferredLanguages()) {
        // The full tag is tried before its base, and both before the next preferred language. With
        // "de-AT" and "fr" preferred, a "de" string wins over a "fr" one.
        if (NKValue::isString(translations.value(language)))
            return language;
        const auto separator =
            std::find_if(language.cbegin(), language.cend(), [](QChar c) { return c == u'-' || c == u'_'; });
        // The cut is at the first separator, so "zh-Hant-TW" falls back to "zh" and "zh-Hant" is
        // not tried.
        const QString base = language.left(separator - language.cbegin());
        if (separator != language.cend() && NKValue::isString(translations.value(base)))
            return base;
    }
    return u"default"_s;
}

// The top-level object of a message document, or the error that keeps it from being one.
std::optional<QVariantMap> documentObject(const QByteArray& data, NKError& error) {
    const std::optional<QVariant> document = NKJson::parse(data, &error);
    if (!document)
        return std::nullopt;
    // A document whose top level is not an object carries no message: its keys cannot be read.
    if (document->typeId() != QMetaType::QVariantMap) {
        error = NKError{NKError::Decoding, NKError::NotAnObject, u"The message document is not a JSON object."_s};
        return std::nullopt;
    }
    return document->toMap();
}

} // namespace

NKMessage::NKMessage() = default;

NKMessage::NKMessage(const QVariantMap& dictionary)
    : dictionary_(dictionary) {}

// A copy is owned afresh: enable_shared_from_this copies no owner.
NKMessage::NKMessage(const NKMessage&) = default;

NKMessage& NKMessage::operator=(const NKMessage&) = default;

NKMessage::~NKMessage() = default;

std::shared_ptr<NKMessage> NKMessage::messageWithJSONData(const QByteArray& data,
                                                          std::optional<NKError>* error) {
    return messageWithJSONData(data, error, messageClass<NKMessage>());
}

std::shared_ptr<NKMessage> NKMessage::messageWithJSONData(const QByteArray& data, std::optional<NKError>* error,
                                                          const MessageClass& messageClass) {
    if (data.isEmpty())
        return nullptr;
    // The failure goes to a local first, so that it can be either handed over or logged. The
    // caller's error is written only when decoding fails; empty data leaves it as it was.
    NKError failure;
    const std::optional<QVariantMap> dictionary = documentObject(data, failure);
    if (!dictionary) {
        if (error)
            *error = failure;
        else
            qWarning().noquote() << u"Error decoding %1 from JSON: %2"_s.arg(u"NKMessage"_s,
                                                                             failure.localizedDescription);
        return nullptr;
    }
    // An empty MessageClass falls back to NKMessage itself. Both ways yield a shared owner, which
    // lets presentation hand that same object to its completions.
    return messageClass ? messageClass(*dictionary) : std::make_shared<NKMessage>(*dictionary);
}

const QVariantMap& NKMessage::dictionary() const {
    return dictionary_;
}

void NKMessage::setDictionary(const QVariantMap& dictionary) {
    dictionary_ = dictionary;
}

std::optional<QString> NKMessage::ID() const {
    // Read directly rather than through stringForKey(), so no choice of language enters into the
    // key of the once-only record.
    return NKValue::nonEmptyText(dictionary_.value(u"id"_s));
}

bool NKMessage::repeat() const {
    return NKValue::boolValue(dictionary_.value(u"repeat"_s));
}

std::optional<QString> NKMessage::title() const {
    return stringForKey(u"title"_s);
}

std::optional<QString> NKMessage::message() const {
    return stringForKey(u"message"_s);
}

std::optional<QString> NKMessage::stringForKey(const QString& key) const {
    return stringForKeyWithDictionary(key, dictionary_);
}

std::optional<QString> NKMessage::stringForKeyWithDictionary(const QString& key, const QVariant& dictionary) {
    if (!NKValue::isMap(dictionary))
        return std::nullopt;
    const QVariant value = dictionary.toMap().value(key);
    // The order of the tests gives a plain string as it is, even when empty, then a translations
    // object resolved for the user, then a number as text.
    if (NKValue::isString(value))
        return value.toString();
    if (NKValue::isMap(value))
        return translatedStringWithDict(value.toMap());
    return NKValue::numberText(value);
}

std::optional<QString> NKMessage::translatedStringWithDict(const QVariantMap& translations) {
    // The chosen entry must also hold text. If it does not, the walk below takes the first entry
    // that does: with only "fr" and "en" present and neither preferred, "en" wins because it sorts
    // first.
    if (auto text = NKValue::nonEmptyText(translations.value(chosenLanguage(translations))))
        return text;
    // QVariantMap keeps its keys in ascending order of UTF-16 code units.
    for (auto it = translations.cbegin(); it != translations.cend(); ++it) {
        if (auto text = NKValue::nonEmptyText(it.value()))
            return text;
    }
    return std::nullopt;
}

QVariantList NKMessage::buttons() const {
    const QVariant buttons = dictionary_.value(u"buttons"_s);
    if (!NKValue::isList(buttons))
        return {};
    QVariantList valid;
    // Invalid buttons are dropped here, so positions count valid buttons only. An alert response
    // is an index into this filtered list, not into the document's array.
    for (const QVariant& button : buttons.toList()) {
        if (isValidButton(button))
            valid.append(button);
    }
    return valid;
}

bool NKMessage::isValidButton(const QVariant& button) {
    if (!NKValue::isMap(button))
        return false;
    const std::optional<QString> type = NKValue::nonEmptyText(button.toMap().value(u"type"_s));
    // An absent type compares unequal to all three names, so it needs no test of its own. The
    // comparison is case-sensitive: "Open" is not a valid type.
    return type == u"cancel"_s || type == u"exit"_s || type == u"open"_s;
}

std::optional<QVariantMap> NKMessage::autoActivatedButton() const {
    // Searches the filtered list, so an invalid button is not activated even when it is flagged.
    // The first flagged one wins.
    for (const QVariant& button : buttons()) {
        if (NKValue::boolValue(button.toMap().value(u"auto-activated"_s)))
            return button.toMap();
    }
    return std::nullopt;
}

bool NKMessage::isValid() const {
    return !buttons().isEmpty();
}

bool NKMessage::hasBeenPresented() const {
    const std::optional<QString> id = ID();
    // Without an ID there is nothing to look up, so such a message never counts as presented and
    // is never ignored.
    return id && containsID(presentedMessages(), *id);
}

bool NKMessage::shouldBeIgnored() const {
    return hasBeenPresented() && !repeat();
}

bool NKMessage::shouldBePresented() const {
    // presentIfNeededWithCompletion() makes the same two tests one by one, because it reports a
    // different status for each; a change to the rule belongs in both places.
    return isValid() && !shouldBeIgnored();
}

void NKMessage::setPresented(bool presented) const {
    const std::optional<QString> id = ID();
    if (!id)
        return;
    // The list is read afresh, changed and written back whole, so the IDs of other messages
    // survive. Adding checks for the ID first, which keeps a repeating message from growing the
    // record at each showing.
    QVariantList ids = presentedMessages();
    if (presented && !containsID(ids, *id))
        ids.append(*id);
    // Removes every entry equal to the ID, so a stored duplicate cannot keep the message marked as
    // presented.
    if (!presented)
        ids.removeIf([&](const QVariant& value) { return isID(value, *id); });
    NKUserDefaults::setObject(presentedMessagesKey, ids);
}
