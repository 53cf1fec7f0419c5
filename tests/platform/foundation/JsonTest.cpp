/*
 * Checks the JSON reader and writer, first against tables of fixed text and then against each
 * other. Parsing returns an optional QVariant and explains a failure through an optional Error;
 * writing returns the text, or nothing when a value has no JSON form. Number types matter as much
 * as values here, because 64-bit integers must not pass through a double on the way.
 */
#include "platform/foundation/Json.h"

#include <QByteArray>
#include <QSize>
#include <QStringList>

#include <gtest/gtest.h>

#include <limits>

using namespace platform;

namespace {

// JSON null is a QVariant that holds nullptr. It differs from an invalid QVariant, which is what a
// map lookup gives for an absent key.
QVariant null() {
    return QVariant::fromValue(nullptr);
}

// Compares type as well as value: qint64 1 and double 1.0 are different results.
void expectSame(const QVariant& actual, const QVariant& expected, const QByteArray& input) {
    // QVariant's == converts between number types, so without this check an integer 1 would pass
    // for 1.0.
    EXPECT_EQ(actual.metaType(), expected.metaType()) << input.constData();
    EXPECT_EQ(actual, expected) << input.constData();
    // Equality has the same blind spot inside a list, so elements are compared one by one. Maps
    // are not descended into. qMin keeps the indexes valid when the sizes differ, which the
    // comparison above has already reported.
    if (expected.typeId() == QMetaType::QVariantList && actual.typeId() == QMetaType::QVariantList) {
        const QVariantList a = actual.toList(), e = expected.toList();
        for (qsizetype i = 0; i < qMin(a.size(), e.size()); ++i)
            expectSame(a.at(i), e.at(i), input);
    }
}

} // namespace

TEST(Json, UnsignedAndSigned64BitIntegersSurviveWriteAndRead) {
    const quint64 largest = std::numeric_limits<quint64>::max();
    // The first two values would be rounded by a double: 2^64 - 1, and 2^53 + 1 = 9007199254740993
    // (<< binds tighter than |). The magnitude of the third, 2^63, does not fit a qint64 until its
    // sign is applied.
    const QVariantMap original = {
        {QStringLiteral("movie_hash"), QVariant::fromValue(largest)},
        {QStringLiteral("size"), QVariant::fromValue(quint64(1) << 53 | 1)},
        {QStringLiteral("min"), QVariant::fromValue(std::numeric_limits<qint64>::min())},
    };
    const QByteArray text = Json::write(original);
    EXPECT_TRUE(text.contains("\"movie_hash\":18446744073709551615")) << text.constData();

    const std::optional<QVariant> parsed = Json::parse(text);
    ASSERT_TRUE(parsed.has_value());
    const QVariantMap map = parsed->toMap();
    // This value is too large for qint64, so it has to come back unsigned.
    EXPECT_EQ(map.value(QStringLiteral("movie_hash")).typeId(), QMetaType::ULongLong);
    EXPECT_EQ(map.value(QStringLiteral("movie_hash")).toULongLong(), largest);
    EXPECT_EQ(map.value(QStringLiteral("size")).toLongLong(), (qint64(1) << 53) + 1);
    EXPECT_EQ(map.value(QStringLiteral("min")).toLongLong(), std::numeric_limits<qint64>::min());
}

TEST(Json, ParsesValuesWithTheirTypes) {
    // A whole number becomes qint64 if it fits, else quint64, else double: 9223372036854775807 is
    // the last qint64, one more is a quint64, and 18446744073709551616 is already a double. An
    // exponent makes a double even of a whole value such as 1E3. Underflow gives 0.0, whereas
    // overflow (1e999) is an error in the malformed table. A lone surrogate escape is kept as it
    // is, and a leading byte order mark is skipped.
    const struct {
        QByteArray input;
        QVariant expected; // the single element of the top-level array
    } cases[] = {
        {"[0]", qint64(0)},
        {"[-0]", qint64(0)},
        {"[9223372036854775807]", std::numeric_limits<qint64>::max()},
        {"[-9223372036854775808]", std::numeric_limits<qint64>::min()},
        {"[9223372036854775808]", quint64(9223372036854775808ull)},
        {"[18446744073709551616]", 18446744073709551616.0},
        {"[-9223372036854775809]", -9223372036854775809.0},
        {"[1.5]", 1.5},
        {"[1E3]", 1000.0},
        {"[-2.5e-3]", -0.0025},
        {"[1e-400]", 0.0},
        {"[true]", true},
        {"[false]", false},
        {"[null]", null()},
        {"[\"\"]", QString()},
        {"[\"a\\\"\\\\\\/\\b\\f\\n\\r\\t\"]", QStringLiteral("a\"\\/\b\f\n\r\t")},
        {"[\"\\u00e9\\uD83D\\uDE00\"]", QString::fromUtf8("\xc3\xa9\xf0\x9f\x98\x80")},
        {"[\"\xc3\xa9\xf0\x9f\x98\x80\"]", QString::fromUtf8("\xc3\xa9\xf0\x9f\x98\x80")},
        {"[\"\\ud800x\"]", QString(QChar(0xD800)) + u'x'},
        {"\xEF\xBB\xBF [ {\"k\" : [ ] } ]\r\n", QVariantMap{{QStringLiteral("k"), QVariantList()}}},
    };
    for (const auto& c : cases) {
        std::optional<Error> error;
        const std::optional<QVariant> parsed = Json::parse(c.input, &error);
        // The message is evaluated only if the assertion fails, and it dereferences error, so it
        // relies on a failed parse having set one.
        ASSERT_TRUE(parsed.has_value())
            << c.input.constData() << " " << qPrintable(error->localizedDescription());
        EXPECT_FALSE(error.has_value());
        ASSERT_EQ(parsed->typeId(), QMetaType::QVariantList);
        ASSERT_EQ(parsed->toList().size(), 1) << c.input.constData();
        expectSame(parsed->toList().first(), c.expected, c.input);
    }
}

TEST(Json, ObjectsKeepTheLastOfDuplicateKeys) {
    const std::optional<QVariant> parsed = Json::parse(R"({"a":1,"b":{"c":[1,"x"]},"a":2})");
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(*parsed, QVariant(QVariantMap{{QStringLiteral("a"), qint64(2)},
                                            {QStringLiteral("b"),
                                             QVariantMap{{QStringLiteral("c"),
                                                          QVariantList{qint64(1), QStringLiteral("x")}}}}}));
}

TEST(Json, MalformedInputFailsWithTheProblemAndItsOffset) {
    // Offsets count from 0. A bad number or literal is reported at its first character, so "[1.]"
    // gives 1; a bad escape at its backslash, but a bad hex digit at the digit itself, so the G
    // gives 6. Input that ends too early gives its length, as "[\"abc" gives 5. A bare number or
    // string fails at 0 because the top level must be an array or object. The last case passes its
    // length, since the text contains a NUL.
    const struct {
        QByteArray input;
        qsizetype offset;
    } cases[] = {
        {"", 0},
        {"  \n", 3},
        {"12", 0},
        {"\"text\"", 0},
        {"{", 1},
        {"[1,]", 3},
        {"[1 2]", 3},
        {"{\"a\" 1}", 5},
        {"{a:1}", 1},
        {"{\"a\":1,}", 7},
        {"[01]", 1},
        {"[1.]", 1},
        {"[-]", 1},
        {"[1e]", 1},
        {"[.5]", 1},
        {"[+1]", 1},
        {"[tru]", 1},
        {"[nul", 1},
        {"[1e999]", 1},
        {"[\"\\x\"]", 2},
        {"[\"\\u12G4\"]", 6},
        {"[\"\\u12\"]", 6},
        {"[\"a\x01\"]", 3},
        {"[\"\xff\"]", 2},
        {"[\"\xed\xa0\x80\"]", 2}, // an encoded surrogate is not UTF-8
        {"[\"abc", 5},
        {"[1] x", 4},
        {"[1]]", 3},
        {QByteArray("[1\0]", 4), 2},
    };
    for (const auto& c : cases) {
        std::optional<Error> error;
        EXPECT_FALSE(Json::parse(c.input, &error).has_value()) << c.input.constData();
        ASSERT_TRUE(error.has_value()) << c.input.constData();
        EXPECT_EQ(error->domain(), QStringLiteral("NSCocoaErrorDomain"));
        EXPECT_EQ(error->code(), 3840);
        // Only the end of the message is compared, which pins the offset and leaves the wording
        // before it free.
        EXPECT_TRUE(
            error->localizedDescription().endsWith(QStringLiteral(" around character %1.").arg(c.offset)))
            << c.input.constData() << " -> " << qPrintable(error->localizedDescription());
    }
}

TEST(Json, NestingIsBoundedAndFailsCleanly) {
    // nested(2) gives "[[]]". The limit is inclusive: MaximumDepth levels parse, one more does
    // not.
    const auto nested = [](int depth) { return QByteArray(depth, '[') + QByteArray(depth, ']'); };
    EXPECT_TRUE(Json::parse(nested(Json::MaximumDepth)).has_value());

    std::optional<Error> error;
    EXPECT_FALSE(Json::parse(nested(Json::MaximumDepth + 1), &error).has_value());
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(error->localizedDescription().contains(QStringLiteral("nested")));
    EXPECT_FALSE(Json::parse(QByteArray(1'000'000, '[')).has_value()); // no stack overflow
}

TEST(Json, WritesCompactTextWithExactNumbersAndEscapes) {
    // Keys come out sorted, even from a QVariantHash, which has no order of its own. Doubles use
    // few digits, and -3.0 becomes -3, which reads back as an integer. A lone surrogate is escaped
    // because UTF-8 cannot encode it, while é and the slash are written plainly. An invalid
    // QVariant is written as null.
    const struct {
        QVariant value;
        QByteArray expected;
    } cases[] = {
        {QVariantMap{{QStringLiteral("b"), QVariantList{1, 2.5, true, null()}},
                     {QStringLiteral("a"), QString()}},
         R"({"a":"","b":[1,2.5,true,null]})"},
        {QVariantHash{{QStringLiteral("z"), 1}, {QStringLiteral("y"), 2}}, R"({"y":2,"z":1})"},
        {QStringList{QStringLiteral("x"), QStringLiteral("y")}, R"(["x","y"])"},
        {QVariantList{QString::fromUtf8("\"\\\n\t\x01/\xc3\xa9")}, "[\"\\\"\\\\\\n\\t\\u0001/\xc3\xa9\"]"},
        {QVariantList{QString(QChar(0xDC00))}, R"(["\udc00"])"},
        {QVariantList{0.1, 1e300, -3.0, 1.0 / 3}, "[0.1,1e+300,-3,0.3333333333333333]"},
        {QVariantList{QVariant::fromValue(qint64(-1)), QVariant::fromValue(quint64(1) << 63),
                      QVariant(uint(7))},
         "[-1,9223372036854775808,7]"},
        {QVariantList{QVariant()}, "[null]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Json::write(c.value), c.expected);
}

TEST(Json, WriteRefusesValuesJsonCannotCarry) {
    // An empty result can signal failure because no JSON text is empty. In the last case a
    // writable list comes before the QSize, so output already produced must be dropped, not
    // returned in part.
    const QVariant cases[] = {
        QVariantList{std::numeric_limits<double>::quiet_NaN()},
        QVariantMap{{QStringLiteral("inf"), std::numeric_limits<double>::infinity()}},
        QVariantList{QByteArray("bytes")},
        QVariantList{QVariant::fromValue(QStringList() << QStringLiteral("ok")),
                     QVariant::fromValue(QSize(1, 2))},
    };
    for (const QVariant& value : cases)
        EXPECT_TRUE(Json::write(value).isEmpty()) << value.typeName();
}

TEST(Json, WrittenTextParsesBackToTheSameValue) {
    // 0.1 + 0.2 is 0.30000000000000004, which needs all 17 digits to return as the same double.
    // The hash lies above the qint64 range, and the lone surrogate survives through its escape.
    const QVariantMap original = {
        {QStringLiteral("files"),
         QVariantList{
             QVariantMap{{QStringLiteral("filename"), QString::fromUtf8("Fi\xc3\xa9lm \xf0\x9f\x8e\xac.mkv")},
                         {QStringLiteral("movie_hash"), quint64(0xFEDCBA9876543210ull)},
                         {QStringLiteral("size"), qint64(4'700'000'000)}}}},
        {QStringLiteral("ratio"), 0.1 + 0.2},
        {QStringLiteral("lone"), QString(QChar(0xD83D))},
        {QStringLiteral("none"), null()},
    };
    const std::optional<QVariant> parsed = Json::parse(Json::write(original));
    ASSERT_TRUE(parsed.has_value());
    // This == compares numbers by value, not by type; the exact types are checked by the parsing
    // table above.
    EXPECT_EQ(*parsed, QVariant(original));
}
