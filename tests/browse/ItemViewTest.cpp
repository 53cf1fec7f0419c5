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

// A name wider than its cell breaks after one of its dots or at a space, and its extension
// stays whole on one line ("Big.Green.Film.mp" over "4" is what a person read). Each cell
// is just too narrow for the text up to `fitsUpTo` and a character more; a part wider than
// the cell (the last rows) breaks inside that part, still never inside the extension.
TEST(QVCellTextTest, ANameBreaksAtADotOrSpaceAndNeverInsideItsExtension) {
    using namespace Qt::StringLiterals;
    QFont font = QApplication::font();
    font.setPointSizeF(13);
    const QFontMetricsF metrics(font);
    const struct {
        QString text;
        QString fitsUpTo;
        QStringList lines; // empty: only the rule is checked
    } rows[] = {
        {u"Big.Green.Film.mp4"_s, u"Big.Green.Film.mp"_s, {u"Big.Green.Film."_s, u"mp4"_s}},
        {u"Big.Green.Film.mp4"_s, u"Big.Green.Film.m"_s, {u"Big.Green.Film."_s, u"mp4"_s}},
        {u"Big.Green.Film.mp4"_s, u"Big.Green.Fil"_s, {u"Big.Green."_s, u"Film.mp4"_s}},
        {u"The Big Green Film.mkv"_s, u"The Big Green Film.mk"_s, {u"The Big Green Film."_s, u"mkv"_s}},
        {u"The Big Green Film.mkv"_s, u"The Big Green Fil"_s, {u"The Big Green"_s, u"Film.mkv"_s}},
        {u"Harbour.Lights.S01E01.720p.mkv"_s, u"Harbour.Lights.S01E01.720p.m"_s,
         {u"Harbour.Lights.S01E01.720p."_s, u"mkv"_s}},
        {u"A Film With Plain Words"_s, u"A Film With Plain"_s, {u"A Film With Plain"_s, u"Words"_s}},
        {u"Supercalifragilisticexpialidocious.mp4"_s, u"Supercalifragil"_s, {}},
        {u"Supercalifragilisticexpialidociousness.webm"_s, u"Supercalifragilisticexpialidociousness.we"_s, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text.toStdString() + " in a cell for " + row.fitsUpTo.toStdString());
        const qreal width = std::ceil(metrics.horizontalAdvance(row.fitsUpTo)) + 1;
        ASSERT_LT(width, metrics.horizontalAdvance(row.text.left(row.fitsUpTo.size() + 1)));
        const QVCellText text = QVCellText::layout(row.text, font, width, 10 * metrics.lineSpacing());
        if (!row.lines.isEmpty()) {
            EXPECT_EQ(text.lines.join(u'|').toStdString(), row.lines.join(u'|').toStdString());
        }
        // Read in order, the lines are the text; no line but the last ends inside the
        // extension, which is the text after its last dot.
        const qsizetype dot = row.text.lastIndexOf(u'.');
        const qsizetype extension = dot < 0 ? row.text.size() : dot + 1;
        qsizetype at = 0;
        for (qsizetype i = 0; i < text.lines.size(); ++i) {
            while (at < row.text.size() && row.text.at(at) == u' ')
                ++at;
            ASSERT_EQ(row.text.mid(at, text.lines.at(i).size()), text.lines.at(i));
            at += text.lines.at(i).size();
            EXPECT_LE(metrics.horizontalAdvance(text.lines.at(i)), width + 0.5) << text.lines.at(i).toStdString();
            if (i + 1 < text.lines.size()) {
                EXPECT_FALSE(at > extension && at < row.text.size())
                    << "the extension breaks after \"" << text.lines.at(i).toStdString() << "\"";
            }
        }
        EXPECT_EQ(at, row.text.size()) << "the lines do not hold the whole text";
    }
}
