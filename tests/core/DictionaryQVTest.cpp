#include "core/DictionaryQV.h"

#include <QByteArray>
#include <QStringList>
#include <QVariantHash>

#include <gtest/gtest.h>

#include <limits>

namespace {

enum class Kind { String, Number, Array, Dict, None };

struct KindCase {
    const char* name;
    QVariant value;
    Kind kind;
};

// One row per kind of stored value; each lookup must answer exactly the rows of its own kind.
std::vector<KindCase> kindCases() {
    return {
        {"string", QStringLiteral("text"), Kind::String},
        {"empty string", QString(), Kind::String},
        {"bytes", QByteArray("text"), Kind::None},
        {"bool", true, Kind::Number},
        {"int", 7, Kind::Number},
        {"qint64", qint64(1) << 40, Kind::Number},
        {"quint64", std::numeric_limits<quint64>::max(), Kind::Number},
        {"double", 2.5, Kind::Number},
        {"float", 1.5f, Kind::Number},
        {"list", QVariantList{1, QStringLiteral("a")}, Kind::Array},
        {"string list", QStringList{QStringLiteral("a"), QStringLiteral("b")}, Kind::Array},
        {"map", QVariantMap{{QStringLiteral("k"), 1}}, Kind::Dict},
        {"hash", QVariantHash{{QStringLiteral("k"), 1}}, Kind::Dict},
        {"JSON null", QVariant::fromValue(nullptr), Kind::None},
        {"invalid", QVariant(), Kind::None},
    };
}

TEST(DictionaryQV, EachLookupAnswersOnlyItsOwnKind) {
    const QString key = QStringLiteral("key");
    for (const KindCase& row : kindCases()) {
        SCOPED_TRACE(row.name);
        const QVariantMap map{{key, row.value}};
        EXPECT_EQ(DictionaryQV::stringForKey(map, key).has_value(), row.kind == Kind::String);
        EXPECT_EQ(DictionaryQV::numberForKey(map, key).has_value(), row.kind == Kind::Number);
        EXPECT_EQ(DictionaryQV::arrayForKey(map, key).has_value(), row.kind == Kind::Array);
        EXPECT_EQ(DictionaryQV::dictForKey(map, key).has_value(), row.kind == Kind::Dict);
    }
}

TEST(DictionaryQV, AbsentKeyAnswersNothing) {
    const QVariantMap map{{QStringLiteral("other"), QStringLiteral("x")}};
    const QString key = QStringLiteral("missing");
    EXPECT_FALSE(DictionaryQV::stringForKey(map, key));
    EXPECT_FALSE(DictionaryQV::numberForKey(map, key));
    EXPECT_FALSE(DictionaryQV::arrayForKey(map, key));
    EXPECT_FALSE(DictionaryQV::dictForKey(map, key));
}

TEST(DictionaryQV, ValuesComeBackWithTheirContents) {
    const QVariantHash hash{{QStringLiteral("k"), 1}, {QStringLiteral("j"), QStringLiteral("v")}};
    const QVariantMap map{
        {QStringLiteral("s"), QStringLiteral("héllo")},
        {QStringLiteral("sl"), QStringList{QStringLiteral("a"), QStringLiteral("b")}},
        {QStringLiteral("h"), hash},
    };
    EXPECT_EQ(DictionaryQV::stringForKey(map, QStringLiteral("s")), QStringLiteral("héllo"));
    EXPECT_EQ(DictionaryQV::arrayForKey(map, QStringLiteral("sl")),
              (QVariantList{QStringLiteral("a"), QStringLiteral("b")}));
    const auto dict = DictionaryQV::dictForKey(map, QStringLiteral("h"));
    ASSERT_TRUE(dict);
    EXPECT_EQ(dict->size(), hash.size());
    for (auto it = hash.cbegin(); it != hash.cend(); ++it)
        EXPECT_EQ(dict->value(it.key()), it.value());
}

TEST(DictionaryQVNumber, ConvertsLikeANumberObjectWithoutUndefinedResults) {
    constexpr qint64 int64Max = std::numeric_limits<qint64>::max();
    constexpr quint64 uint64Max = std::numeric_limits<quint64>::max();
    constexpr int intMax = std::numeric_limits<int>::max();
    constexpr int intMin = std::numeric_limits<int>::lowest();
    struct Row {
        const char* name;
        QVariant value;
        bool boolValue;
        int intValue;
        qint64 longLongValue;
        quint64 unsignedValue;
    };
    const Row rows[] = {
        {"true", true, true, 1, 1, 1},
        {"false", false, false, 0, 0, 0},
        {"negative int", -3, true, -3, -3, quint64(-3)},
        {"double truncates toward zero", 3.9, true, 3, 3, 3},
        {"negative double truncates toward zero", -3.9, true, -3, -3, 0},
        {"fraction is true", 0.25, true, 0, 0, 0},
        {"NaN reads 0", std::numeric_limits<double>::quiet_NaN(), true, 0, 0, 0},
        {"huge double saturates", 1e300, true, intMax, int64Max, uint64Max},
        {"huge negative double saturates", -1e300, true, intMin, std::numeric_limits<qint64>::lowest(), 0},
        {"64-bit integer saturates as int", qint64(1) << 40, true, intMax, qint64(1) << 40, quint64(1) << 40},
        {"unsigned above INT64_MAX keeps its bits", uint64Max, true, intMax, -1, uint64Max},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto number = DictionaryQV::numberValue(row.value);
        ASSERT_TRUE(number);
        EXPECT_EQ(number->boolValue(), row.boolValue);
        EXPECT_EQ(number->intValue(), row.intValue);
        EXPECT_EQ(number->longLongValue(), row.longLongValue);
        EXPECT_EQ(number->unsignedLongLongValue(), row.unsignedValue);
    }
}

TEST(DictionaryQVNumber, KeepsTheStoredValueAndKind) {
    const QVariantMap map{{QStringLiteral("b"), true}, {QStringLiteral("d"), 2.5}};
    const auto flag = DictionaryQV::numberForKey(map, QStringLiteral("b"));
    ASSERT_TRUE(flag);
    EXPECT_TRUE(flag->isBool());
    EXPECT_EQ(flag->variant(), QVariant(true));
    const auto fraction = DictionaryQV::numberForKey(map, QStringLiteral("d"));
    ASSERT_TRUE(fraction);
    EXPECT_TRUE(fraction->isFloatingPoint());
    EXPECT_DOUBLE_EQ(fraction->doubleValue(), 2.5);
    EXPECT_EQ(DictionaryQV::Number(QStringLiteral("12")).intValue(), 0) << "only numbers are numbers";
}

} // namespace
