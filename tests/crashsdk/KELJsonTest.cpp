// The kit's direct JSON writer against the QJsonDocument writer it stands in for: the
// same bytes for every kind of value an event record holds.

#include "crashsdk/base/KELJson.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>

using namespace Qt::StringLiterals;

namespace {

// The object {"v": value} by both writers.
struct Written {
    QByteArray direct;
    QByteArray reference;
};

Written writeBoth(const QVariant& value) {
    std::string out;
    KELJson::Member member{u"v"_s, value};
    EXPECT_TRUE(KELJson::appendCompactObject(out, {&member, 1})) << value.typeName();
    return {QByteArray(out.data(), qsizetype(out.size())), KELJson::compact(QVariantMap{{u"v"_s, value}})};
}

QString utf16(std::u16string_view units) {
    return QString::fromUtf16(units.data(), qsizetype(units.size()));
}

} // namespace

TEST(KELJsonWriter, WritesWhatTheDocumentWriterWrites) {
    constexpr double infinity = std::numeric_limits<double>::infinity();
    const QVariant values[] = {
        // Strings: escapes, control bytes, DEL, UTF-8 of every length, surrogates alone and paired.
        u""_s, u"plain"_s, u"say \"hi\" \\ / \b\f\n\r\t"_s, utf16(u"\x01\x1f\x7f"), utf16(u"é\x800\xFFFF\xFFFE"),
        utf16(u"\U0001F600"), utf16(u"\xD800"), utf16(u"\xDC00x"), utf16(u"a\xD83D"), utf16(u"\xD800\xD800\xDC00"),
        utf16(u"\xDC00\xD800"), utf16(u"\x2028<>&'"), QString(),
        // Numbers and booleans.
        true, false, 0, -1, std::numeric_limits<int>::min(), std::numeric_limits<uint>::max(),
        std::numeric_limits<qlonglong>::min(), std::numeric_limits<qlonglong>::max(),
        qulonglong(std::numeric_limits<qlonglong>::max()) + 1, std::numeric_limits<qulonglong>::max(),
        596.5, 3.0, -0.0, 1e16,
        1e21, 1e-7, 0.0001, 0.001, 0.000125, 9007199254740993.0, 123456789012345678.0, 0.1f, std::nan(""), infinity,
        -infinity,
        // Null and containers, with keys whose UTF-16 order differs from their code point order.
        QVariant(), QVariantMap(), QVariantList(),
        QVariantMap{{utf16(u"\xFF5E"), 1}, {utf16(u"\U0001F600"), 2}, {u"B"_s, 3}, {u"aa"_s, 4}, {u"b"_s, 5}},
        QVariantList{1, u"two"_s, QVariantList{3.5, QVariant()}, QVariantMap{{u"k"_s, false}}}};
    for (const QVariant& value : values) {
        const Written written = writeBoth(value);
        EXPECT_EQ(written.direct, written.reference) << value.typeName();
    }
}

TEST(KELJsonWriter, AnyDoubleIsWrittenAsTheDocumentWriterWritesIt) {
    std::mt19937_64 random(40);
    for (int round = 0; round < 20000; ++round) {
        // Any bit pattern, and fractions of integers (the common case of a measured value).
        double value = 0;
        const quint64 bits = random();
        std::memcpy(&value, &bits, sizeof value);
        if (round % 2 != 0)
            value = double(qint64(random()) >> (random() % 64)) / double(quint64(1) << (random() % 40));
        const Written written = writeBoth(value);
        ASSERT_EQ(written.direct, written.reference) << bits;
    }
}

TEST(KELJsonWriter, LaterMembersReplaceEarlierOnesAndOtherKindsAreLeftToTheDocument) {
    std::string out = "x";
    KELJson::Member members[] = {{u"eventId"_s, u"old"_s}, {u"a"_s, 1}, {u"eventId"_s, u"new"_s}};
    ASSERT_TRUE(KELJson::appendCompactObject(out, members));
    EXPECT_EQ(out, R"(x{"a":1,"eventId":"new"})");

    // A kind the document writer converts by its own rules is refused, leaving the buffer as it was.
    out = "x";
    EXPECT_FALSE(KELJson::appendCompact(out, QVariantMap{{u"a"_s, 1}, {u"when"_s, QDateTime::currentDateTimeUtc()}}));
    // The document writes long integers as text: those are refused too.
    const QVariant others[] = {QByteArray("raw"), QVariant::fromValue(long(-7)),
                               QVariant::fromValue(static_cast<unsigned long>(7))};
    for (const QVariant& other : others) {
        KELJson::Member member{u"b"_s, other};
        EXPECT_FALSE(KELJson::appendCompactObject(out, {&member, 1})) << other.typeName();
    }
    EXPECT_EQ(out, "x");
}
