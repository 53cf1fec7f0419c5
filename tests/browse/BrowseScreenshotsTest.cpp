// Pictures of the group page's states and of the title-info rows, written to
// $QV_SCREENSHOTS_DIR (the documentation's folder when run by bench/browse-screenshots.sh),
// else to a temporary folder; each picture must show more than a blank.

#include "browse/QVGroupViewController.h"
#include "accounts/QVTitleInfoTableCellView.h"
#include "libraries/QVGroup.h"
#include "tests/browse/BrowseTestSupport.h"
#include "tests/support/TestHelpers.h"
#include "tests/support/WidgetsTestSupport.h"

#include <QDir>
#include <QSet>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Holds the output folder for one test, and save() puts each picture there. Its checks are
// EXPECTs, so one bad picture fails the test without stopping the later ones.
class BrowseScreenshots : public qvtest::WidgetsTest {
protected:
    void save(QWidget* widget, const QString& name) {
        // Gives pending layout and painting 50 ms to finish before the grab.
        qvtest::spinEventLoop(std::chrono::milliseconds(50));
        const QImage image = widget->grab().toImage();
        QSet<QRgb> colours;
        // Reads every second pixel of every second row, about a quarter of the image. A null grab
        // yields no colours and so fails the check below.
        for (int y = 0; y < image.height(); y += 2)
            for (int x = 0; x < image.width(); x += 2)
                colours.insert(image.pixel(x, y));
        // At least three colours are needed: a flat background gives one, and a single flat shape
        // on it makes two.
        EXPECT_GT(colours.size(), 2) << name.toStdString();
        EXPECT_TRUE(image.save(QDir(folder).filePath(name + u".png"_s))) << name.toStdString();
    }
    // Must stay declared before folder, whose initialiser may read its path. The directory is
    // removed with the fixture.
    QTemporaryDir scratch;
    QString folder = qEnvironmentVariableIsSet("QV_SCREENSHOTS_DIR") ? qEnvironmentVariable("QV_SCREENSHOTS_DIR")
                                                                      : scratch.path();
};

} // namespace

TEST_F(BrowseScreenshots, GroupPageStatesAndTitleRows) {
    const auto movies = QVSection::sectionWithId(u"movies"_s, u"Movies"_s);
    const auto series = QVSection::sectionWithId(u"series"_s, u"TV Shows"_s);
    QVGroupViewController page;
    page.resize(800, 500);
    page.show();
    page.setGroup(QVGroup::groupWithId(u"root"_s, u"Films"_s, QVGroup::SectionList{movies, series}, std::nullopt));
    page.setSection(movies);
    // No list stands for items not known yet, unlike the empty list set further down, which is an
    // answer with nothing in it.
    page.setItems(std::nullopt, false, false);
    page.setLoading(true);
    page.setLoadingInformativeText(u"Parsed 120/480 files..."_s);
    // The spinner shows only for a load that lasts.
    qvtest::spinEventLoop(std::chrono::milliseconds(400));
    save(&page, u"browse-loading"_s);

    page.setLoading(false);
    page.setSection(series);
    page.setItems(QVItem::ItemList(), false, false);
    save(&page, u"browse-empty-section"_s);

    QWidget rows;
    auto* layout = new QVBoxLayout(&rows);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    const QDate yesterday = QDate::currentDate().addDays(-1);
    for (const QString& name : {u"Night Ferry"_s, u"A Very Long Series Title That Runs On Past Its Place"_s}) {
        auto* row = new QVTitleInfoTableCellView(&rows);
        row->setFixedHeight(QVTitleInfoCell::RowHeight);
        // The two records differ only in title. Episode 1 is dated yesterday, counted from the
        // current date, and episode 2 at the end of 2099, so each row has one past and one future
        // episode.
        const QVariantMap record{
            {u"imdb_id"_s, u"tt0700001"_s},
            {u"id"_s, 701},
            {u"title"_s, name},
            {u"kind"_s, u"series"_s},
            {u"subscriptions"_s, 12},
            {u"seasons"_s, QVariantList{QVariantMap{
                               {u"number"_s, 1},
                               {u"episodes"_s, QVariantList{QVariantMap{{u"number"_s, 1}, {u"released"_s, yesterday.toString(u"yyyyMMdd"_s)}},
                                                            QVariantMap{{u"number"_s, 2}, {u"released"_s, u"20991231"_s}}}}}}}};
        row->setTitleInfo(QVTitleInfo::titleInfoWithDictionary(record));
        layout->addWidget(row);
    }
    // Two names, one row height each: without margins or spacing the rows fill the widget exactly.
    rows.resize(520, 2 * QVTitleInfoCell::RowHeight);
    rows.show();
    save(&rows, u"browse-title-info-rows"_s);
}
