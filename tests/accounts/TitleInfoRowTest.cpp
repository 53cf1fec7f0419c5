// The subscription list's full row: its frames as a table, the next-episode line with the
// behind count from the real product database, and posters from a local server through
// the image store (a reused row never shows the earlier title's poster).

#include "accounts/QVAccountsServices.h"
#include "accounts/QVSubscribeButton.h"
#include "accounts/QVTitleInfoTableCellView.h"
#include "catalogue/QVDatabase.h"
#include "core/kd/KDImageStore.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/TestHelpers.h"
#include "tests/support/WidgetsTestSupport.h"

#include <QBuffer>
#include <QLabel>

#include <gtest/gtest.h>

using namespace qvtest;
using namespace Qt::StringLiterals;

namespace {

QVariantMap series(const QString& imdbID, const QVariantList& episodes, const QUrl& poster = {}) {
    QVariantMap record{{u"imdb_id"_s, imdbID},
                       {u"id"_s, 1},
                       {u"title"_s, u"<b>Series</b> "_s + imdbID},
                       {u"kind"_s, u"series"_s},
                       {u"seasons"_s, QVariantList{QVariantMap{{u"number"_s, 1}, {u"episodes"_s, episodes}}}}};
    if (!poster.isEmpty())
        record.insert(u"images"_s, QVariantMap{{u"poster"_s, poster.toString()}});
    return record;
}

QVariantMap episode(qint64 number, const QString& released = {}) {
    QVariantMap map{{u"number"_s, number}};
    if (!released.isEmpty())
        map.insert(u"released"_s, released);
    return map;
}

// Two aired episodes and a third due in 2099.
const QVariantList ThreeEpisodes{episode(1, u"20200101"_s), episode(2, u"20200108"_s), episode(3, u"20991231"_s)};

class TitleInfoRowTest : public WidgetsTest {
protected:
    std::shared_ptr<QVDatabase> database;
    std::shared_ptr<KDImageStore> images = KDImageStore::create({});
    ScriptedHttpServer posters;
    QByteArray posterBytes;
    QByteArray bluePosterBytes;

    static QByteArray png(const QColor& colour) {
        QImage poster(20, 30, QImage::Format_RGB32);
        poster.fill(colour);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        poster.save(&buffer, "PNG");
        return bytes;
    }

    void SetUp() override {
        QVDatabase::Options options;
        options.path = testRoot() + u"/title-row-%1.db"_s.arg(QDateTime::currentMSecsSinceEpoch());
        database = std::make_shared<QVDatabase>(options);
        posterBytes = png(QColor(200, 40, 40));
        bluePosterBytes = png(QColor(40, 40, 200));
        posters.setResponder([this](const ScriptedHttpServer::Request& request) {
            auto response = ScriptedHttpServer::Response::withBody(
                request.target.contains("blue") ? bluePosterBytes : posterBytes, "image/png");
            if (request.target.contains("slow"))
                response.delay = std::chrono::milliseconds(400);
            return std::optional(response);
        });
        QVAccountsServices services;
        services.images = [this] { return images; };
        services.database = [this] { return database; };
        QVAccountsServices::setCurrent(services);
    }
    void TearDown() override {
        database->drain();
        QVAccountsServices::setCurrent({});
        WidgetsTest::TearDown();
    }
    QVTitleInfoTableCellView* shownRow() {
        auto* row = new QVTitleInfoTableCellView;
        row->resize(480, QVTitleInfoCell::RowHeight);
        row->show();
        return row;
    }
};

} // namespace

TEST(TitleInfoRowFramesTest, PlacesThePartsForEachWidth) {
    struct Case {
        int width;
        QRect poster, button;
        int textLeft, textWidth;
    };
    const QSize button(170, 26);
    const Case cases[] = {
        {480, {12, 3, 50, 75}, {298, 28, 170, 26}, 72, 216},
        {300, {12, 3, 50, 75}, {118, 28, 170, 26}, 72, 36},
        // Too narrow: the button keeps clear of the poster, the texts get no width.
        {150, {12, 3, 50, 75}, {74, 28, 170, 26}, 72, 0},
    };
    for (const Case& c : cases) {
        const auto frames = titleInfoRowFrames({c.width, 82}, button, 16);
        EXPECT_EQ(frames.poster, c.poster) << c.width;
        EXPECT_EQ(frames.button, c.button) << c.width;
        EXPECT_EQ(frames.title.left(), c.textLeft) << c.width;
        EXPECT_EQ(frames.title.width(), c.textWidth) << c.width;
        EXPECT_EQ(frames.nextEpisode.left(), c.textLeft) << c.width;
        EXPECT_LT(frames.title.bottom(), frames.nextEpisode.top()) << c.width;
        EXPECT_EQ(frames.separator, QLine(12, 81, c.width - 12, 81)) << c.width;
    }
}

TEST(TitleInfoRowFramesTest, NextEpisodeLines) {
    const QDateTime now(QDate(2026, 1, 1), QTime(12, 0));
    const auto dated = QVTitleInfo::titleInfoWithDictionary(series(u"tt1"_s, ThreeEpisodes))->nextEpisode(now);
    const auto undated =
        QVTitleInfo::titleInfoWithDictionary(series(u"tt2"_s, {episode(1, u"20200101"_s), episode(2)}))->nextEpisode(now);
    ASSERT_TRUE(dated && undated);
    const QString date = QVTitleInfo::stringFromEpisodeDate(dated->released(), now).value_or(QString());
    ASSERT_FALSE(date.isEmpty());
    const std::tuple<QVTitleInfo::Episode, qint64, QString> cases[] = {
        {nullptr, 0, QString()},
        {nullptr, 4, QString()},
        {dated, 0, u"Next: "_s + date},
        {dated, -1, u"Next: "_s + date},
        {dated, 2, u"Next: "_s + date + u" · 2 behind"_s},
        {undated, 0, u"Next: "_s + undated->name()},
        {undated, 1, u"Next: "_s + undated->name() + u" · 1 behind"_s},
    };
    for (const auto& [next, behind, line] : cases)
        EXPECT_EQ(titleInfoNextEpisodeLine(next, behind, now), line) << behind << line.toStdString();
}

TEST_F(TitleInfoRowTest, FillsTitleLineBehindCountAndPoster) {
    // Episode 1 played: episode 2 aired since, so one behind.
    database->markItemAsPlayedWithImdbID(u"tt0000001"_s, 1, 1);
    auto* row = shownRow();
    row->setTitleInfo(QVTitleInfo::titleInfoWithDictionary(series(u"tt0000001"_s, ThreeEpisodes, posters.url(u"/p1.png"_s))));
    EXPECT_EQ(row->titleLabel()->text(), u"<b>Series</b> tt0000001"_s);
    // A title longer than its place is elided, whole in the tool tip.
    const QString longTitle = QString(u'x').repeated(100 * 1024);
    auto longRecord = series(u"tt0000009"_s, {});
    longRecord.insert(u"title"_s, longTitle);
    auto* other = shownRow();
    other->setTitleInfo(QVTitleInfo::titleInfoWithDictionary(longRecord));
    EXPECT_LT(other->titleLabel()->text().size(), 200);
    EXPECT_TRUE(other->titleLabel()->text().endsWith(QChar(0x2026)));
    EXPECT_EQ(other->titleLabel()->toolTip(), longTitle);
    EXPECT_EQ(row->titleLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(row->subscribeButton()->titleInfo(), row->titleInfo());
    ASSERT_TRUE(waitUntil([&] { return row->nextEpisodeLabel()->text().endsWith(u" · 1 behind"_s); }))
        << row->nextEpisodeLabel()->text().toStdString();
    EXPECT_TRUE(row->nextEpisodeLabel()->text().startsWith(u"Next: "_s));
    ASSERT_TRUE(waitUntil([&] { return row->hasPoster(); }));
    // Filled to the poster frame, at the screen's pixel ratio.
    EXPECT_EQ(row->posterView()->pixmap().size(), QVPlainTitleInfoCell::PosterSize * row->devicePixelRatioF());

    // A series that has ended: no second line, no count; no poster either.
    row->setTitleInfo(QVTitleInfo::titleInfoWithDictionary(series(u"tt0000002"_s, {episode(1, u"20200101"_s)})));
    database->drain();
    spinEventLoop(std::chrono::milliseconds(50));
    EXPECT_EQ(row->nextEpisodeLabel()->text(), QString());
    EXPECT_FALSE(row->hasPoster());
    EXPECT_TRUE(row->posterView()->pixmap().isNull());
}

// A next-episode line wider than its place ends in "…" as the title does (it was cut
// mid-word), whole in its tool tip; one that fits is shown whole. The behind count that
// arrives later is elided the same way.
TEST_F(TitleInfoRowTest, ALongNextEpisodeLineIsElidedWithItsWholeTextInTheToolTip) {
    database->markItemAsPlayedWithImdbID(u"tt0000004"_s, 1, 1);
    auto* row = shownRow();
    row->resize(340, QVTitleInfoCell::RowHeight); // the list's width: 76 px for the texts
    const auto record = QVTitleInfo::titleInfoWithDictionary(series(u"tt0000004"_s, ThreeEpisodes));
    row->setTitleInfo(record);
    const QString whole = titleInfoNextEpisodeLine(record->nextEpisode(), 1);
    ASSERT_TRUE(waitUntil([&] { return row->nextEpisodeLabel()->toolTip() == whole; }))
        << row->nextEpisodeLabel()->toolTip().toStdString();
    QLabel* label = row->nextEpisodeLabel();
    EXPECT_TRUE(label->text().endsWith(QChar(0x2026))) << label->text().toStdString();
    EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width());
    // Wider, the row shows it whole again.
    row->resize(900, QVTitleInfoCell::RowHeight);
    EXPECT_EQ(label->text(), whole);
}

TEST_F(TitleInfoRowTest, AReusedRowNeverShowsTheEarlierTitle) {
    database->markItemAsPlayedWithImdbID(u"tt0000001"_s, 1, 1);
    auto* row = shownRow();
    row->setTitleInfo(QVTitleInfo::titleInfoWithDictionary(series(u"tt0000001"_s, ThreeEpisodes, posters.url(u"/slow/1.png"_s))));
    // Reused at once for a title not behind, whose (blue) poster comes first.
    const auto second = QVTitleInfo::titleInfoWithDictionary(series(u"tt0000002"_s, ThreeEpisodes, posters.url(u"/blue/2.png"_s)));
    row->setTitleInfo(second);
    ASSERT_TRUE(waitUntil([&] { return row->hasPoster(); }));
    database->drain();
    // Past the slow poster's delay: had it been shown, the poster would be red.
    spinEventLoop(std::chrono::milliseconds(600));
    const QImage shown = row->posterView()->pixmap().toImage();
    EXPECT_EQ(shown.pixelColor(shown.rect().center()), QColor(40, 40, 200));
    EXPECT_FALSE(row->nextEpisodeLabel()->text().contains(u"behind"_s)) << row->nextEpisodeLabel()->text().toStdString();
    EXPECT_EQ(row->titleInfo(), second);
}

// Run by the scale-2 entry (QT_SCALE_FACTOR=2): the 50×75 poster is asked at 100×150.
TEST_F(TitleInfoRowTest, AtScaleTwoThePosterIsAskedAtDoubleSize) {
    auto* row = shownRow();
    if (row->devicePixelRatioF() != 2.0)
        GTEST_SKIP() << "runs with QT_SCALE_FACTOR=2";
    const QUrl url = posters.url(u"/p2.png"_s);
    row->setTitleInfo(QVTitleInfo::titleInfoWithDictionary(series(u"tt0000003"_s, ThreeEpisodes, url)));
    ASSERT_TRUE(waitUntil([&] { return row->hasPoster(); }));
    EXPECT_EQ(row->posterView()->pixmap().size(), QSize(100, 150));
    EXPECT_FALSE(images->cachedImageWithURL(url, QSizeF(100, 150), KDImageResizingTypeFill).isNull());
}

TEST_F(TitleInfoRowTest, TheListsRowsAreFullRows) {
    QWidget parent;
    EXPECT_TRUE(dynamic_cast<QVTitleInfoTableCellView*>(QVTitleInfoCell::make(&parent)));
}
