// Pictures of the preferences window, the new-site sheet and the earlier-episodes
// question, drawn offscreen. With QV_SCREENSHOT_DIR set they are written there
// (bench/preferences-screenshots.sh writes docs/screenshots/).

#include "browse/QVNewTorrentSiteWindowController.h"
#include "browse/QVSettingsWindowController.h"
#include "browse/QVStepper.h"
#include "browse/QVTorrentSiteStatusCellView.h"
#include "tests/browse/PreferencesTestSupport.h"
#include "tests/support/TestHelpers.h"
#include "widgets/LNProgressIndicator.h"
#include "widgets/QVDialog.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace preferencestest;
using namespace std::chrono_literals;

namespace {

// Without the variable nothing is written, so the tests still run as plain checks of the window.
void save(const QImage& image, const QString& name) {
    const QString folder = qEnvironmentVariable("QV_SCREENSHOT_DIR");
    if (!folder.isEmpty())
        image.save(QDir(folder).filePath(name));
}

QImage shot(QWidget* widget) {
    return widget->grab().toImage();
}

class PreferencesScreenshots : public ::testing::Test, public PreferencesFixture {
protected:
    void SetUp() override {
        QDir().mkpath(dir.filePath(u"home/Videos"_s));
        // The settings have to be filled before the window is made, because it reads its lists as
        // it opens.
        settings.setValue(QStringList{home() + u"/Videos"_s, u"/srv/media/films"_s}, QString(QVSettingsKey::VideoFolders));
        settings.setValue(QStringList{u"en"_s, u"fr"_s, u"de"_s}, QString(QVSettingsKey::SubtitlesLanguages));
        window = std::make_unique<QVSettingsWindowController>(services());
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    // The switch is made without animation, and the pending events are then handled so that layout
    // is settled before a picture is taken.
    void showPane(const char* identifier) {
        window->openTabWithIdentifier(QString::fromLatin1(identifier), false);
        QCoreApplication::processEvents();
    }
    // Being a member of the derived class, the window is destroyed before the PreferencesFixture
    // base that supplies its services.
    std::unique_ptr<QVSettingsWindowController> window;
};

TEST_F(PreferencesScreenshots, EachPane) {
    for (const auto& pane : QVSettingsWindowController::Panes) {
        showPane(pane.identifier);
        const QImage image = shot(window.get());
        // The distance of the pane's address from the start of Panes is its index, so the loop
        // must go by reference; a copy would have an unrelated address. The toolbar items have to
        // keep the order of Panes.
        EXPECT_EQ(window->windowTitle(), window->toolbarItems().at(&pane - QVSettingsWindowController::Panes)->text());
        // The picture is measured in device pixels and the window in logical ones: at a ratio of
        // 2, a 500-wide window gives a 1000-wide image.
        EXPECT_EQ(image.size() / image.devicePixelRatio(), window->size());
        save(image, u"preferences-%1.png"_s.arg(QString::fromLatin1(pane.identifier)));
    }
}

// The maximum cache size field and its stepper, close up, the stepper focused.
TEST_F(PreferencesScreenshots, CacheStepper) {
    showPane("torrent");
    const auto& c = window->controls();
    QWidget* stepper = c.maxCacheSizeStepper;
    c.maxCacheSize->setText(u"20"_s);
    stepper->setFocus(Qt::TabFocusReason);
    // Focus is given once the window is active, which may come later than setFocus, so the picture
    // has to wait for it.
    ASSERT_TRUE(qvtest::waitUntil([&] { return stepper->hasFocus(); }));
    // Both geometries are relative to the parent they share, and that parent is what gets grabbed.
    // The right margin is wider, 40 against 8.
    const QRect area = stepper->geometry().united(c.maxCacheSize->geometry()).adjusted(-8, -8, 40, 8);
    save(stepper->parentWidget()->grab(area).toImage(), u"preferences-cache-stepper.png"_s);
}

TEST_F(PreferencesScreenshots, SitesEmptyTestingAndLit) {
    showPane("torrent");
    EXPECT_EQ(window->controls().maxCacheSize->placeholderText(), u"Error"_s); // no companion here
    save(shot(window.get()), u"preferences-torrent-no-sites.png"_s);
    settings.setValue(QStringList{u"good.example"_s, u"down.example"_s, u"slow.example"_s},
                      QString(QVSettingsKey::TorrentSearchSites));
    // The window reads the sites as it opens: a second window shows them.
    window = std::make_unique<QVSettingsWindowController>(services());
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    showPane("torrent");
    // The fixture holds each test's completion until it is called, so all three sites stay in
    // testing for the first picture.
    ASSERT_EQ(sites.tests.size(), 3);
    (void)qvtest::waitUntil([] { return false; }, 300ms); // the spinners turn
    save(shot(window.get()), u"preferences-torrent-testing.png"_s);
    // One site is answered with a name, one with an error, and the third is left waiting, so a
    // single picture shows the three states.
    sites.tests[0].completion(u"good.example"_s, std::nullopt);
    sites.tests[1].completion(std::nullopt, platform::Error::withDescription(u"TK"_s, 1, u"No search results"_s));
    QCoreApplication::processEvents();
    const auto* cell = qobject_cast<QVTorrentSiteStatusCellView*>(window->controls().sites->cellWidget(1, 1));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->status(), QVTorrentSiteStatusCellView::Status::Failing);
    save(shot(window.get()), u"preferences-torrent-lights.png"_s);
}

TEST_F(PreferencesScreenshots, NewSiteSheetWithSuggestions) {
    showPane("torrent");
    window->sitesAddClicked();
    auto* sheet = window->newSiteWindowController();
    ASSERT_TRUE(sheet);
    QTest::keyClicks(sheet->textField(), u"tor"_s);
    ASSERT_FALSE(sites.suggestionAnswers.isEmpty());
    // Typing can ask for suggestions more than once; the latest request is the one that matches
    // the text now in the field.
    sites.suggestionAnswers.last()(QStringList{u"https://torrents.example/"_s, u"tornado.example"_s, u"torbay.example"_s});
    QCoreApplication::processEvents();
    QAbstractItemView* popup = sheet->completer()->popup();
    ASSERT_TRUE(popup->isVisible());
    // The popup is a window of its own: draw it under the sheet's field.
    QImage image = shot(sheet);
    const QImage list = shot(popup);
    // Room for both heights is enough wherever the field sits, since the list starts inside the
    // sheet's own area. The size is in device pixels, as both images are.
    QImage canvas(image.width(), image.height() + list.height(), QImage::Format_ARGB32_Premultiplied);
    // The ratio is set before the painter opens, so that drawing uses logical coordinates, which
    // is what mapTo returns. Without it the list would land in the wrong place on a scaled
    // display.
    canvas.setDevicePixelRatio(image.devicePixelRatio());
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    painter.drawImage(0, 0, image);
    const QPoint below = sheet->textField()->mapTo(sheet, QPoint(0, sheet->textField()->height()));
    painter.drawImage(below, list);
    // Painting has to end before the canvas is saved.
    painter.end();
    save(canvas, u"new-torrent-site-sheet.png"_s);
    sheet->cancelClicked();
}

TEST_F(PreferencesScreenshots, EarlierEpisodesQuestion) {
    bool answered = false;
    QVDialog::questionDialogWithTitle(u"You haven't watched some previous episodes of Show"_s,
                                      u"You've just watched episode S02E01. Would you like to mark the previous episodes (2) as played?"_s,
                                      u"Mark As Played"_s, u"Don't show again for Show"_s,
                                      [&](bool, bool) { answered = true; });
    // The question hands back no pointer to its dialog, so it is looked for by object name among
    // the application's widgets. The visibility test skips one that is hidden.
    QMessageBox* alert = nullptr;
    ASSERT_TRUE(qvtest::waitUntil([&] {
        for (QWidget* widget : QApplication::allWidgets())
            if (widget->objectName() == QVDialog::alertObjectName() && widget->isVisible())
                alert = qobject_cast<QMessageBox*>(widget);
        return alert != nullptr;
    }));
    save(shot(alert), u"earlier-episodes-question.png"_s);
    alert->reject();
    // The callback holds a reference to the local flag, so the test must not end before it has
    // run. Rejecting the dialog counts as an answer too.
    ASSERT_TRUE(qvtest::waitUntil([&] { return answered; }));
}

} // namespace
