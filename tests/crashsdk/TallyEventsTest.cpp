// Tally's events: attribute rules, conversions, payloads and life-cycle priorities.

#include "crashsdk/base/KELJson.h"
#include "crashsdk/tally/FLTAnalyticsEvent.h"
#include "crashsdk/tally/FLTTallyPredefinedEvent.h"
#include "tests/crashsdk/CrashSDKTestSupport.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Checks how analytics events turn a caller's loosely typed values into stored records. Attributes
// are filtered and cut when an event is built, the event offers them as a dictionary, and
// createWithTallyEvent() adds an event ID and writes the record's JSON payload. The tests look at
// each stage, reading payloads back through parse() or comparing their bytes. Rejected or
// shortened input shows up in the log, so a LogCatcher lives just as long as the calls whose
// messages are counted.
int countLines(const crashtest::LogCatcher& catcher, const QString& text) {
    int count = 0;
    for (const QString& line : catcher.lines())
        count += line.contains(text) ? 1 : 0;
    return count;
}

// Text that does not parse, or is not an object, gives an empty map, so a broken payload shows up
// as missing values in the caller's checks.
QVariantMap parse(const QByteArray& json) {
    return KELJson::parse(json).value_or(QVariant()).toMap();
}

} // namespace

TEST(TallyEvent, AttributeLimits) {
    {
        crashtest::LogCatcher log;
        QVariantMap many;
        for (int i = 0; i < 25; ++i)
            many.insert(u"key%1"_s.arg(i, 2, 10, QChar(u'0')), i);
        const auto event = FLTTallyCustomEvent::create(u"many"_s, many);
        // Of key00 to key24 the first 21 stay, key00 to key20, and the other four are each logged
        // once.
        EXPECT_EQ(event->customAttributes().size(), 21);
        EXPECT_TRUE(event->customAttributes().contains(u"key20"_s)); // enumeration order decides
        EXPECT_FALSE(event->customAttributes().contains(u"key21"_s));
        EXPECT_EQ(countLines(log, u"[Faultline:Tally] Maximum number of Event attributes exceeded. Ignoring attribute"_s), 4);
    }
    {
        crashtest::LogCatcher log;
        const QString longValue(150, u'v');
        const auto event = FLTTallyCustomEvent::create(u"long"_s, {{u"k"_s, longValue}});
        EXPECT_EQ(event->customAttributes().value(u"k"_s).toString(), QString(100, u'v'));
        EXPECT_EQ(countLines(log, u"Maximum length for an Event attributes exceeded. Truncating to 100 characters."_s), 1);
    }
    {
        crashtest::LogCatcher log;
        // The value comes first and the key second in addAttribute(), while the messages print the
        // key first: value "v" under key 7 is reported as "7:v".
        QVariantMap dictionary;
        FLTTallyEvent::addAttribute(u"v"_s, QVariant(7), dictionary);                // key not a string
        FLTTallyEvent::addAttribute(QVariant(QVariantList{1}), u"list"_s, dictionary); // value not a string or number
        FLTTallyEvent::addAttribute(QVariant(), u"nil"_s, dictionary);                // missing value: silent
        FLTTallyEvent::addAttribute(u"kept"_s, u"ok"_s, dictionary);
        EXPECT_EQ(dictionary, (QVariantMap{{u"ok"_s, u"kept"_s}}));
        EXPECT_EQ(countLines(log, u"Event attribute keys must be of type NSString. Ignoring entry 7:v"_s), 1);
        EXPECT_EQ(countLines(log, u"Event attribute values must be of type NSString or NSNumber. Ignoring entry list:"_s), 1);
        // The total shows that the missing value and the accepted entry logged nothing; the two
        // messages counted above are the only ones.
        EXPECT_EQ(log.lines().size(), 2);
    }
}

TEST(TallyEvent, AttributesAtTheLimitsKeepOrLoseWhatTheRulesSay) {
    QVariantMap twentyOne;
    for (int i = 0; i < 21; ++i)
        twentyOne.insert(u"key%1"_s.arg(i, 2, 10, QChar(u'0')), i);
    QVariantMap twentyTwo = twentyOne;
    // key21 sorts after the 21 others, so it is the one dropped and the kept map equals twentyOne.
    twentyTwo.insert(u"key21"_s, 21);
    struct Case {
        QVariantMap given;
        // What must remain of the given attributes, compared as a whole map, so a wrongly kept
        // entry fails as well as a lost one.
        QVariantMap kept;
        int messages;
    };
    // Each limit is tried on both sides: 100 characters pass silently and 101 are cut to 100 with
    // one message, for a key as for a value. A missing value vanishes without a message, a list
    // with one, and booleans and fractions are kept.
    const Case cases[] = {
        {{{u"k"_s, QString(100, u'v')}, {QString(100, u'k'), 1}}, {{u"k"_s, QString(100, u'v')}, {QString(100, u'k'), 1}}, 0},
        {{{u"k"_s, QString(101, u'v')}}, {{u"k"_s, QString(100, u'v')}}, 1},
        {{{QString(101, u'k'), 1}}, {{QString(100, u'k'), 1}}, 1},
        {twentyOne, twentyOne, 0},
        {twentyTwo, twentyOne, 1},
        {{{u"a"_s, 1}, {u"nil"_s, QVariant()}}, {{u"a"_s, 1}}, 0},
        {{{u"a"_s, 1}, {u"list"_s, QVariantList{1}}}, {{u"a"_s, 1}}, 1},
        {{{u"a"_s, 1}, {u"flag"_s, true}, {u"d"_s, 2.5}}, {{u"a"_s, 1}, {u"flag"_s, true}, {u"d"_s, 2.5}}, 0},
    };
    for (const Case& c : cases) {
        // A new catcher for each case, so that messages from earlier cases are not counted again.
        crashtest::LogCatcher log;
        const auto event = FLTTallyCustomEvent::create(u"e"_s, c.given);
        EXPECT_EQ(event->customAttributes(), c.kept);
        EXPECT_EQ(log.lines().size(), c.messages);
    }
}

TEST(TallyEvent, RecordPayloadIsTheCompactDocumentOfItsValues) {
    // The values cover what a JSON writer can get wrong: quotes and a newline to escape, a
    // fraction, a boolean, a number beyond 32 bits (1 << 40 is 1099511627776) and a character that
    // takes two UTF-16 units.
    const QVariantMap attributes{{u"title"_s, u"Big Buck Bunny \"1080p\"\n"_s}, {u"position"_s, 1234},
                                 {u"duration"_s, 596.5}, {u"hd"_s, true}, {u"size"_s, qulonglong(1) << 40},
                                 {u"name"_s, QString::fromUcs4(U"caf\u00e9 \U0001D11E")}};
    const auto custom = FLTTallyCustomEvent::create(u"played"_s, attributes);
    const FLTTallyPurchaseEvent purchase(u"9.99"_s, u"EUR"_s, 1, u"Film"_s, u"id-7"_s, u"rental"_s, attributes);
    // A long integer is written by the document writer's own rule (as text).
    QVariantMap withLong = attributes;
    withLong.insert(u"count"_s, QVariant::fromValue(long(3)));
    const auto counted = FLTTallyCustomEvent::create(u"counted"_s, withLong);
    // These pointers own nothing; the events belong to the variables above, which outlive the
    // loop.
    const FLTTallyEvent* events[] = {custom.get(), &purchase, counted.get()};
    for (const FLTTallyEvent* event : events) {
        QVariantMap document = event->payloadDictionary();
        // The ID goes into a copy of the dictionary, so the event's own payloadDictionary(), used
        // again below, stays without it.
        document.insert(u"eventId"_s, u"1B4E28BA-2FA1-11D2-883F-0016D3CCA427"_s);
        const auto record = FLTAnalyticsEvent::createWithTallyEvent(*event, 5, u"1B4E28BA-2FA1-11D2-883F-0016D3CCA427"_s);
        // Compared byte for byte with the general writer, so any change in key order, spacing,
        // escaping or number format in the record's payload fails here.
        EXPECT_EQ(*record->payload(), KELJson::compact(document));
        // This dictionary has no eventId. The expected side is written and parsed again so that
        // its values take the types that JSON parsing gives.
        EXPECT_EQ(record->stringPayloadValueDict(), parse(KELJson::compact(event->payloadDictionary())));
    }
}

TEST(TallyEvent, TruncationNeverSplitsASurrogatePair) {
    const QString clef = QString::fromUcs4(U"\U0001D11E");
    // A plain cut at 100 units would keep 99 letters and half of the clef. The whole pair is given
    // up instead, which leaves 99 units.
    const QString text = QString(99, u'a') + clef + u"tail"_s; // the pair spans units 99 and 100
    const QString cut = FLTTallyEvent::truncateString(text);
    EXPECT_EQ(cut, QString(99, u'a'));
    // Here 98 letters and the pair make exactly 100 units, so the clef stays and only the "x" is
    // cut.
    EXPECT_EQ(FLTTallyEvent::truncateString(QString(98, u'a') + clef + u"x"_s), QString(98, u'a') + clef);
}

TEST(TallyEvent, Conversions) {
    // Success becomes the text "true" or "false", from a number or a boolean alike; a missing
    // value stays missing instead of turning into "false".
    EXPECT_EQ(FLTTallyPredefinedEvent::serializeSuccess(0), QVariant(u"false"_s));
    EXPECT_EQ(FLTTallyPredefinedEvent::serializeSuccess(true), QVariant(u"true"_s));
    EXPECT_FALSE(FLTTallyPredefinedEvent::serializeSuccess(QVariant()).isValid());

    struct Price {
        QVariant price;
        QVariant micros;
    };
    // Prices are multiplied by a million, whether given as text or number: "9.99" gives 9990000
    // and "1e2" gives 100000000. A result that is not whole keeps its fraction, as "1e-7" gives
    // 0.1, and text that is no number gives an invalid value.
    const Price prices[] = {{u"9.99"_s, qint64(9990000)},    {9.99, qint64(9990000)},   {0.1, qint64(100000)},
                            {u"-1.5"_s, qint64(-1500000)},   {3, qint64(3000000)},      {u"1e-7"_s, 0.1},
                            {u"12.3456789"_s, 12345678.9},   {u"abc"_s, QVariant()},    {u"1e2"_s, qint64(100000000)}};
    for (const Price& p : prices) {
        EXPECT_EQ(FLTTallyPredefinedEvent::serializePriceToMicros(p.price), p.micros) << p.price.toString().toStdString();
    }
    // The fraction is cut off, not rounded: 4.7 gives 4. The rating event below stores its rating
    // the same way.
    EXPECT_EQ(FLTTallyPredefinedEvent::serializeNSNumberAsInteger(4.7), QVariant(qint64(4)));
    EXPECT_FALSE(FLTTallyPredefinedEvent::serializeNSNumberAsInteger(QVariant()).isValid());

    const FLTTallyRateEvent rating(4.7, u"Film"_s, u"movie"_s, u"tt1"_s, {});
    EXPECT_EQ(rating.predefinedAttributes().value(u"rating"_s), QVariant(qint64(4)));

    // A string attribute given as a number is stored as its text; a nil success is absent.
    const FLTTallyLoginEvent login(QString(), QVariant(), {});
    EXPECT_TRUE(login.predefinedAttributes().isEmpty());
    FLTTallyPredefinedEvent numbers(u"x"_s, {});
    numbers.addPredefinedString(42, u"s"_s);
    // The conversion works in one direction only: the number 42 is accepted as a string, but the
    // text "42" is not accepted as a number, so "n" is absent from the result.
    numbers.addPredefinedNumber(u"42"_s, u"n"_s);
    EXPECT_EQ(numbers.predefinedAttributes(), (QVariantMap{{u"s"_s, u"42"_s}}));

    const FLTTallyPurchaseEvent purchase(u"9.99"_s, u"EUR"_s, 1, u"Film"_s, u"id-7"_s, u"rental"_s, {});
    // The constructor's raw arguments arrive converted: the price text "9.99" as 9990000 micros
    // and the success value 1 as "true".
    EXPECT_EQ(purchase.predefinedAttributes(),
              (QVariantMap{{u"item_price"_s, qint64(9990000)}, {u"currency"_s, u"EUR"_s}, {u"success"_s, u"true"_s},
                           {u"item_name"_s, u"Film"_s}, {u"item_id"_s, u"id-7"_s}, {u"item_type"_s, u"rental"_s}}));
}

TEST(TallyEvent, PayloadsAndLifecyclePriorities) {
    // An event without a name is not created at all, so callers of create() must check the pointer
    // before using it.
    EXPECT_FALSE(FLTTallyCustomEvent::create(QString()));
    const auto custom = FLTTallyCustomEvent::create(QString(120, u'n'), {{u"title"_s, u"say \"hi\"\n\t\x01"_s}});
    ASSERT_TRUE(custom);
    const auto record = FLTAnalyticsEvent::createWithTallyEvent(*custom, 5, u"ID"_s);
    // Custom events get 2, a higher number than the 0 or 1 of the life-cycle events below.
    EXPECT_EQ(record->priority(), 2u);
    EXPECT_EQ(record->key(), u"custom"_s);
    ASSERT_TRUE(record->payload());
    EXPECT_FALSE(record->payload()->contains('\n')); // control characters are escaped
    const QVariantMap payload = parse(*record->payload());
    // The name is cut like an attribute: 120 characters go in and 100 reach the payload.
    EXPECT_EQ(payload.value(u"custom_type"_s).toString(), QString(100, u'n'));
    EXPECT_EQ(payload.value(u"eventId"_s).toString(), u"ID"_s);
    EXPECT_EQ(payload.value(u"predefined_attributes"_s).toMap(), QVariantMap());
    EXPECT_EQ(payload.value(u"custom_attributes"_s).toMap().value(u"title"_s).toString(), u"say \"hi\"\n\t\x01"_s);

    const FLTTallyContentViewEvent view(u"Film"_s, u"movie"_s, u"tt1"_s, {});
    // The record is a temporary that lives until the end of this statement; parse() returns a map
    // of its own, so nothing refers to the record afterwards.
    const QVariantMap viewed = parse(*FLTAnalyticsEvent::createWithTallyEvent(view, 5, u"V"_s)->payload());
    EXPECT_EQ(viewed.value(u"predefined_type"_s).toString(), u"content_view"_s);
    EXPECT_EQ(viewed.value(u"predefined_attributes"_s).toMap().size(), 3);
    EXPECT_EQ(viewed.value(u"custom_attributes"_s).toMap(), QVariantMap());

    using Lifecycle = FLTAnalyticsApplicationLifecycleEvent;
    struct Case {
        QString notification;
        bool flushOnBackground;
        QString key;
        quint64 priority;
    };
    // The flag matters for willResignActive: the same notification gives priority 1 without it and
    // 0 with it, under the same key.
    const Case cases[] = {{Lifecycle::willTerminate, false, u"app_terminated"_s, 1},
                          {Lifecycle::willResignActive, false, u"app_became_inactive"_s, 1},
                          {Lifecycle::willResignActive, true, u"app_became_inactive"_s, 0},
                          {Lifecycle::didBecomeActive, false, u"app_became_active"_s, 0}};
    for (const Case& c : cases) {
        const auto event = Lifecycle::withApplicationNotificationName(c.notification, 1, u"E"_s, c.flushOnBackground);
        ASSERT_TRUE(event);
        EXPECT_EQ(event->key(), c.key);
        EXPECT_EQ(event->priority(), c.priority);
        // The event ID is the whole payload of a life-cycle event, written without spaces.
        EXPECT_EQ(*event->payload(), QByteArray(R"({"eventId":"E"})"));
    }
    // An unknown notification name gives no event, even with the background flag set.
    EXPECT_FALSE(Lifecycle::withApplicationNotificationName(u"Other"_s, 1, u"E"_s, true));
    EXPECT_EQ(Lifecycle::applicationInstalled(1, u"E"_s)->priority(), 0u);
    EXPECT_EQ(Lifecycle::applicationLaunched(1, u"E"_s)->priority(), 1u);
    EXPECT_EQ(Lifecycle::applicationCrashed(1, u"E"_s)->key(), u"app_crashed"_s);
}
