/*
 * Exercises the add-site sheet, the status light cell and the torrent pane of the settings window
 * against scripted services, so no test depends on a real site. ScriptedSites keeps suggestion and
 * test requests in the order they were made, together with their completions, and a test answers
 * request n by its index, out of order where that matters. An answer is followed by processEvents
 * before its effect is checked. The sheet reports its end through a code, and its results also
 * show up as reports, errors, table rows and stored defaults.
 */
#include "browse/QVNewTorrentSiteWindowController.h"
#include "browse/QVSettingsWindowController.h"
#include "browse/QVTorrentSiteServices.h"
#include "browse/QVTorrentSiteStatusCellView.h"
#include "core/QVNetworkManager.h"
#include "tests/browse/PreferencesTestSupport.h"
#include "tests/support/TestHelpers.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace preferencestest;

namespace {

// The description matters to the cell test, which expects this exact text as the tool tip of a
// failing light.
platform::Error siteError() {
    return platform::Error::withDescription(u"TKErrorDomain"_s, 2, u"No search results"_s);
}

// Opens the sheet on a visible parent before each test. A code of 1 means a site was accepted, 0
// that the sheet was cancelled.
class NewSiteSheetTest : public ::testing::Test {
protected:
    void SetUp() override {
        parent.resize(640, 300);
        parent.show();
        sheet = new QVNewTorrentSiteWindowController(sites.services(), &parent);
        sheet->beginSheetForWindow(&parent, [this](int code) { codes << code; });
    }
    void type(const QString& text) { sheet->textField()->setText(text); }
    // The index counts requests from 0. A completion stays callable after use, which lets a test
    // answer request 0 again later as a stale reply.
    void answerSuggestions(int index, const QStringList& sites_) {
        sites.suggestionAnswers.at(index)(sites_);
        QCoreApplication::processEvents();
    }
    bool popupShown() const { return sheet->completer()->popup()->isVisible(); }

    // Declared before parent and so destroyed after it: the scripted services outlive the window
    // the sheet was opened on.
    ScriptedSites sites;
    QWidget parent;
    QPointer<QVNewTorrentSiteWindowController> sheet;
    // Gets one entry for each call of the end callback, so an empty list means the sheet has not
    // ended, and comparing with a one-element list also proves it ended just once.
    QList<int> codes;
};

TEST_F(NewSiteSheetTest, SuggestionsFollowTypingAndPopUpOnlyWhenCompleting) {
    EXPECT_EQ(sheet->width(), parent.width());
    type(u"tor"_s);
    answerSuggestions(0, {u"https://tor.example/"_s, u"torrents.example"_s});
    EXPECT_EQ(sheet->suggestions(), (QStringList{u"tor.example"_s, u"torrents.example"_s}));
    EXPECT_TRUE(popupShown());
    // Hidden by hand, so that the next visibility check can only pass if the new answer shows the
    // popup again.
    sheet->completer()->popup()->hide();
    type(u"torr"_s);
    answerSuggestions(1, {u"torrents.example"_s});
    EXPECT_TRUE(popupShown());
    sheet->completer()->popup()->hide();
    type(u"tor"_s); // deleting asks again without a popup
    answerSuggestions(2, {u"tor.example"_s});
    EXPECT_FALSE(popupShown());
    EXPECT_EQ(sites.suggestionRequests, (QStringList{u"tor"_s, u"torr"_s, u"tor"_s}));
    type(u"tor.example"_s); // one of the suggestions: no request
    EXPECT_EQ(sites.suggestionRequests.size(), 3);
    // A late answer for an earlier text is dropped.
    answerSuggestions(0, {u"old.example"_s});
    EXPECT_EQ(sheet->suggestions(), QStringList{u"tor.example"_s});
}

TEST_F(NewSiteSheetTest, ReturnTestsOnlyAValidSiteAndAFailureStaysOpen) {
    type(u"ab"_s);
    EXPECT_FALSE(sheet->addButton()->isEnabled());
    QTest::keyClick(sheet->textField(), Qt::Key_Return);
    EXPECT_TRUE(sites.tests.isEmpty());
    EXPECT_TRUE(sheet->isVisible()); // Return never ends the sheet by itself

    type(u"bad.example"_s);
    EXPECT_TRUE(sheet->addButton()->isEnabled());
    QTest::keyClick(sheet->textField(), Qt::Key_Return);
    // Asserted rather than expected, because the lines below index into the list.
    ASSERT_EQ(sites.tests.size(), 1);
    // The field and the button stay disabled while the test runs, so neither can start a second
    // one.
    EXPECT_FALSE(sheet->textField()->isEnabled());
    EXPECT_FALSE(sheet->addButton()->isEnabled());
    // A failure is an empty site with an error; a success is the site with no error.
    sites.tests[0].completion(std::nullopt, siteError());
    QCoreApplication::processEvents();
    EXPECT_EQ(sites.errors.size(), 1);
    EXPECT_EQ(sites.errorPlaces.value(0), (std::pair<QWidget*, QString>{sheet, u"bad.example"_s}));
    EXPECT_EQ(sites.reports, (QList<std::pair<QString, bool>>{{u"bad.example"_s, false}}));
    EXPECT_TRUE(codes.isEmpty());
    EXPECT_TRUE(sheet->textField()->isEnabled());

    // Typed as a full URL, yet both site() and the report are expected to give the bare host.
    type(u"https://x.example/"_s);
    sheet->addClicked();
    sites.tests[1].completion(u"x.example"_s, std::nullopt);
    QCoreApplication::processEvents();
    EXPECT_EQ(codes, QList<int>{1});
    EXPECT_EQ(sheet->site(), u"x.example"_s);
    EXPECT_EQ(sites.reports.last(), (std::pair<QString, bool>{u"x.example"_s, true}));
}

// The program's own alert for a failed test: a sheet on the window it is given, naming the
// site and what failed.
TEST_F(NewSiteSheetTest, TheFailureAlertIsOnTheSheetAndNamesTheSiteAndTheFailure) {
    // Uses the default services instead of the scripted ones, since the alert itself is under test
    // here.
    const QVTorrentSiteServices services = QVTorrentSiteServices::defaults();
    services.showError(sheet, u"127.0.0.1:9"_s,
                       platform::Error::withDescription(u"NSURLErrorDomain"_s, -1004, u"Connection refused"_s));
    // The search covers only children of the sheet, so an alert opened on another window would not
    // be found.
    QMessageBox* alert = sheet->findChild<QMessageBox*>();
    ASSERT_NE(alert, nullptr) << "no alert on the sheet";
    EXPECT_TRUE(alert->text().contains(u"127.0.0.1:9"_s)) << alert->text().toStdString();
    EXPECT_TRUE(alert->informativeText().endsWith(u"failed: Connection refused"_s))
        << alert->informativeText().toStdString();
    EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
    alert->close();
}

TEST_F(NewSiteSheetTest, EscapeCancelsAndLongTextsDoNotHang) {
    // 100,002 characters with a single dot near the end; the first label is far over the 63
    // characters DNS allows. Checking it has to finish quickly and reject it.
    type(QString(100000, u'a') + u".b"_s);
    EXPECT_FALSE(sheet->addButton()->isEnabled());
    QTest::keyClick(sheet->textField(), Qt::Key_Escape);
    EXPECT_EQ(codes, QList<int>{0});
}

TEST(TorrentSiteStatusCellTest, LightsFollowTheLatestSiteAndNetworkChanges) {
    ScriptedSites sites;
    QVTorrentSiteStatusCellView cell(sites.services());
    cell.setSite(u"one.example"_s);
    EXPECT_EQ(cell.status(), QVTorrentSiteStatusCellView::Status::Testing);
    cell.setSite(u"two.example"_s); // reused before the first answer
    // The answers arrive in reverse order. The late failure for one.example must neither change
    // the light nor be reported.
    sites.tests[1].completion(u"two.example"_s, std::nullopt);
    sites.tests[0].completion(std::nullopt, siteError());
    QCoreApplication::processEvents();
    EXPECT_EQ(cell.status(), QVTorrentSiteStatusCellView::Status::Working);
    EXPECT_FALSE(cell.imageView()->pixmap().isNull());
    EXPECT_EQ(sites.reports, (QList<std::pair<QString, bool>>{{u"two.example"_s, true}}));

    // A change of the network configuration makes the cell test its current site again, which is
    // the third request.
    sites.center.post(QString(QVNetworkManagerConfigurationKeysChangedNotification));
    ASSERT_EQ(sites.tests.size(), 3);
    EXPECT_EQ(sites.tests[2].site, u"two.example"_s);
    sites.tests[2].completion(std::nullopt, siteError());
    QCoreApplication::processEvents();
    EXPECT_EQ(cell.status(), QVTorrentSiteStatusCellView::Status::Failing);
    EXPECT_EQ(cell.imageView()->toolTip(), u"No search results"_s);
    EXPECT_EQ(sites.reports.last(), (std::pair<QString, bool>{u"two.example"_s, false}));
}

TEST(TorrentSitesPaneTest, AWorkingSiteFromTheSheetIsListedOnce) {
    PreferencesFixture fixture;
    QVSettingsWindowController window(fixture.services());
    window.show();
    window.openTabWithIdentifier(u"torrent"_s, false);
    const auto& c = window.controls();
    EXPECT_EQ(c.sites->rowCount(), 0);
    // The second round adds the same site again and must leave both the table and the stored list
    // with one entry.
    for (int round = 0; round < 2; ++round) {
        c.addSite->click();
        auto* sheet = window.newSiteWindowController();
        ASSERT_TRUE(sheet);
        sheet->textField()->setText(u"x.example"_s);
        QTest::keyClick(sheet->textField(), Qt::Key_Return);
        // The last request is the sheet's own in both rounds: the new row's cell starts a test
        // too, but only after the sheet's first one has succeeded.
        fixture.sites.tests.last().completion(u"x.example"_s, std::nullopt);
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(fixture.defaults.objectForKey(u"torrent-search-sites"_s).toStringList(), QStringList{u"x.example"_s});
    ASSERT_EQ(c.sites->rowCount(), 1);
    EXPECT_EQ(c.sites->item(0, 0)->text(), u"x.example"_s);
    auto* cell = qobject_cast<QVTorrentSiteStatusCellView*>(c.sites->cellWidget(0, 1));
    ASSERT_TRUE(cell);
    ASSERT_EQ(fixture.sites.tests.size(), 3); // sheet, cell, sheet again
    fixture.sites.tests[1].completion(u"x.example"_s, std::nullopt);
    QCoreApplication::processEvents();
    EXPECT_EQ(cell->status(), QVTorrentSiteStatusCellView::Status::Working);

    c.sites->selectRow(0);
    EXPECT_TRUE(c.removeSite->isEnabled());
    // The key acts on the selected row, and removal has to reach the stored list as well as the
    // table.
    QTest::keyClick(c.sites, Qt::Key_Delete);
    EXPECT_EQ(c.sites->rowCount(), 0);
    EXPECT_TRUE(fixture.defaults.objectForKey(u"torrent-search-sites"_s).toStringList().isEmpty());
}

} // namespace
