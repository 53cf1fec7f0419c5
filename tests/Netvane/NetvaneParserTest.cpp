// Parsed objects, the path-table parser, text helpers, the log and the error builders.

#include "Netvane/UPNPError.h"
#include "Netvane/UPNPInternedNames.h"
#include "Netvane/UPNPLog.h"
#include "Netvane/UPNPOrderedDictionary.h"
#include "Netvane/UPNPParser.h"
#include "Netvane/UPNPSharedStrings.h"
#include "Netvane/UPNPStringExtensions.h"
#include "Netvane/UPNPTextBlocks.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// The default namespace leaves the element names without a prefix, so the paths registered below
// are plain dotted names such as root.device.
const QByteArray kDescription = R"(<?xml version="1.0"?>
<root xmlns="urn:schemas-upnp-org:device-1-0"><specVersion><major>1</major></specVersion>
<device><friendlyName>Box</friendlyName><UDN>uuid:1</UDN></device></root>)";

// Three outcomes for a path meet in one parse: a skipped element is left out and its children are
// judged in turn, a registered object is filled, and an unregistered element gets a new object.
// Both root and root.specVersion drop out, so major surfaces at top level, ahead of the device
// because it comes first in the document.
TEST(UPNPParser, RegisteredPathsFillSkipAndMake) {
    auto device = std::make_shared<UPNPParsedObject>();
    UPNPParser parser(kDescription);
    parser.registerSkipForStackPath(u"root"_s);
    parser.registerSkipForStackPath(u"root.specVersion"_s);
    // The parser is handed this very object. The check at index 1 compares pointers, so the parse
    // has to fill this instance and not a copy.
    parser.registerObjectForStackPath(UPNPParsedObjectPtr(device), u"root.device"_s);
    std::optional<platform::Error> error;
    ASSERT_TRUE(parser.parse(&error));
    ASSERT_EQ(parser.objects().size(), 2); // "major" (its parent skipped) and the device
    EXPECT_EQ(parser.objects().at(0)->nodeName(), u"major"_s);
    EXPECT_EQ(parser.objects().at(1), device);
    EXPECT_EQ(device->nodeName(), u"device"_s);
    EXPECT_EQ(device->textOfFirstChildWithName(u"friendlyName"_s), u"Box"_s);
    // The two are friendlyName and UDN; whitespace between elements adds no child.
    EXPECT_EQ(device->children()->size(), 2);
}

TEST(UPNPParser, SkippedRootGivesItsChildrenAsTopLevelObjects) {
    // The third argument registers paths for this one call. With a skipped, b and c take its place
    // in document order, so c is at index 1.
    const auto objects = UPNPParser::parseData("<a><b>1</b><c> x </c></a>", nullptr, {{u"a"_s, UPNPParser::Skip{}}});
    ASSERT_TRUE(objects);
    ASSERT_EQ(objects->size(), 2);
    EXPECT_EQ(objects->at(1)->text(), u" x "_s); // untrimmed
}

TEST(UPNPParser, ElementTextIsWhatFollowsTheLastChild) {
    // The text lead is dropped because b follows it, while in belongs to b alone.
    const auto objects = UPNPParser::parseData("<a>lead<b>in</b>tail</a>", nullptr);
    ASSERT_TRUE(objects);
    EXPECT_EQ(objects->first()->text(), u"tail"_s);
    EXPECT_TRUE(objects->first()->firstChildWithName(u"b"_s));
}

TEST(UPNPParser, AccessorsOnMissingThings) {
    // Each attribute tries another edge of integerAttribute: x is empty, n does not fit in 32
    // bits, and m has a leading space and a trailing letter.
    const auto objects = UPNPParser::parseData("<a x=\"\" n=\"99999999999\" m=\" -7z\"><b/></a>", nullptr);
    ASSERT_TRUE(objects);
    const auto& a = objects->first();
    // No match gives an empty optional and not an empty list, so callers have to test it before
    // they iterate.
    EXPECT_FALSE(a->childrenWithName(u"zzz"_s).has_value());
    // An empty value and an absent attribute both give -1; the result alone does not tell them
    // apart.
    EXPECT_EQ(a->integerAttribute(u"x"_s), -1);
    EXPECT_EQ(a->integerAttribute(u"absent"_s), -1);
    EXPECT_EQ(a->integerAttribute(u"n"_s), 2147483647); // saturates
    // The leading space is passed over and reading stops at the z, which leaves -7.
    EXPECT_EQ(a->integerAttribute(u"m"_s), -7);
    // An element with nothing inside has null text and no child list at all, so children() has to
    // be tested before it is dereferenced.
    EXPECT_TRUE(a->firstChildWithName(u"b"_s)->text().isNull());
    EXPECT_FALSE(a->firstChildWithName(u"b"_s)->children());
}

TEST(UPNPParser, NamesKeepTheirPrefixAndNamespaceDeclarationsAreAttributes) {
    const auto objects = UPNPParser::parseData(
        R"(<DIDL-Lite xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:title>T</dc:title><upnp:class>c</upnp:class></DIDL-Lite>)",
        nullptr);
    ASSERT_TRUE(objects);
    // Lookups use the prefix exactly as the sender wrote it; nothing maps dc to its namespace
    // address.
    EXPECT_EQ(objects->first()->attributes().value(u"xmlns:dc"_s), u"http://purl.org/dc/elements/1.1/"_s);
    EXPECT_EQ(objects->first()->textOfFirstChildWithName(u"dc:title"_s), u"T"_s);
    // An undeclared prefix is kept as written too.
    EXPECT_EQ(objects->first()->textOfFirstChildWithName(u"upnp:class"_s), u"c"_s);
}

TEST(UPNPParser, HostileDocumentsFailCleanly) {
    QByteArray deep;
    // The tags are left open, so this input is malformed as well as deep and has to fail whatever
    // depth the parser allows.
    for (int i = 0; i < 300; ++i)
        deep += "<a>";
    // The entities multiply by ten: a is 10 characters, b is 100 and c is 1000, so the three
    // references in the body would come to 3000. The limit of 1000 checked below is already broken
    // by a single expanded c.
    const QByteArray laughs = R"(<?xml version="1.0"?><!DOCTYPE l [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;"><!ENTITY c "&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;">]><l>&c;&c;&c;</l>)";
    // Were the file read into the text, its root: entry would trip the second check below.
    const QByteArray external = R"(<?xml version="1.0"?><!DOCTYPE l [<!ENTITY x SYSTEM "file:///etc/passwd">]><l>&x;</l>)";
    for (const QByteArray& input : {QByteArray(), QByteArray("<a><b></a>"), deep + "x", QByteArray("\xff\xfe<a/>")}) {
        std::optional<platform::Error> error;
        EXPECT_FALSE(UPNPParser::parseData(input, &error)) << input.left(40).constData();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), UPNPXMLParserErrorDomain);
    }
    for (const QByteArray& input : {laughs, external}) {
        const auto objects = UPNPParser::parseData(input, nullptr);
        // Whether such a document is refused or accepted is left open. Only an accepted one has to
        // show that no entity content reached the text.
        if (objects && !objects->isEmpty()) {
            EXPECT_LT(objects->first()->text().size(), 1000) << "entities are never substituted";
            EXPECT_FALSE(objects->first()->text().contains(u"root:"_s));
        }
    }
}

// Attribute values repeated through a document come out as one shared string, equal to what
// each would read alone; long values and values past the cap are converted each time.
// Paths are remembered per parse up to a bound; past it, and under a parent with many kinds
// of children, each path is still found in the table.
TEST(UPNPParser, ManyDistinctPathsStillFindTheirRegistrations) {
    // Each child has a name of its own with a c below it, so the parse meets 2201 distinct paths:
    // root, 1100 elements and 1100 times c.
    QByteArray document = "<root>";
    for (int i = 0; i < 1100; ++i)
        document += "<e" + QByteArray::number(i) + "><c>" + QByteArray::number(i) + "</c></e" +
                    QByteArray::number(i) + ">";
    document += "</root>";
    UPNPParser parser(document);
    // The registrations lie early, a little later and near the end among the children. Elements 6
    // and 41, next to skipped ones, show that a skip does not spill over.
    for (const QString& path : {u"root.e5.c"_s, u"root.e40.c"_s, u"root.e1050.c"_s})
        parser.registerSkipForStackPath(path);
    ASSERT_TRUE(parser.parse(nullptr));
    const auto& elements = *parser.rootObject()->children();
    ASSERT_EQ(elements.size(), 1100);
    for (int i : {0, 5, 6, 40, 41, 1050, 1099}) {
        const bool skipped = i == 5 || i == 40 || i == 1050;
        EXPECT_EQ(elements.at(i)->nodeName(), u"e"_s + QString::number(i));
        EXPECT_EQ(elements.at(i)->firstChildWithName(u"c"_s) == nullptr, skipped) << i;
        // The text of a skipped c falls to its parent: e5 has no c and reads 5 itself, while e6
        // keeps its c and has no text of its own.
        EXPECT_EQ(elements.at(i)->text(), skipped ? QString::number(i) : QString()) << i;
    }
}

// A parse's objects share one arena: dropping them on several threads at once frees it once.
TEST(UPNPParser, ObjectsOfOneParseMayBeReleasedOnAnyThread) {
    QByteArray document = "<root>";
    for (int i = 0; i < 64; ++i)
        document += "<a n=\"" + QByteArray::number(i) + "\"><b>t</b></a>";
    document += "</root>";
    auto objects = UPNPParser::parseData(document, nullptr);
    ASSERT_TRUE(objects);
    // The children are held by themselves, so that resetting objects lets go of the root while
    // these 64 stay usable.
    std::vector<UPNPParsedObjectPtr> held(objects->first()->children()->cbegin(), objects->first()->children()->cend());
    objects.reset();
    std::vector<std::thread> threads;
    for (size_t t = 0; t < 4; ++t) {
        // Each thread gets 16 children, thread 1 those from 16 to 31. The vector is moved into the
        // closure, so its references are released on the worker and not here.
        std::vector<UPNPParsedObjectPtr> share(held.begin() + long(t * 16), held.begin() + long(t * 16 + 16));
        threads.emplace_back([share = std::move(share)]() mutable {
            for (const auto& object : share)
                EXPECT_EQ(object->textOfFirstChildWithName(u"b"_s), u"t"_s);
            share.clear();
        });
    }
    // This thread lets go while the workers may still be reading, so the last release of an object
    // can fall on either side.
    held.clear();
    for (auto& thread : threads)
        thread.join();
}

TEST(UPNPInternedNames, NamesAreKeptOnceWithinBounds) {
    const QString first = UPNPInternedNames::name("dc:title");
    EXPECT_EQ(first, u"dc:title"_s);
    // Equal pointers mean one shared buffer; comparing the strings would only show equal
    // characters.
    EXPECT_EQ(UPNPInternedNames::name("dc:title").constData(), first.constData());
    EXPECT_EQ(UPNPInternedNames::name("caf\xc3\xa9"), u"caf\u00e9"_s);
    const std::string longName(UPNPInternedNames::maximumLength + 1, 'n');
    const QString longText = UPNPInternedNames::name(longName);
    EXPECT_EQ(longText, QString(qsizetype(longName.size()), u'n'));
    // longText is still held here, so its buffer cannot have been freed and handed out again at
    // the same address. Different pointers therefore mean two conversions.
    EXPECT_NE(UPNPInternedNames::name(longName).constData(), longText.constData());

    // A document's names are the process's from then on, and a changed copy is a copy.
    const auto objects = UPNPParser::parseData("<interned-x a=\"1\"/>", nullptr);
    ASSERT_TRUE(objects);
    EXPECT_EQ(objects->first()->nodeName().constData(), UPNPInternedNames::name("interned-x").constData());
    QString changed = objects->first()->nodeName();
    // Writing through the index detaches the string first, so the new letter lands in a private
    // buffer and leaves the object and the table as they were.
    changed[0] = u'I';
    EXPECT_EQ(objects->first()->nodeName(), u"interned-x"_s);
    EXPECT_EQ(UPNPInternedNames::name("interned-x"), u"interned-x"_s);
}

TEST(UPNPSharedStrings, RepeatedValuesShareOneStringWithinBounds) {
    UPNPSharedStrings strings;
    const QString first = strings.text("http-get:*:video/mp4:*");
    const QString again = strings.text("http-get:*:video/mp4:*");
    EXPECT_EQ(again, u"http-get:*:video/mp4:*"_s);
    EXPECT_EQ(again.constData(), first.constData());
    EXPECT_EQ(strings.text("caf\xc3\xa9"), u"caf\u00e9"_s);
    EXPECT_TRUE(strings.text("").isEmpty());

    const std::string longValue(UPNPSharedStrings::maximumLength + 1, 'x');
    // Both temporaries live to the end of the statement, so the addresses cannot match by reuse.
    EXPECT_NE(strings.text(longValue).constData(), strings.text(longValue).constData());
    // Values are already kept from above, so maximumCount more distinct ones are sure to reach the
    // cap. After that, late is converted at each call, while 0, taken in early, is still shared.
    for (size_t i = 0; i < UPNPSharedStrings::maximumCount; ++i)
        (void)strings.text(std::to_string(i));
    const QString late = strings.text("late");
    EXPECT_EQ(late, u"late"_s);
    EXPECT_NE(strings.text("late").constData(), late.constData());
    EXPECT_EQ(strings.text("0").constData(), strings.text("0").constData());
}

// Texts written side by side into shared blocks read exactly as QString::fromUtf8 reads
// them (at the edges of the 16-byte steps, of the shared length, of a block, and for bytes
// that are not ASCII), end with a zero, and each may be changed alone without touching its
// neighbours, kept with them or left alone on its block.
TEST(UPNPTextBlocks, TextsReadAsFromUtf8AndChangeAlone) {
    // The broken and cut-off sequences have to come out as Qt would decode them. The last sample
    // is given its length of 10 because a plain literal would end at the embedded zero.
    const std::vector<std::string> samples{
        "a", std::string(15, 'b'), std::string(16, 'c'), std::string(17, 'd'), std::string(33, 'e'),
        std::string(UPNPTextBlocks::longestShared, 'f'), std::string(UPNPTextBlocks::longestShared + 1, 'g'),
        "caf\xc3\xa9", std::string(20, 'h') + "\xc3\xa9", "bad \xff\xfe byte", std::string(40, 'i') + "\xe2\x82",
        "", std::string("nul\0inside", 10)};
    std::vector<QString> texts;
    std::vector<QString> expected;
    {
        // The inner scope destroys blocks before any text is read, so the texts themselves have to
        // keep the memory alive.
        UPNPTextBlocks blocks;
        // Enough rounds to fill several blocks.
        for (int round = 0; round < 40; ++round) {
            for (const std::string& sample : samples) {
                std::string bytes = sample;
                // A first letter that changes with the round makes texts of different rounds
                // distinct, so a mix-up between them shows. The samples start with ASCII, so no
                // multi-byte sequence is broken.
                if (!bytes.empty())
                    bytes[0] = char('A' + round % 26);
                texts.push_back(blocks.text(bytes));
                expected.push_back(QString::fromUtf8(bytes.data(), qsizetype(bytes.size())));
            }
        }
    }
    ASSERT_EQ(texts.size(), expected.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        ASSERT_EQ(texts[i], expected[i]) << i;
        // Compared separately because == treats a null and an empty string as equal.
        EXPECT_EQ(texts[i].isNull(), expected[i].isNull()) << i;
        EXPECT_EQ(texts[i].utf16()[texts[i].size()], 0) << i;
    }
    // There are 13 samples a round, an odd number, so each one falls on even indexes in some
    // rounds and on odd ones in others. Each is thus both changed and left alone beside changed
    // neighbours.
    for (size_t i = 0; i < texts.size(); i += 2) {
        texts[i].append(u"!"_s);
        if (!texts[i].isEmpty())
            texts[i][0] = u'#';
    }
    for (size_t i = 0; i < texts.size(); ++i) {
        if (i % 2 == 1) {
            EXPECT_EQ(texts[i], expected[i]) << i;
        } else if (!expected[i].isEmpty()) {
            // A text that was empty became ! and then #, which this formula does not describe, so
            // it is left out.
            EXPECT_EQ(texts[i], u"#"_s + expected[i].mid(1) + u"!"_s) << i;
        }
    }
    // Alone on its block, a text grows over the pieces of the texts gone.
    QString alone = texts[1];
    // Built from pointer and length, this is a deep copy that does not depend on the block. It has
    // to be taken before the append below.
    const QString before(alone.constData(), alone.size());
    texts.clear();
    alone.append(QString(3000, u'z'));
    EXPECT_EQ(alone, before + QString(3000, u'z'));
}

TEST(UPNPStrings, TypesEscapesAndClockTexts) {
    EXPECT_EQ(UPNPTypeWithoutVersion(u"urn:schemas-upnp-org:service:AVTransport:1"_s),
              u"urn:schemas-upnp-org:service:AVTransport"_s);
    // The cut falls at the last colon whether or not a number follows it, and a text without a
    // colon comes back whole.
    EXPECT_EQ(UPNPTypeWithoutVersion(u"upnp:rootdevice"_s), u"upnp"_s);
    EXPECT_EQ(UPNPTypeWithoutVersion(u"abc"_s), u"abc"_s);

    EXPECT_EQ(StringUPnPExtentions::XMLEscape(u"<"_s), u"<"_s);
    EXPECT_EQ(StringUPnPExtentions::XMLEscape(u"&amp;<"_s), u".&lt;"_s);
    EXPECT_EQ(StringUPnPExtentions::XMLUnEscape(u"a&lt;b&amp;"_s), u"a<b&"_s);
    // 1 × 3600 + 2 × 60 + 3 = 3723. All three fields are needed: the two-field text below gives 0.
    EXPECT_EQ(StringUPnPExtentions::HMS2Seconds(u"1:02:03"_s), 3723);
    EXPECT_EQ(StringUPnPExtentions::HMS2Seconds(u"02:03"_s), 0);
    // That many hours are about 3.6 million million seconds, so the result stops at the largest
    // int.
    EXPECT_EQ(StringUPnPExtentions::HMS2Seconds(u"999999999:0:0"_s), 2147483647);
    EXPECT_EQ(StringUPnPExtentions::Seconds2HMS(3723), u"01:02:03"_s);
    EXPECT_EQ(StringUPnPExtentions::Seconds2HMS(0), u"00:00:00"_s);
}

TEST(UPNPStrings, EscapeXMLForSoapArguments) {
    const QString emoji = u"a\U0001F600b"_s;
    // The two halves of the emoji's surrogate pair, each put alone between letters. They are built
    // from QChar because a literal may not name a surrogate.
    const QString loneHigh = u"x"_s + QChar(0xD83D) + u"y"_s;
    const QString loneLow = u"x"_s + QChar(0xDE00) + u"y"_s;
    // Characters that XML 1.0 does not allow are dropped without a replacement: control characters
    // other than tab, line feed and carriage return, unpaired surrogates, and U+FFFE and U+FFFF.
    struct Row {
        QString input;
        QString expected;
    } rows[] = {
        {u"a<b & 'c'"_s, u"a&lt;b &amp; &apos;c&apos;"_s},
        {u"\"q\" >"_s, u"&quot;q&quot; &gt;"_s},
        {u"tab\there\nline\rcr"_s, u"tab\there\nline\rcr"_s},
        {u"v\u000Bt\u000Cf\u0001"_s, u"vtf"_s},
        {emoji, emoji}, // characters outside the BMP reach the device
        {loneHigh, u"xy"_s},
        {loneLow, u"xy"_s},
        {u"a\uFFFEb\uFFFF"_s, u"ab"_s},
        {u""_s, u""_s},
        {u"plain"_s, u"plain"_s},
    };
    for (const Row& row : rows)
        EXPECT_EQ(UPNPEscapeXML(row.input), row.expected) << row.input.toStdString();
}

TEST(UPNPLog, LevelsLetTheRightKindsThrough) {
    QStringList lines;
    // The sink holds lines by reference, so it has to be taken out before this test returns.
    UPNPSetLogSink([&](const QString& kind, const QString&) { lines.append(kind); });
    const auto all = [] {
        UPNPLogDebug(u"d"_s);
        UPNPLogInfo(u"i"_s);
        UPNPLogWarning(u"w"_s);
        UPNPLogError(u"e"_s);
    };
    const int saved = UPNPLogLevel();
    EXPECT_EQ(saved, 20);
    all();
    EXPECT_EQ(lines, (QStringList{u"INFO"_s, u"WARNING"_s, u"ERROR"_s}));
    lines.clear();
    UPNPSetLogLevel(40);
    all();
    EXPECT_EQ(lines, QStringList{u"ERROR"_s});
    lines.clear();
    UPNPSetLogLevel(10);
    all();
    EXPECT_EQ(lines.size(), 4);
    // Level and sink outlive the test, so both are put back for those that run after it.
    UPNPSetLogLevel(saved);
    UPNPSetLogSink({});
}

TEST(UPNPError, BuildersCarryCodeUnderlyingAndMessage) {
    const platform::Error fault = UPNPMakeErrorWithUnderlying(-2003, 701, u"Transition not available"_s);
    EXPECT_EQ(fault.domain(), UPNPErrorDomain);
    EXPECT_EQ(fault.code(), -2003);
    EXPECT_EQ(fault.localizedDescription(), u"Transition not available"_s);
    const auto underlying = UPNPUnderlyingError(fault);
    ASSERT_TRUE(underlying);
    EXPECT_EQ(underlying->code(), 701);
    EXPECT_EQ(underlying->localizedDescription(), u"Transition not available"_s);
    // An underlying code of 0 means there is none, so callers have to test the result before using
    // it.
    EXPECT_FALSE(UPNPUnderlyingError(UPNPMakeErrorWithUnderlying(-2003, 0, u"m"_s)));
    EXPECT_TRUE(UPNPMakeError(-1001, {}).userInfo().isEmpty());
    // -2^40 does not fit in an int and is clamped to the smallest one; plain truncation would give
    // 0.
    EXPECT_EQ(UPNPMakeError(-1LL << 40, {}).code(), std::numeric_limits<int>::min());
}

TEST(UPNPOrderedDictionary, KeepsInsertionOrderAndMovesOnInsert) {
    UPNPOrderedDictionary dictionary;
    dictionary.setObject(u"1"_s, u"b"_s);
    dictionary.setObject(u"2"_s, u"a"_s);
    // Setting a key that exists replaces its value and keeps its place.
    dictionary.setObject(u"3"_s, u"b"_s);
    EXPECT_EQ(dictionary.keys(), (QStringList{u"b"_s, u"a"_s}));
    EXPECT_EQ(dictionary.objectForKey(u"b"_s), u"3"_s);
    // The index counts without the key itself: b is taken out, which leaves a alone, and goes back
    // in at 1, the end.
    dictionary.insertObject(u"4"_s, u"b"_s, 1);
    EXPECT_EQ(dictionary.keys(), (QStringList{u"a"_s, u"b"_s}));
    EXPECT_EQ(dictionary.keys().size(), dictionary.count());
    EXPECT_EQ(dictionary.reverseKeys(), (QStringList{u"b"_s, u"a"_s}));
    // One indent step is four spaces: the braces stand at 4 and the entries at 8.
    EXPECT_EQ(dictionary.descriptionWithIndent(1), u"    {\n        a = 2;\n        b = 4;\n    }\n"_s);
}

} // namespace
