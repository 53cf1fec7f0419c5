// The message document: texts and translations, id, repeat, buttons, decoding, the
// once-only record in the shared defaults file, and the host's information file.

#include "tests/NoticeKit/NoticeKitTestSupport.h"

#include "NoticeKit/NKBundleInfo.h"
#include "NoticeKit/NKEnvironment.h"
#include "NoticeKit/NKSystemInfo.h"
#include "NoticeKit/NKUserDefaults.h"
#include "NoticeKit/NoticeKit.h"

#include "platform/foundation/UserDefaults.h"
#include "tests/support/TestHelpers.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QJsonParseError>
#include <QStringEncoder>
#include <QTemporaryDir>

#include <cstring>

using namespace nktest;

namespace {

using Text = std::optional<QString>;

// The quotes keep three results apart that would otherwise look alike in a comparison or a failure
// message: no text (nil), the empty text ("") and the text "nil" in quotes.
QString describe(const Text& text) {
    return text ? u'"' + *text + u'"' : QStringLiteral("nil");
}

// Adds nothing to NoticeKitTest; a type of its own gives these tests their own suite name in
// GoogleTest.
class NKMessageModelTest : public NoticeKitTest {};

// Each preferred language is tried in turn, first by its full tag and then by its base language.
// After them comes "default", and last the first usable value in key order. Empty strings, lists
// and objects are passed over at each stage.
TEST_F(NKMessageModelTest, TranslationFollowsPreferredLanguagesThenDefaultThenKeyOrder) {
    struct Case {
        QStringList languages;
        const char* translations;
        Text expected;
    };
    // "pt-BR" takes "Oi" when that exact key exists and "Olá" from "pt" when it does not; "pt_PT"
    // with an underscore works the same way. With "it" and "fr" preferred, "Bonjour" wins over the
    // default, since the whole language list goes first. {"b", "a"} gives "Ay": the last scan
    // follows sorted keys, not the document's order.
    const QList<Case> cases{
        {{"fr"}, R"({"fr": "Bonjour", "default": "Hello"})", "Bonjour"},
        {{"de"}, R"({"fr": "Bonjour", "default": "Hello"})", "Hello"},
        {{"it", "fr"}, R"({"fr": "Bonjour", "default": "Hello"})", "Bonjour"},
        {{"pt-BR"}, R"({"de": "Hallo", "pt": "Olá"})", "Olá"},
        {{"pt_PT"}, R"({"de": "Hallo", "pt": "Olá"})", "Olá"},
        {{"pt-BR"}, R"({"pt": "Olá", "pt-BR": "Oi"})", "Oi"},
        {{"en"}, R"({"en": "", "zz": "Zed"})", "Zed"},
        {{"fr"}, R"({"b": "Bee", "a": "Ay"})", "Ay"},
        {{"en"}, R"({"default": 7})", "7"},
        // A number does not choose its language, but the key-order scan still takes it.
        {{"en"}, R"({"en": 5, "fr": "Bonjour"})", "5"},
        {{"en"}, R"({"a": [], "b": {}, "c": ""})", std::nullopt},
        {{"en"}, R"({})", std::nullopt},
    };
    for (const Case& c : cases) {
        NKEnvironment::setPreferredLanguages(c.languages);
        const Text text = NKMessage::translatedStringWithDict(object(c.translations));
        // Comparing the described forms makes a missing text differ from an empty one.
        EXPECT_EQ(describe(text), describe(c.expected))
            << c.translations << " for " << c.languages.join(u',').toStdString();
    }
}

// A plain empty string stays an empty title, while an empty translation is skipped. Numbers become
// their text, and true becomes "1" because it is handled as a number. Lists, null and an object
// without a usable translation give no text.
TEST_F(NKMessageModelTest, TextValuesAreStringsTranslationsOrNumbers) {
    struct Case {
        const char* document;
        Text expected;
    };
    const QList<Case> cases{
        {R"({"title": "Hello"})", "Hello"},
        {R"({"title": ""})", ""},
        {R"({"title": 42})", "42"},
        {R"({"title": 4.5})", "4.5"},
        {R"({"title": true})", "1"},
        {R"({"title": {"en": "Hi", "default": "Yo"}})", "Hi"},
        {R"({"title": {"xx": []}})", std::nullopt},
        {R"({"title": ["Hello"]})", std::nullopt},
        {R"({"title": null})", std::nullopt},
        {R"({})", std::nullopt},
    };
    for (const Case& c : cases) {
        const NKMessage message(object(c.document));
        EXPECT_EQ(describe(message.title()), describe(c.expected)) << c.document;
    }
    // The lookup must also cope with a value that is not a dictionary at all, and answer with no
    // text.
    EXPECT_EQ(
        NKMessage::stringForKeyWithDictionary(QStringLiteral("title"), QStringLiteral("not a dictionary")),
        std::nullopt);
}

// The id is stricter than the title: an empty string counts as no id, and an object of
// translations is refused. The number 42 and the string "42" give the same text, so both name the
// same message in the once-only record.
TEST_F(NKMessageModelTest, IdIsANonEmptyStringOrANumbersText) {
    struct Case {
        const char* document;
        Text expected;
    };
    const QList<Case> cases{
        {R"({"id": "spring-sale"})", "spring-sale"},
        {R"({"id": "42"})", "42"},
        {R"({"id": 42})", "42"},
        {R"({"id": ""})", std::nullopt},
        {R"({"id": ["42"]})", std::nullopt},
        {R"({"id": {"en": "x"}})", std::nullopt},
        {R"({})", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(describe(NKMessage(object(c.document)).ID()), describe(c.expected)) << c.document;
}

// A string is judged by its start. For " +0012" the blank, the sign and the zeros are skipped, and
// the 1 that follows makes it true; "00" runs out of characters and is false. "yes" and "T" are
// true by their first letter. The number 0.5 is true, so it must not be cut to an integer first.
TEST_F(NKMessageModelTest, RepeatReadsBooleansNumbersAndStrings) {
    struct Case {
        const char* document;
        bool expected;
    };
    const QList<Case> cases{
        {R"({"repeat": true})", true},
        {R"({"repeat": false})", false},
        {R"({"repeat": 1})", true},
        {R"({"repeat": 0})", false},
        {R"({"repeat": 0.5})", true},
        {R"({"repeat": "true"})", true},
        {R"({"repeat": "yes"})", true},
        {R"({"repeat": "1"})", true},
        {R"({"repeat": " +0012"})", true},
        {R"({"repeat": "-1"})", true},
        {R"({"repeat": "T"})", true},
        {R"({"repeat": "no"})", false},
        {R"({"repeat": "0"})", false},
        {R"({"repeat": "00"})", false},
        {R"({"repeat": ""})", false},
        {R"({"repeat": "false"})", false},
        {R"({"repeat": []})", false},
        {R"({})", false},
        // Leading blanks are skipped, line breaks are not.
        {R"({"repeat": "\t yes"})", true},
        {R"({"repeat": "\n1"})", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NKMessage(object(c.document)).repeat(), c.expected) << c.document;
}

// A message is valid as soon as one button has a known type. Unknown types are dropped one by one
// without spoiling the rest, so exit, bogus, open, cancel leaves exit, open, cancel.
TEST_F(NKMessageModelTest, OnlyButtonsOfAKnownTypeCountAndKeepTheirOrder) {
    struct Case {
        const char* document;
        QStringList types;
    };
    // Types are matched by case, so "OPEN" does not count. A single button object in place of the
    // list is not accepted either.
    const QList<Case> cases{
        {R"({})", {}},
        {R"({"buttons": "open"})", {}},
        {R"({"buttons": {"type": "open"}})", {}},
        {R"({"buttons": [{"type": "OPEN"}, {"type": "close"}, {"title": "x"}, {"type": 1}, "open"]})", {}},
        {R"({"buttons": [{"type": "exit"}, {"type": "bogus"}, {"type": "open"}, {"type": "cancel"}]})",
         {"exit", "open", "cancel"}},
    };
    for (const Case& c : cases) {
        const NKMessage message(object(c.document));
        QStringList types;
        for (const QVariant& button : message.buttons())
            types.append(button.toMap().value(QStringLiteral("type")).toString());
        EXPECT_EQ(types, c.types) << c.document;
        EXPECT_EQ(message.isValid(), !c.types.isEmpty()) << c.document;
        // These documents have no id, so the once-only record cannot hold them back, and validity
        // alone decides.
        EXPECT_EQ(message.shouldBePresented(), !c.types.isEmpty()) << c.document;
    }
}

// The search runs over the valid buttons in document order. An unmarked button is passed over, and
// so is a marked one of unknown type. "yes", 1 and true all count as a mark, and "no" does not.
TEST_F(NKMessageModelTest, AutoActivatedButtonIsTheFirstValidOneMarked) {
    struct Case {
        const char* document;
        Text expectedType;
    };
    const QList<Case> cases{
        {R"({"buttons": [{"type": "cancel"}, {"type": "open", "auto-activated": "yes"},
                         {"type": "exit", "auto-activated": true}]})",
         "open"},
        {R"({"buttons": [{"type": "bogus", "auto-activated": true}, {"type": "exit", "auto-activated": 1}]})",
         "exit"},
        {R"({"buttons": [{"type": "open", "auto-activated": "no"}, {"type": "cancel"}]})", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<QVariantMap> button = NKMessage(object(c.document)).autoActivatedButton();
        // A missing button becomes nil here, which the last case expects because "no" marks
        // nothing.
        const Text type = button ? Text(button->value(QStringLiteral("type")).toString()) : std::nullopt;
        EXPECT_EQ(describe(type), describe(c.expectedType)) << c.document;
    }
}

// Decoding has three outcomes: a message, an error, or neither. The last belongs to empty data, so
// a null message does not prove that an error was filled in.
TEST_F(NKMessageModelTest, DecodingAcceptsOnlyAJsonObject) {
    struct Case {
        QByteArray data;
        bool message;
        std::optional<NKError::Domain> errorDomain;
        // Left empty where only the domain matters. Otherwise it is a QJsonParseError code, or
        // NotAnObject for a document that parses but whose top level is a list.
        std::optional<int> errorCode;
    };
    // A number such as 1e999 that no finite double can hold is refused like the malformed 01, and
    // 600 nested lists are refused as too deep. The last case needs its explicit length: it keeps
    // the NUL bytes, and 9 bytes end the UTF-16 text in the middle of a code unit.
    const QList<Case> cases{
        {"", false, std::nullopt, std::nullopt},
        {"not json", false, NKError::Decoding, std::nullopt},
        {"{\"id\": ", false, NKError::Decoding, std::nullopt},
        {"\"a string\"", false, NKError::Decoding, std::nullopt},
        {"[{\"id\": \"a\"}]", false, NKError::Decoding, NKError::NotAnObject},
        {"{\"id\": \"a\"}", true, std::nullopt, std::nullopt},
        {" {\"id\": -0.5e2, \"x\": [true, false, null, \"\\u00e9\\n\"]} ", true, std::nullopt, std::nullopt},
        {"{\"id\": \"a\"} x", false, NKError::Decoding, QJsonParseError::GarbageAtEnd},
        {"{\"id\": 01}", false, NKError::Decoding, QJsonParseError::IllegalNumber},
        {"{\"id\": 1e999}", false, NKError::Decoding, QJsonParseError::IllegalNumber},
        {"{\"id\": \"\\u00zz\"}", false, NKError::Decoding, QJsonParseError::IllegalEscapeSequence},
        {"{\"id\": \"open", false, NKError::Decoding, QJsonParseError::UnterminatedString},
        {"{\"a\": " + QByteArray(600, '[') + QByteArray(600, ']') + "}", false, NKError::Decoding,
         QJsonParseError::DeepNesting},
        {QByteArray("{\0\"\0a\0\"\0:\0", 9), false, NKError::Decoding, std::nullopt},
    };
    for (const Case& c : cases) {
        // Made anew for each case, so an error from the case before cannot pass for this one's.
        std::optional<NKError> error;
        const std::shared_ptr<NKMessage> message = NKMessage::messageWithJSONData(c.data, &error);
        EXPECT_EQ(message != nullptr, c.message) << c.data.constData();
        EXPECT_EQ(error.has_value(), c.errorDomain.has_value()) << c.data.constData();
        // The mismatch has been reported above without ending the test, so both optionals are
        // checked before they are read.
        if (error && c.errorDomain) {
            EXPECT_EQ(error->domain, *c.errorDomain) << c.data.constData();
        }
        if (error && c.errorCode) {
            EXPECT_EQ(error->code, *c.errorCode) << c.data.constData();
        }
    }
}

// JSON's standard encodings, with and without a byte-order mark, all decode; numbers keep
// every digit of a 64-bit id, so two large ids never collide in the once-only record.
TEST_F(NKMessageModelTest, DocumentsDecodeInEveryJsonEncodingWithExactIds) {
    // The id lies above the largest signed 64-bit number, and the "message" value is the largest
    // unsigned one; a double holds neither exactly. The last character of the title lies outside
    // the 16-bit range, so the UTF-16 cases need a surrogate pair for it.
    const QString document = QString::fromUtf8(
        "{\"id\": 12345678901234567890, \"title\": \"Gr\u00fc\u00dfe \u2603 \U0001D11E\", "
        "\"message\": 18446744073709551615, \"buttons\": [{\"type\": \"cancel\"}]}");
    struct Case {
        const char* name;
        QStringEncoder::Encoding encoding;
        bool mark;
    };
    const QList<Case> cases{
        {"UTF-8", QStringEncoder::Utf8, false},        {"UTF-8 with mark", QStringEncoder::Utf8, true},
        {"UTF-16LE", QStringEncoder::Utf16LE, false},  {"UTF-16LE with mark", QStringEncoder::Utf16LE, true},
        {"UTF-16BE", QStringEncoder::Utf16BE, false},  {"UTF-16BE with mark", QStringEncoder::Utf16BE, true},
        {"UTF-32LE", QStringEncoder::Utf32LE, false},  {"UTF-32LE with mark", QStringEncoder::Utf32LE, true},
        {"UTF-32BE", QStringEncoder::Utf32BE, false},  {"UTF-32BE with mark", QStringEncoder::Utf32BE, true},
    };
    for (const Case& c : cases) {
        // Without the flag no byte-order mark is written, so the decoder has to recognise the
        // encoding from the first bytes of the document.
        QStringEncoder encoder(c.encoding, c.mark ? QStringEncoder::Flag::WriteBom : QStringEncoder::Flag::Default);
        // encode() returns a helper object that converts on demand; naming the type QByteArray
        // does the encoding here, once.
        const QByteArray data = encoder.encode(document);
        std::optional<NKError> error;
        const auto message = NKMessage::messageWithJSONData(data, &error);
        ASSERT_TRUE(message) << c.name << ": " << (error ? error->localizedDescription.toStdString() : "");
        EXPECT_EQ(message->ID(), QStringLiteral("12345678901234567890")) << c.name;
        EXPECT_EQ(message->title(), QString::fromUtf8("Gr\u00fc\u00dfe \u2603 \U0001D11E")) << c.name;
        EXPECT_EQ(message->message(), QStringLiteral("18446744073709551615")) << c.name;
        EXPECT_TRUE(message->isValid()) << c.name;
    }
    // These ids differ by 1, but neighbouring doubles are 2048 apart at this size, and both ids
    // would round to the same one. Recording the first must leave the second unseen, which holds
    // only if the digits are kept exactly.
    const auto first = NKMessage::messageWithJSONData(R"({"id": 12345678901234567890, "buttons": [{"type": "cancel"}]})");
    const auto second = NKMessage::messageWithJSONData(R"({"id": 12345678901234567891, "buttons": [{"type": "cancel"}]})");
    ASSERT_TRUE(first && second);
    first->setPresented(true);
    EXPECT_TRUE(first->hasBeenPresented());
    EXPECT_FALSE(second->hasBeenPresented());
    // Text that is not valid in its encoding is a decoding error.
    std::optional<NKError> error;
    // The bytes FF and FE do not occur in valid UTF-8, so this must fail even though the JSON
    // around them is well formed.
    EXPECT_FALSE(NKMessage::messageWithJSONData(QByteArray("{\"id\": \"\xff\xfe\"}"), &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, NKError::Decoding);
}

TEST_F(NKMessageModelTest, DecodingFailureWithoutAnErrorToFillIsLogged) {
    // Has to exist before the call, since it collects what is logged from here on. The failure is
    // returned as null in either case; only without an error to fill does it go to the log.
    const LogCapture logs;
    EXPECT_EQ(NKMessage::messageWithJSONData("[1, 2]"), nullptr);
    EXPECT_TRUE(logs.contains(QStringLiteral("Error decoding NKMessage from JSON: ")))
        << logs.lines().join(u'\n').toStdString();
}

// Setting and clearing the record go by the id's text, not by the message object, so what one
// message records holds for each other message with the same id.
TEST_F(NKMessageModelTest, PresentedRecordKeepsEachIdOnceInTheSharedDefaultsFile) {
    const NKMessage numeric(object(R"({"id": 42, "buttons": [{"type": "cancel"}]})"));
    const NKMessage text(object(R"({"id": "42", "buttons": [{"type": "cancel"}]})"));
    // Has the same id as the recorded messages but asks to be repeated, so the record must not
    // hold it back.
    const NKMessage repeating(object(R"({"id": "42", "repeat": "yes", "buttons": [{"type": "cancel"}]})"));
    EXPECT_FALSE(text.hasBeenPresented());

    numeric.setPresented(true);
    text.setPresented(true);
    // Both messages were marked, yet the list holds "42" once and as a string, also for the id
    // that was given as a number.
    EXPECT_EQ(storedDefault(QStringLiteral("presented-messages")),
              QVariant(QVariantList{QStringLiteral("42")}));
    EXPECT_TRUE(text.hasBeenPresented());
    EXPECT_TRUE(text.shouldBeIgnored());
    EXPECT_FALSE(text.shouldBePresented());
    EXPECT_FALSE(repeating.shouldBeIgnored());
    EXPECT_TRUE(repeating.shouldBePresented());

    // Clearing through the text id also clears the numeric one. The key itself stays in the file
    // with an empty list.
    text.setPresented(false);
    EXPECT_EQ(storedDefault(QStringLiteral("presented-messages")), QVariant(QVariantList{}));
    EXPECT_FALSE(numeric.hasBeenPresented());
}

// An empty id is no id, so marking the message has no effect: it stays presentable, and not even
// an empty list is written under the key.
TEST_F(NKMessageModelTest, MessageWithoutIdIsNeverRecorded) {
    const NKMessage anonymous(object(R"({"id": "", "buttons": [{"type": "cancel"}]})"));
    anonymous.setPresented(true);
    EXPECT_FALSE(anonymous.hasBeenPresented());
    EXPECT_TRUE(anonymous.shouldBePresented());
    EXPECT_FALSE(storedDefault(QStringLiteral("presented-messages")).isValid());
}

TEST_F(NKMessageModelTest, DefaultsWrittenByTheApplicationAreReadAndKept) {
    // The application's side writes the same file: one CBOR map of every key to its value.
    QCborMap stored;
    // One id that is already recorded and two keys the library has no part in, a double and a
    // list, which must come through the library's write unchanged.
    stored.insert(QStringLiteral("presented-messages"), QCborArray{QStringLiteral("older")});
    stored.insert(QStringLiteral("volume"), 0.25);
    stored.insert(QStringLiteral("url-history"), QCborArray{QStringLiteral("https://example.com/a")});
    // The configuration folder need not exist yet, and QFile does not create missing folders.
    QDir().mkpath(QFileInfo(NKUserDefaults::filePath()).path());
    QFile file(NKUserDefaults::filePath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QCborValue(stored).toCbor());
    // Closing flushes the buffered bytes, so the library reads a complete map.
    file.close();

    EXPECT_EQ(NKUserDefaults::filePath(),
              QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + u'/' +
                  bundleIdentifier + QStringLiteral(".defaults"));
    const NKMessage older(object(R"({"id": "older", "buttons": [{"type": "cancel"}]})"));
    EXPECT_TRUE(older.hasBeenPresented());
    // Has no buttons and is thus not valid, but recording needs only an id. The new id goes behind
    // "older".
    NKMessage(object(R"({"id": "newer"})")).setPresented(true);

    EXPECT_EQ(storedDefault(QStringLiteral("presented-messages")),
              QVariant(QVariantList{QStringLiteral("older"), QStringLiteral("newer")}));
    EXPECT_EQ(storedDefault(QStringLiteral("volume")), QVariant(0.25));
    EXPECT_EQ(storedDefault(QStringLiteral("url-history")),
              QVariant(QVariantList{QStringLiteral("https://example.com/a")}));
}

// Library and application write the same file in turn, so neither may answer from an old copy:
// each change made on one side is read back on the other.
TEST_F(NKMessageModelTest, ApplicationAndLibrarySeeOneDefaultsStore) {
    NKMessage(object(R"({"id": "from-library"})")).setPresented(true);
    NKUserDefaults::setObject(QStringLiteral("number-of-message-checks"), 5);

    // A second store object opened on the library's own file, as the application would have it.
    platform::UserDefaults application(NKUserDefaults::filePath());
    EXPECT_EQ(application.arrayForKey(QStringLiteral("presented-messages")),
              QVariantList{QStringLiteral("from-library")});
    EXPECT_EQ(application.integerForKey(QStringLiteral("number-of-message-checks")), 5);

    application.setObject(QStringLiteral("presented-messages"),
                          QVariantList{QStringLiteral("from-library"), QStringLiteral("from-application")});
    application.setObject(QStringLiteral("volume"), 0.5);
    // Brings the application's changes into the file before the library reads it again.
    ASSERT_TRUE(application.synchronize());
    EXPECT_TRUE(NKMessage(object(R"({"id": "from-application"})")).hasBeenPresented());
    // Must remove only its own id from the list as the application last wrote it, and leave
    // "from-application" and the volume in place.
    NKMessage(object(R"({"id": "from-library"})")).setPresented(false);
    EXPECT_EQ(storedDefault(QStringLiteral("presented-messages")),
              QVariant(QVariantList{QStringLiteral("from-application")}));
    EXPECT_EQ(storedDefault(QStringLiteral("volume")), QVariant(0.5));
}

TEST_F(NKMessageModelTest, InfoFileIsLaidOverTheApplicationDefaults) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("Info.json"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"CFBundleVersion": "7", "NKMessageURL": "https://example.com/message.json"})");
    file.close();
    // The variable names the file that infoDictionary() reads. It is set for that one call and
    // removed before the checks, so that neither a failure nor a later test in this process runs
    // with it.
    qputenv("QV_BUNDLE_INFO", path.toLocal8Bit());
    const QVariantMap info = NKBundleInfo::infoDictionary();
    qunsetenv("QV_BUNDLE_INFO");

    EXPECT_EQ(info.value(QStringLiteral("CFBundleVersion")), QVariant(QStringLiteral("7")));
    // The file does not mention this key, so the value comes from the application's own defaults
    // underneath; CFBundleVersion above is taken from the file.
    EXPECT_EQ(info.value(QStringLiteral("CFBundleShortVersionString")), QVariant(QStringLiteral("0.1.0")));
    EXPECT_EQ(info.value(QStringLiteral("NKMessageURL")),
              QVariant(QStringLiteral("https://example.com/message.json")));
    // The fixture's override of the identifier stays on top of the file.
    EXPECT_EQ(info.value(QStringLiteral("CFBundleIdentifier")), QVariant(bundleIdentifier));
}

// The value may stand in double quotes, in single quotes or bare, and the quotes are not part of
// the version. A missing VERSION_ID and an empty one both give no version.
TEST_F(NKMessageModelTest, OsVersionIsTheVersionIdOfOsRelease) {
    struct Case {
        const char* contents;
        Text expected;
    };
    const QList<Case> cases{
        {"NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nID=debian\n", "12"},
        {"VERSION_ID=22.04\n", "22.04"},
        {"VERSION_ID='3.19.1'\n", "3.19.1"},
        {"NAME=Arch\nID=arch\n", std::nullopt},
        {"VERSION_ID=\"\"\n", std::nullopt},
    };
    QTemporaryDir folder;
    for (const Case& c : cases) {
        QFile file(folder.filePath(QStringLiteral("os-release")));
        // The cases reuse one file name, so the old contents have to go first; otherwise a shorter
        // text would leave the end of the longer one behind it.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(c.contents);
        file.close();
        EXPECT_EQ(describe(NKSystemInfo::osReleaseVersion(file.fileName())), describe(c.expected))
            << c.contents;
    }
    // A file that cannot be opened is treated like one without the entry: no version.
    EXPECT_EQ(NKSystemInfo::osReleaseVersion(folder.filePath(QStringLiteral("missing"))), std::nullopt);
}

TEST_F(NKMessageModelTest, VersionConstants) {
    EXPECT_EQ(NoticeKitVersionNumber, 1.0);
    // EXPECT_STREQ compares plain char strings, hence the cast. The match is exact, with the two
    // spaces after the program name and the line break at the end.
    EXPECT_STREQ(reinterpret_cast<const char*>(NoticeKitVersionString),
                 "@(#)PROGRAM:NoticeKit  PROJECT:NoticeKit-1\n");
}

} // namespace
