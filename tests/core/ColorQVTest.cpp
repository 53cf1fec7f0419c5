#include "core/ColorQV.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

struct Rgba {
    int red, green, blue, alpha;
};

void expectColor(const std::optional<QColor>& color, const std::optional<Rgba>& expected) {
    ASSERT_EQ(color.has_value(), expected.has_value());
    if (!expected)
        return;
    EXPECT_EQ(color->red(), expected->red);
    EXPECT_EQ(color->green(), expected->green);
    EXPECT_EQ(color->blue(), expected->blue);
    EXPECT_EQ(color->alpha(), expected->alpha);
}

TEST(ColorQV, ColorWithString) {
    struct Row {
        const char* text;
        std::optional<Rgba> expected;
    };
    const Row rows[] = {
        {"#f00", Rgba{255, 0, 0, 255}},           // one digit stands for two
        {"#8000FF00", Rgba{0, 255, 0, 128}},      // alpha first
        {"#ABCD", Rgba{0xBB, 0xCC, 0xDD, 0xAA}},  // A R G B
        {"#12ab9F", Rgba{0x12, 0xAB, 0x9F, 255}}, // mixed case
        {"##f00", Rgba{255, 0, 0, 255}},          // every "#" is dropped
        {"00FF00", std::nullopt},                 // no leading "#"
        {"#12345", std::nullopt},                 // five digits
        {"#", std::nullopt},
        {"#12", std::nullopt},
        {"#1234567", std::nullopt},
        {"#123456789", std::nullopt},
        {"#GG8000", Rgba{0, 0x80, 0, 255}}, // a component that is not hexadecimal reads 0
        {"#1G0000", Rgba{0x01, 0, 0, 255}}, // reading stops at the first non-digit
        {"#f0 ", Rgba{255, 0, 0, 255}},     // the length alone chooses the layout
        {"", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        expectColor(ColorQV::colorWithString(QString::fromUtf8(row.text)), row.expected);
    }
}

TEST(ColorQV, ColorWithHexStringNeedsNoHash) {
    expectColor(ColorQV::colorWithHexString(QStringLiteral("0000ff")), Rgba{0, 0, 255, 255});
    expectColor(ColorQV::colorWithHexString(QStringLiteral("#0000ff")), Rgba{0, 0, 255, 255});
}

TEST(ColorQV, ColorComponentFrom) {
    struct Row {
        const char* text;
        qsizetype start;
        qsizetype length;
        double expected;
    };
    const Row rows[] = {
        {"ABCDEF", 2, 2, 0xCD / 255.0},
        {"F", 0, 1, 1.0},
        {"8", 0, 1, 0x88 / 255.0},
        {"1G", 0, 2, 0x01 / 255.0}, // reading stops at the first non-digit
        {"ZZ", 0, 2, 0.0},
        {"AB", 5, 2, 0.0}, // outside the string
        {"AB", -1, 2, 0.0},
        {"AB", 1, 5, 0xBB / 255.0}, // cut at the end, then doubled
        {"FFF", 0, 3, 1.0},         // more than two digits never exceed 1
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.text) + " at " + std::to_string(row.start));
        EXPECT_DOUBLE_EQ(ColorQV::colorComponentFrom(QString::fromUtf8(row.text), row.start, row.length),
                         row.expected);
    }
}

TEST(ColorQV, DarkThemeGreys) {
    struct Row {
        const char* name;
        QColor color;
        int white;
    };
    const Row rows[] = {
        {"title", ColorQV::qvDarkTitleColor(), 67},
        {"primary text", ColorQV::qvDarkTextPrimaryColor(), 49},
        {"secondary text", ColorQV::qvDarkTextSecondaryColor(), 129},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.color.rgba(), qRgba(row.white, row.white, row.white, 255));
        EXPECT_NEAR(row.color.redF(), row.white / 255.0, 1e-6);
    }
}

} // namespace
