// The item cell on the real product database in the test's folder.

#include "browse/QVCellText.h"
#include "browse/QVItemView.h"
#include "catalogue/QVDatabase.h"
#include "core/kd/KDImageStore.h"
#include "tests/browse/BrowseTestSupport.h"
#include "tests/support/TestHelpers.h"
#include "tests/support/WidgetsTestSupport.h"

#include <QApplication>
#include <QDir>
#include <QFontMetricsF>

#include <gtest/gtest.h>

#include <mutex>

using namespace qvtest;

namespace {

class ItemViewTest : public WidgetsTest {
protected:
    std::shared_ptr<QVDatabase> database;
    std::shared_ptr<std::atomic<int>> statements = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<KDImageStore> store = KDImageStore::create({});

    void SetUp() override {
        QVDatabase::Options options;
        options.path = testRoot() + QStringLiteral("/item-view-%1.db").arg(QDateTime::currentMSecsSinceEpoch());
        auto counter = statements;
        options.statementTrace = [counter](const QString& sql) {
            if (sql.startsWith(QStringLiteral("SELECT")))
                ++*counter;
        };
        database = std::make_shared<QVDatabase>(options);
        QVItemView::setDatabase(database);
        QVImageGenerator::setImageStore(store);
    }
    void TearDown() override {
        database->drain();
        QVItemView::setDatabase(nullptr);
        QVImageGenerator::setImageStore(nullptr);
        WidgetsTest::TearDown();
    }
    int settledStatements() {
        database->drain();
        spinEventLoop(std::chrono::milliseconds(20));
        return *statements;
    }
};

} // namespace

TEST_F(ItemViewTest, BadgeTexts) {
    const std::pair<double, std::optional<QString>> positions[] = {
        {0, std::nullopt}, {-3, std::nullopt}, {3900, QStringLiteral("@ 1h 5m")}, {3905, QStringLiteral("@ 1h 5m")}};
    for (const auto& [seconds, text] : positions)
        EXPECT_EQ(QVItemView::positionBadgeText(seconds), text) << seconds;
    const std::pair<qint64, std::optional<QString>> counts[] = {
        {-1, std::nullopt}, {0, QStringLiteral("new")}, {3, QStringLiteral("3 new")}};
    for (const auto& [count, text] : counts)
        EXPECT_EQ(QVItemView::countBadgeText(count), text) << count;
}

TEST_F(ItemViewTest, TitlesAnnotationsAndTheSameItemAgain) {
    QVItemView cell;
    cell.resize(180, 320);
    auto item = std::make_shared<CountingItem>(QStringLiteral("<b>Film</b>"));
    item->list = QStringLiteral("List title");
    item->sub = QStringLiteral("2019");
    item->badges = {QVAnnotation::annotationWithText(QStringLiteral("HD")),
                    QVAnnotation::annotationWithText(QStringLiteral("5.1"))};
    cell.setItem(item);
    EXPECT_EQ(cell.titleText(), QStringLiteral("List title"));
    EXPECT_EQ(cell.subtitleText(), QStringLiteral("2019"));
    EXPECT_EQ(cell.annotations().size(), 2);
    const int asked = settledStatements();
    EXPECT_GT(asked, 0);
    EXPECT_EQ(item->imageAsks, 1);
    cell.setItem(item);
    EXPECT_EQ(settledStatements(), asked);
    EXPECT_EQ(item->imageAsks, 1);

    QVItemView plain;
    plain.resize(180, 320);
    plain.setDisableListTitles(true);
    plain.setItem(item);
    EXPECT_EQ(plain.titleText(), QStringLiteral("<b>Film</b>"));

    auto bare = std::make_shared<CountingItem>(QStringLiteral("Bare"));
    cell.setItem(bare);
    EXPECT_TRUE(cell.annotations().isEmpty());
    EXPECT_EQ(cell.imageBackgroundColor(), QColor::fromRgbF(0.7, 0.7, 0.7));

    // A zero-size cell asks for no picture.
    QVItemView empty;
    empty.resize(0, 0);
    auto unseen = std::make_shared<CountingItem>(QStringLiteral("Unseen"));
    empty.setItem(unseen);
    EXPECT_EQ(unseen->imageAsks, 0);
}

TEST_F(ItemViewTest, ASavedPositionShowsLiveAndALateImageIsDropped) {
    QVItemView cell;
    cell.resize(180, 320);
    auto item = std::make_shared<CountingItem>(QStringLiteral("Film"));
    cell.setItem(item);
    settledStatements();
    EXPECT_FALSE(cell.positionText());
    database->savePositionWithItem(item, 3905, 7200);
    ASSERT_TRUE(waitUntil([&] { return cell.positionText().has_value(); }));
    EXPECT_EQ(*cell.positionText(), QStringLiteral("@ 1h 5m"));
    EXPECT_FALSE(cell.countText()); // a plain item that is not new

    // The picture of an earlier item, arriving after reuse, is not shown.
    QImage red(8, 12, QImage::Format_ARGB32_Premultiplied);
    red.fill(Qt::red);
    const QUrl url(QStringLiteral("http://127.0.0.1:9/poster.png"));
    item->url = url;
    auto other = std::make_shared<CountingItem>(QStringLiteral("Other"));
    QVItemView reused;
    reused.resize(180, 320);
    reused.setItem(item);
    reused.setItem(other);
    store->cacheImage(red, {}, std::nullopt, url);
    spinEventLoop(std::chrono::milliseconds(50));
    EXPECT_TRUE(reused.image().isNull());
    // From the store's memory the picture comes at once.
    QVItemView shown;
    shown.resize(180, 320);
    shown.setItem(item);
    ASSERT_TRUE(waitUntil([&] { return !shown.image().isNull(); }));
}

// A cell laid out while hidden gets its resize event when shown: that must not ask for the
// same picture again. A new size does.
TEST_F(ItemViewTest, APictureIsAskedOncePerItemAndSize) {
    QWidget window;
    window.resize(400, 400);
    auto* cell = new QVItemView(&window);
    cell->hide();
    cell->setGeometry(0, 0, 180, 320);
    auto item = std::make_shared<CountingItem>(QStringLiteral("Film"));
    cell->setItem(item);
    EXPECT_EQ(item->imageAsks, 1);
    cell->show();
    window.show();
    spinEventLoop(std::chrono::milliseconds(20));
    EXPECT_EQ(item->imageAsks, 1);
    cell->resize(200, 360);
    EXPECT_EQ(item->imageAsks, 2);
    cell->resize(200, 360);
    EXPECT_EQ(item->imageAsks, 2);
    // The same item set again after another one asks again.
    cell->setItem(std::make_shared<CountingItem>(QStringLiteral("Other")));
    cell->setItem(item);
    EXPECT_EQ(item->imageAsks, 3);
}

// Titles come from file names: runs without a space break where they must, so that every
// line fits the cell, the first line is the name's start, the lines follow the text in
// order, and the last visible line is elided when the text goes on.
TEST(QVCellTextTest, LinesFitAndReadFromTheStart) {
    QFont font = QApplication::font();
    font.setPointSizeF(13);
    const QFontMetricsF metrics(font);
    const QString longName = QStringLiteral("Long.Dotted.Release.Name.").repeated(10).left(228);
    const struct {
        const char* what;
        QString text;
        bool elided;
    } rows[] = {
        {"dotted name", QStringLiteral("Another.Show.S01E01.720p.mkv"), false},
        {"228 characters without a space", longName, true},
        {"100 KB title", QString(100 * 1024, QLatin1Char('w')), true},
        {"mixed scripts", QStringLiteral(u"東京物語.Tokyo.Story.1953.مرحبا.עברית.Ελληνικά.Кино.").repeated(3), true},
        {"words", QStringLiteral("A Film With Plain Words"), false},
    };
    const qreal width = 160;
    for (const auto& row : rows) {
        const QVCellText text = QVCellText::layout(row.text, font, width, 40);
        ASSERT_FALSE(text.lines.isEmpty()) << row.what;
        EXPECT_LE(text.height(), 40) << row.what;
        for (const QString& line : text.lines)
            EXPECT_LE(metrics.horizontalAdvance(line), width + 0.5) << row.what << ": " << line.toStdString();
        EXPECT_FALSE(text.lines.first().isEmpty()) << row.what;
        EXPECT_TRUE(row.text.startsWith(text.lines.first())) << row.what << ": " << text.lines.first().toStdString();
        QString read;
        for (qsizetype i = 0; i + 1 < text.lines.size(); ++i)
            read += text.lines.at(i) + (row.text.contains(QLatin1Char(' ')) ? QStringLiteral(" ") : QString());
        EXPECT_TRUE(row.text.startsWith(read)) << row.what;
        EXPECT_EQ(text.lines.last().endsWith(QChar(0x2026)), row.elided) << row.what << ": "
                                                                        << text.lines.last().toStdString();
    }
}
