/*
 * Checks the small value rules that the library code builds on, without a network or a real
 * library. Tables of inputs and expected results pin down which library types have a title, which
 * library is chosen by default and which file names are skipped as samples or fillers. The group
 * and annotation tests then check that values come back as given and that values left out stay
 * absent or take their defaults. The tests share no state and can run in any order.
 */
#include "libraries/QVAnnotation.h"
#include "libraries/QVFilesSource.h"
#include "libraries/QVGroup.h"
#include "libraries/QVLibrary.h"
#include "tests/libraries/LibrariesTestSupport.h"

#include <gtest/gtest.h>

using qvtest::FakeLibrary;

namespace {

// The rows step over both ends of the range, with 0 and 8 just outside. An unknown type must give
// no title at all, which differs from an empty one, so the optional itself is tested.
TEST(QVLibraryTest, TypeTitlesExistForOneToSevenOnly) {
    const struct {
        qint64 type;
        const char* title;
    } rows[] = {{-1, nullptr},         {0, nullptr},          {1, "My Mac"},  {2, "File Servers"},
                {3, "Media Servers"},  {4, "Live TV"},        {5, "TV Shows"}, {6, "Streaming"},
                {7, "Websites"},       {8, nullptr},          {9, nullptr}};
    for (const auto& row : rows) {
        const auto title = QVLibrary::libraryTypeTitleWithType(row.type);
        if (row.title)
            EXPECT_EQ(title, QString::fromUtf8(row.title)) << row.type;
        else
            EXPECT_FALSE(title) << row.type;
    }
}

// The type number ranks first and the list position breaks ties. Type 2 beats type 6 although it
// is listed second, and of two type 1 libraries the earlier one wins. Type 9 lies outside the
// known order, so a list with nothing else gives null, as an empty list does.
TEST(QVLibraryTest, DefaultLibraryFollowsTheTypeOrderThenTheListOrder) {
    auto streaming = std::make_shared<FakeLibrary>(QStringLiteral("s"), 6);
    auto servers = std::make_shared<FakeLibrary>(QStringLiteral("f"), 2);
    auto firstMac = std::make_shared<FakeLibrary>(QStringLiteral("a"), 1);
    auto secondMac = std::make_shared<FakeLibrary>(QStringLiteral("b"), 1);
    auto unknown = std::make_shared<FakeLibrary>(QStringLiteral("u"), 9);
    EXPECT_EQ(QVLibrary::defaultLibraryWithLibraries({streaming, servers}), servers);
    EXPECT_EQ(QVLibrary::defaultLibraryWithLibraries({firstMac, secondMac}), firstMac);
    EXPECT_EQ(QVLibrary::defaultLibraryWithLibraries({servers, secondMac}), secondMac);
    EXPECT_EQ(QVLibrary::defaultLibraryWithLibraries({}), nullptr);
    EXPECT_EQ(QVLibrary::defaultLibraryWithLibraries({unknown}), nullptr);
}

// Two separate rules are at work. The base name without its extension is looked up as written, so
// "sample" is ignored and "Sample" is not; the "sample-" prefix is tested in lower case and needs
// more text after it, so "SAMPLE-x" is ignored.
TEST(QVFilesSourceTest, IgnoresSamplesAndFillersByName) {
    const struct {
        const char* name;
        bool ignored;
    } rows[] = {
        {"Sample.mkv", false},         // the set is compared with case
        {"sample.avi", true},          {"ETRG.mp4", true},           {"(sample).mkv", true},
        {"Sample-Movie.mkv", true},    // the prefix test is made lower-cased
        {"sample-.mkv", false},        // not longer than the prefix
        {"movie.sample.mkv", false},   {"etrg.mp4", false},          {"sample", true},
        {"Movie.mkv", false},          {"", false},                  {".sample", false},
        {"SAMPLE-x.avi", true},
    };
    for (const auto& row : rows)
        EXPECT_EQ(QVFilesSource::shouldIgnoreFileWithBaseName(QString::fromUtf8(row.name)), row.ignored) << row.name;
    // The file's own name decides: a folder called "sample" does not hide the film inside it.
    EXPECT_TRUE(QVFilesSource::shouldIgnoreFileWithPath(QStringLiteral("/videos/Some Film/sample.mkv")));
    EXPECT_FALSE(QVFilesSource::shouldIgnoreFileWithPath(QStringLiteral("/videos/sample/Film.mkv")));
}

TEST(QVGroupTest, KeepsItsValuesAndMayHaveNoSections) {
    auto section = QVSection::sectionWithId(QStringLiteral("movies"), QStringLiteral("Movies"));
    auto group = QVGroup::groupWithId(QStringLiteral("g"), QStringLiteral("T"), QVGroup::SectionList{section},
                                      QVariantMap{{QStringLiteral("game"), QStringLiteral("x")}});
    EXPECT_EQ(group->groupId(), QStringLiteral("g"));
    EXPECT_EQ(group->title(), QStringLiteral("T"));
    ASSERT_TRUE(group->sections());
    EXPECT_EQ(group->sections()->first()->sectionId(), QStringLiteral("movies"));
    EXPECT_EQ(group->sections()->first()->title(), QStringLiteral("Movies"));
    EXPECT_EQ(group->userInfo()->value(QStringLiteral("game")), QStringLiteral("x"));
    auto bare = QVGroup::groupWithId(QStringLiteral("r"), QStringLiteral("R"), std::nullopt, std::nullopt);
    // Absent sections and user info stay absent instead of turning into an empty list or map.
    EXPECT_FALSE(bare->sections());
    EXPECT_FALSE(bare->userInfo());
}

TEST(QVAnnotationTest, DefaultsAreWhiteOnBlue) {
    QVAnnotation plain;
    EXPECT_EQ(plain.textColor(), QColor(255, 255, 255));
    EXPECT_EQ(plain.backgroundColor().redF(), 0.0f);
    // The getter returns a float, so 122/255 (about 0.478) is compared with a tolerance. The other
    // components are exactly 0 or 1.
    EXPECT_NEAR(plain.backgroundColor().greenF(), 122.0 / 255.0, 1e-6);
    EXPECT_EQ(plain.backgroundColor().blueF(), 1.0f);
    EXPECT_EQ(plain.backgroundColor().alphaF(), 1.0f);
    auto colored = QVAnnotation::annotationWithText(QStringLiteral("HD"), Qt::black, Qt::red);
    EXPECT_EQ(colored->text(), QStringLiteral("HD"));
    EXPECT_EQ(colored->textColor(), QColor(Qt::black));
    EXPECT_EQ(colored->backgroundColor(), QColor(Qt::red));
    // Leaving out the colours gives the same background as a default-made annotation.
    EXPECT_EQ(QVAnnotation::annotationWithText(QStringLiteral("x"))->backgroundColor(),
              QVAnnotation::defaultBackgroundColor());
}

} // namespace
