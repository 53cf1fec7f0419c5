// The downloads views' rules and geometry as tables.

#include "torrents/views/QVDownloadsViewsGeometry.h"
#include "torrents/views/QVDownloadsViewsRules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;
namespace Rules = QVDownloadsViewsRules;
namespace Geometry = QVDownloadsViewsGeometry;

namespace {

TEST(DownloadsViewsRules, OfferTitleJoinsNameAndDate) {
    const struct {
        QString name;
        std::optional<QString> date;
        QString title;
    } cases[] = {
        {u"S01E02"_s, u"Tue Jan 5"_s, u"S01E02 \u00b7 Tue Jan 5"_s},
        {u"S01E02"_s, std::nullopt, u"S01E02"_s},
        {QString(), u"Tue Jan 5"_s, u"Tue Jan 5"_s},
        {QString(), std::nullopt, QString()},
        {QString(), u""_s, QString()},
    };
    for (const auto& row : cases)
        EXPECT_EQ(Rules::offerTitle(row.name, row.date), row.title) << row.name.toStdString();
}

TEST(DownloadsViewsRules, QualityItemsInOrderAndThePreferredOne) {
    const auto items = Rules::qualityItems({3, 1, 7, 0, -1});
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0].title, u"480p"_s);
    EXPECT_EQ(items[0].code, 1);
    EXPECT_EQ(items[1].title, u"1080p"_s);
    const struct {
        QVariant preferred;
        int index;
    } cases[] = {{2, 0}, {3, 1}, {1, 0}, {QVariant(), 0}, {u"3"_s, 1}, {u"x"_s, 0}};
    for (const auto& row : cases)
        EXPECT_EQ(Rules::preferredQualityIndex(items, row.preferred), row.index) << row.preferred.toString().toStdString();
    EXPECT_EQ(Rules::preferredQualityIndex({}, 2), 0);
}

TEST(DownloadsViewsRules, LookOfEachRecordState) {
    const struct {
        const char* what;
        Rules::RecordState state;
        bool finished;
        double playAlpha;
        bool playEnabled;
        bool revealEnabled;
        bool indeterminate;
        bool plays;
    } cases[] = {
        {"running", {false, false, false, 0.25f}, false, 0, false, false, false, false},
        {"running, size unknown", {false, false, false, -1}, false, 0, false, false, true, false},
        {"finished", {true, false, true, 1}, true, 0.6, true, true, false, true},
        {"finished, file deleted", {true, false, false, 1}, true, 0.6, true, true, false, false},
        // A failure is complete too, but there is nothing to play.
        {"failed", {true, true, false, -1}, true, 0, false, false, false, false},
        {"failed with a file", {true, true, true, 1}, true, 0, false, true, false, false},
    };
    for (const auto& row : cases) {
        const auto look = Rules::activeLook(row.state);
        EXPECT_EQ(look.finished, row.finished) << row.what;
        EXPECT_EQ(look.playAlpha, row.playAlpha) << row.what;
        EXPECT_EQ(look.playEnabled, row.playEnabled) << row.what;
        EXPECT_EQ(look.revealEnabled, row.revealEnabled) << row.what;
        EXPECT_EQ(look.indeterminate, row.indeterminate) << row.what;
        EXPECT_EQ(look.barAlpha, row.finished ? 0 : 1) << row.what;
        EXPECT_EQ(look.stopAlpha, row.finished ? 0 : 1) << row.what;
        EXPECT_EQ(Rules::canPlay(look, row.state), row.plays) << row.what;
    }
}

TEST(DownloadsViewsRules, BarProgressIsClamped) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float progress;
        std::optional<double> bar;
    } cases[] = {{0.5f, 0.5}, {0, 0.0}, {1, 1.0}, {1.5f, 1.0}, {inf, 1.0}, {nan, 0.0}, {-1, std::nullopt},
                 {-0.001f, std::nullopt}, {-inf, std::nullopt}};
    for (const auto& row : cases)
        EXPECT_EQ(Rules::barProgress(row.progress), row.bar) << row.progress;
}

TEST(DownloadsViewsRules, HoverTexts) {
    const auto running = Rules::activeLook({false, false, false, 0.5f});
    const auto finished = Rules::activeLook({true, false, true, 1});
    const auto failed = Rules::activeLook({true, true, false, -1});
    using T = Rules::HoverTarget;
    const struct {
        T target;
        Rules::ActiveLook look;
        bool failed;
        QString text;
    } cases[] = {
        {T::Stop, running, false, u"Cancel"_s},
        {T::Stop, finished, false, u"Play"_s},
        {T::Stop, failed, true, u"Not Found"_s},
        {T::Reveal, finished, false, u"Show in Folder"_s},
        {T::Reveal, running, false, u"Not Found"_s},
        {T::Reveal, failed, true, u"Not Found"_s},
        {T::Elsewhere, finished, false, u"Not Found"_s},
    };
    for (const auto& row : cases)
        EXPECT_EQ(Rules::hoverText(row.target, row.look, row.failed, u"Not Found"_s), row.text);
}

TEST(DownloadsViewsRules, CloudTooltipsAndMarks) {
    EXPECT_EQ(Rules::cloudTooltip(false, 1), u"1 download available"_s);
    EXPECT_EQ(Rules::cloudTooltip(false, 2), u"2 downloads available"_s);
    EXPECT_EQ(Rules::cloudTooltip(true, 2), u"Searching..."_s);
    EXPECT_EQ(Rules::cloudTooltip(false, 0), u"No downloads available"_s);
    EXPECT_EQ(Rules::cloudTooltip(false, -3), u"No downloads available"_s);
    using M = Rules::CloudMark;
    EXPECT_EQ(Rules::cloudMark(false, 0, true), M::Error);
    EXPECT_EQ(Rules::cloudMark(false, 0, false), M::Refresh);
    EXPECT_EQ(Rules::cloudMark(false, 3, true), M::None);
    EXPECT_EQ(Rules::cloudMark(true, 0, true), M::None);
    EXPECT_FALSE(Rules::cloudShowsDownloads(true, 3));
    EXPECT_TRUE(Rules::cloudShowsDownloads(false, 3));
    EXPECT_FALSE(Rules::cloudShowsDownloads(false, 0));
}

TEST(DownloadsViewsGeometry, EdgeAnchoredPlaces) {
    // Rows count up from their bottom edge.
    EXPECT_EQ(Geometry::fromBottom(52, 20, 16), 16);
    EXPECT_EQ(Geometry::fromBottom(52, 0), 52);
    const QSizeF row(320, 52);
    EXPECT_EQ(Geometry::stopButtonRect(row, false).bottom(), 52 - 20);
    EXPECT_EQ(Geometry::revealButtonRect(row, true).bottom(), 52 - 34);
    EXPECT_EQ(Geometry::textLineRect(row, false).bottom(), 52 - 8);
    // Finished, the text line is centred on the reveal button.
    EXPECT_EQ(Geometry::textLineRect(row, true).center().y(), Geometry::revealButtonRect(row, true).center().y());
    EXPECT_EQ(Geometry::activeSeparatorY(row), 52 - 5 - 0.5);
    EXPECT_EQ(Geometry::offerLineY(QSizeF(320, 80)), 79.5);
    // The buttons count down from the top and sit on the bottom edge.
    EXPECT_EQ(Geometry::toolbarBarRect(QSizeF(40, 25)), QRectF(3, 13, 34, 8));
    EXPECT_EQ(Geometry::cloudTrackRect(QSizeF(30, 30)), QRectF(4, 22, 22, 4));
    EXPECT_EQ(Geometry::cloudErrorRect(QSizeF(30, 30)), QRectF(10.5, 20.5, 9, 9));
    EXPECT_EQ(Geometry::cloudRefreshRect(QSizeF(30, 30), QSizeF(18, 18)), QRectF(10.5, 20.5, 9, 9));
    EXPECT_EQ(Geometry::cloudGradientStartX(), -12);
    EXPECT_EQ(Geometry::cloudGradientEndX(QSizeF(30, 30)), 34);
    EXPECT_EQ(Geometry::toolbarImageRect(QSizeF(40, 25), QSizeF(8, 9), QSizeF(0, -3)), QRectF(16, 5, 8, 9));
    // Too big an image is scaled down to fit.
    EXPECT_EQ(Geometry::toolbarImageRect(QSizeF(40, 25), QSizeF(50, 50), QSizeF()).size(), QSizeF(25, 25));
}

TEST(DownloadsViewsGeometry, ListSizes) {
    EXPECT_EQ(Geometry::offersListHeight(7), 400);
    EXPECT_EQ(Geometry::offersListHeight(1), 80);
    EXPECT_EQ(Geometry::offersListHeight(0), 0);
    EXPECT_EQ(Geometry::activeListSize(7, 38), QSize(320, 5 * 52 + 38));
    EXPECT_EQ(Geometry::activeListSize(0, 38), QSize(320, 38));
    EXPECT_EQ(Geometry::activeListSize(2, 38, 52, 2), QSize(320, 2 * 54 + 38));
}

} // namespace
