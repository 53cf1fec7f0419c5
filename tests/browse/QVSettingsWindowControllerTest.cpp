/*
 * Drives the settings window through its controls and handlers, then checks the stored values,
 * what the window shows and the commands it sends. A test fills the settings, makes a window from
 * the fixture's services, acts on it and reads the defaults back. In the first fixture commands
 * are recorded and the cache fields read "Error"; the second sends them through a QVServerManager
 * to a fake companion in a temporary folder. Pane switches, focus and replies finish in the event
 * loop, so tests wait for a condition instead of checking at once.
 */
#include "browse/QVLanguagesModel.h"
#include "browse/QVSettingsWindowController.h"
#include "browse/QVStepper.h"
#include "tests/browse/PreferencesTestSupport.h"
#include "tests/support/TestHelpers.h"
#include "torrents/QVServerManager.h"
#include "tests/support/TestPaths.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMimeData>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace preferencestest;

namespace {

class SettingsWindowTest : public ::testing::Test, public PreferencesFixture {
protected:
    // Values the window should show have to be stored before this call. A later write to the
    // settings doesn't by itself refresh a list already on screen, as the languages test shows by
    // also filling the model.
    std::unique_ptr<QVSettingsWindowController> makeWindow() {
        return std::make_unique<QVSettingsWindowController>(services());
    }
    // Reads the defaults directly instead of asking the settings object, so a test sees what a
    // control wrote. A key without a value gives an invalid QVariant, which is different from 0 or
    // an empty list.
    QVariant stored(QLatin1StringView key) { return defaults.objectForKey(QString(key)); }
};

// Joins each item's text with the number it carries, as in "720p=2". The number is what gets
// stored, and it need not be the row: 480p is in row 0 but carries 1.
QStringList comboItems(const QComboBox* box) {
    QStringList items;
    for (int i = 0; i < box->count(); ++i)
        items << u"%1=%2"_s.arg(box->itemText(i)).arg(box->itemData(i).toInt());
    return items;
}

TEST_F(SettingsWindowTest, EachControlShowsAndWritesItsKey) {
    settings.setBool(true, QString(QVSettingsKey::ConfirmBeforeDeleting));
    settings.setInteger(2, QString(QVSettingsKey::PreferredVideoDownloadQuality));
    settings.setInteger(1, QString(QVSettingsKey::EpisodeSorting));
    openAtLogin = true;
    auto window = makeWindow();
    const auto& c = window->controls();
    EXPECT_EQ(window->windowTitle(), u"General"_s);
    EXPECT_EQ(window->selectedTabIdentifier(), u"general"_s);
    EXPECT_TRUE(c.openAtLogin->isChecked());
    EXPECT_TRUE(c.confirmBeforeDeleting->isChecked());
    // This key isn't set above, so the box is compared with the settings' own answer and not with
    // a fixed value.
    EXPECT_EQ(c.ignoreSmallVideos->isChecked(), settings.boolForSetting(QString(QVSettingsKey::IgnoreSmallVideos)));
    EXPECT_EQ(comboItems(c.preferredDownloadQuality), (QStringList{u"480p=1"_s, u"720p=2"_s, u"1080p=3"_s}));
    EXPECT_EQ(c.preferredDownloadQuality->currentData().toInt(), 2);
    EXPECT_EQ(comboItems(c.seasonSorting), (QStringList{u"Newer first=0"_s, u"Older first=1"_s}));
    EXPECT_EQ(c.episodeSorting->currentData().toInt(), 1);

    // The login state is a flag in the fixture, reached through the services, and not a stored
    // key. It starts true, so one click must clear it.
    c.openAtLogin->click();
    EXPECT_FALSE(openAtLogin);
    for (const auto& [box, key] : {std::pair{c.ignoreSmallVideos, QVSettingsKey::IgnoreSmallVideos},
                                   {c.confirmBeforeDeleting, QVSettingsKey::ConfirmBeforeDeleting},
                                   {c.automaticSubtitles, QVSettingsKey::AutomaticallySearchSubtitles},
                                   {c.torrentAsk, QVSettingsKey::AskForOpeningTorrent}}) {
        // The expected value is taken from the box before the click, so the check holds whichever
        // way the box starts.
        const bool before = box->isChecked();
        box->click();
        EXPECT_EQ(stored(key).toBool(), !before) << key.data();
    }
    c.preferredDownloadQuality->setCurrentIndex(2);
    // QComboBox emits activated for a user's choice, not for setCurrentIndex, so the signal is
    // sent by hand. Row 2 carries 3, and 3 is what must be stored.
    emit c.preferredDownloadQuality->activated(2);
    EXPECT_EQ(stored(QVSettingsKey::PreferredVideoDownloadQuality).toInt(), 3);
    c.seasonSorting->setCurrentIndex(1);
    emit c.seasonSorting->activated(1);
    EXPECT_EQ(stored(QVSettingsKey::SeasonSorting).toInt(), 1);
}

TEST_F(SettingsWindowTest, FoldersAreAddedUnlessInsideAListedOne) {
    const QString v = dir.filePath(u"V"_s);
    // The folders have to exist on disk: a missing path and a plain file are both refused below,
    // whatever the list holds.
    for (const QString& folder : {v, v + u"/sub"_s, dir.filePath(u"V2"_s), home() + u"/Films"_s})
        QDir().mkpath(folder);
    QFile file(dir.filePath(u"file.mkv"_s));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    settings.setValue(QStringList{v}, QString(QVSettingsKey::VideoFolders));
    auto window = makeWindow();
    EXPECT_EQ(window->foldersModel()->rowCount(), 1);
    // The rows run in order against one window, and an accepted folder joins the list the next
    // rows are checked against. Moving or adding a row can change the result of those after it.
    const struct {
        QString path;
        bool added;
    } cases[] = {{v, false}, {v + u"/sub"_s, false}, {dir.filePath(u"V2"_s), true}, {file.fileName(), false},
                 {dir.filePath(u"missing"_s), false}, {home() + u"/Films"_s, true}};
    for (const auto& c : cases)
        EXPECT_EQ(window->addVideoFolderWithURL(QUrl::fromLocalFile(c.path)), c.added) << c.path.toStdString();
    EXPECT_EQ(stored(QVSettingsKey::VideoFolders).toStringList(),
              (QStringList{v, dir.filePath(u"V2"_s), home() + u"/Films"_s}));
    // Sorted by the tilde form: "/..." before "~/Films".
    EXPECT_EQ(window->foldersModel()->item(2)->text(), u"~/Films"_s);

    EXPECT_FALSE(window->controls().removeFolder->isEnabled());
    window->controls().folders->selectRow(0);
    EXPECT_TRUE(window->controls().removeFolder->isEnabled());
    // The table shows the sorted list, so row 0 is looked up there and not in the stored order. It
    // has to be read before the click, after which row 0 is another folder.
    const QString removed = window->sortedVideoFolders().at(0);
    window->controls().removeFolder->click();
    EXPECT_FALSE(stored(QVSettingsKey::VideoFolders).toStringList().contains(removed));
    EXPECT_EQ(window->foldersModel()->rowCount(), 2);
}

// "+" opens the folder panel in the home folder, not where the program was started.
TEST_F(SettingsWindowTest, TheFolderPanelStartsInTheHomeFolder) {
    const QString started = QDir::currentPath();
    // The program's current folder is moved away from home so that the two can be told apart. It
    // belongs to the whole process, so it is put back right after the click, before a check that
    // could leave the test early.
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    auto window = makeWindow();
    window->show();
    window->controls().addFolder->click();
    QDir::setCurrent(started);
    ASSERT_TRUE(window->folderPanel());
    EXPECT_EQ(window->folderPanel()->directory().absolutePath().toStdString(),
              QDir(home()).absolutePath().toStdString());
    window->folderPanel()->reject();

    // The panel is kept and shown again, by this window and the next one: each showing
    // starts at home, and a folder accepted there is added once, by the window that showed it.
    window.reset();
    auto next = makeWindow();
    next->show();
    for (int showing = 0; showing < 2; ++showing) {
        next->controls().addFolder->click();
        QFileDialog* panel = next->folderPanel();
        ASSERT_TRUE(panel && panel->isVisible()) << showing;
        EXPECT_EQ(panel->directory().absolutePath(), QDir(home()).absolutePath()) << showing;
        // The first showing leaves the panel in another folder and cancels. The second showing
        // then proves that the panel goes back to home and doesn't reopen where it was left.
        if (showing == 0) {
            panel->setDirectory(dir.path());
            panel->reject();
            continue;
        }
        // The chosen folder has to exist, or the window would refuse to add it.
        ASSERT_TRUE(QDir(home()).mkpath(u"Chosen"_s));
        panel->selectFile(home() + u"/Chosen"_s);
        // QFileDialog declares accept as protected, so it is called by name through the
        // meta-object.
        ASSERT_TRUE(QMetaObject::invokeMethod(panel, "accept"));
    }
    EXPECT_EQ(stored(QVSettingsKey::VideoFolders).toStringList().count(home() + u"/Chosen"_s), 1);
    EXPECT_FALSE(next->folderPanel()->isVisible());
}

TEST_F(SettingsWindowTest, LanguagesAddThroughTheSheetRemoveAndReorder) {
    settings.setValue(QStringList{u"en"_s}, QString(QVSettingsKey::SubtitlesLanguages));
    auto window = makeWindow();
    window->show();
    const auto& c = window->controls();
    // With one language left, remove does nothing.
    c.languages->setCurrentIndex(window->languagesModel()->index(0));
    // The handler is called directly, so its own check keeps the last language, whatever the state
    // of the button.
    window->languagesRemoveClicked();
    EXPECT_EQ(window->languagesModel()->languages(), QStringList{u"en"_s});

    c.addLanguage->click();
    auto* sheet = window->languagesWindowController();
    ASSERT_TRUE(sheet);
    // The sheet offers its languages in sorted order, including "en", which is already chosen.
    EXPECT_EQ(sheet->languages(), (QStringList{u"de"_s, u"en"_s, u"fr"_s}));
    // The table row is looked up in the sheet's sorted list, since its order has nothing to do
    // with the order of the window's languages.
    sheet->tableView()->selectRow(int(sheet->sortedLanguages().indexOf(u"fr"_s)));
    sheet->addButton()->click();
    EXPECT_EQ(stored(QVSettingsKey::SubtitlesLanguages).toStringList(), (QStringList{u"en"_s, u"fr"_s}));
    EXPECT_EQ(window->languagesModel()->rowCount(), 2);

    settings.setValue(QStringList{u"en"_s, u"fr"_s, u"de"_s}, QString(QVSettingsKey::SubtitlesLanguages));
    QVLanguagesModel* model = window->languagesModel();
    // The open model is given the same list as the settings, so that the rows and the stored value
    // start out equal before the drops.
    model->setLanguages({u"en"_s, u"fr"_s, u"de"_s});
    // mimeData returns an object the caller owns. It carries the dragged row's number as text,
    // here "0", and not the language.
    std::unique_ptr<QMimeData> drag(model->mimeData({model->index(0)}));
    EXPECT_EQ(drag->data(u"quenvo.language"_s), "0");
    // The third argument is the gap to drop into; -1 with a valid parent means onto that row. Gaps
    // 0 and 1 both leave row 0 where it is, so they are refused, as is a drop onto a row.
    EXPECT_FALSE(model->dropMimeData(drag.get(), Qt::MoveAction, 0, 0, {}));       // onto itself
    EXPECT_FALSE(model->dropMimeData(drag.get(), Qt::MoveAction, 1, 0, {}));       // just below
    EXPECT_FALSE(model->dropMimeData(drag.get(), Qt::MoveAction, -1, 0, model->index(2))); // onto a row
    // Gap 3 lies below the last row. Once "en" is taken out that is row 2, so the list becomes fr,
    // de, en and is stored at once.
    EXPECT_TRUE(model->dropMimeData(drag.get(), Qt::MoveAction, 3, 0, {}));
    EXPECT_EQ(stored(QVSettingsKey::SubtitlesLanguages).toStringList(), (QStringList{u"fr"_s, u"de"_s, u"en"_s}));

    // After the move row 1 is "de", so that is the language removed.
    c.languages->setCurrentIndex(model->index(1));
    window->languagesRemoveClicked();
    EXPECT_EQ(stored(QVSettingsKey::SubtitlesLanguages).toStringList(), (QStringList{u"fr"_s, u"en"_s}));
}

TEST_F(SettingsWindowTest, PaneSwitchesEndOnTheLastChosenPane) {
    auto window = makeWindow();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // An unknown identifier changes nothing: the window stays on General.
    window->openTabWithIdentifier(u"nothing"_s, true);
    EXPECT_EQ(window->selectedTabIdentifier(), u"general"_s);
    // Panes differ in height, and the window must grow or shrink at its lower edge. The top is
    // read after the window is exposed, when its place is known.
    const int top = window->geometry().top();
    window->openTabWithIdentifier(u"torrent"_s, false);
    EXPECT_EQ(window->windowTitle(), u"BitTorrent"_s);
    EXPECT_EQ(window->shownView(), window->paneView(4));
    EXPECT_EQ(window->geometry().top(), top);

    // Folders overtaken by TV Shows: only TV Shows is ever added.
    window->showSettingsViewAtIndex(1, true);
    window->showSettingsViewAtIndex(2, true);
    ASSERT_TRUE(qvtest::waitUntil([&] { return window->shownView() == window->paneView(2); }));
    EXPECT_EQ(window->windowTitle(), u"TV Shows"_s);
    (void)qvtest::waitUntil([] { return false; }, std::chrono::milliseconds(400));
    EXPECT_EQ(window->shownView(), window->paneView(2));
    // The overtaken pane must not sit in the same parent as the shown one, or two panes would be
    // stacked in the window.
    EXPECT_NE(window->paneView(1)->parentWidget(), window->paneView(2)->parentWidget());

    // Chosen again while it fades out, the shown pane stays.
    window->showSettingsViewAtIndex(3, true);
    window->showSettingsViewAtIndex(2, true);
    (void)qvtest::waitUntil([] { return false; }, std::chrono::milliseconds(600));
    EXPECT_EQ(window->shownView(), window->paneView(2));
    EXPECT_EQ(window->selectedTabIdentifier(), u"tv"_s);

    // Control with Page Down goes to the next pane and Page Up to the one before: tv to subtitles
    // and back.
    QTest::keyClick(window.get(), Qt::Key_PageDown, Qt::ControlModifier);
    EXPECT_EQ(window->selectedTabIdentifier(), u"subtitles"_s);
    QTest::keyClick(window.get(), Qt::Key_PageUp, Qt::ControlModifier);
    EXPECT_EQ(window->selectedTabIdentifier(), u"tv"_s);
}

TEST_F(SettingsWindowTest, EachPaneFillsTheWindowItOpensIn) {
    // The pane fills the content and its first control shows.
    const auto fills = [](QVSettingsWindowController& window, int index, QWidget* first) {
        // Equal geometry alone isn't enough. The pane must also be at least as tall as its size
        // hint, and its first control must have a visible region, which is empty when the control
        // is hidden or wholly clipped.
        QWidget* pane = window.paneView(index);
        return window.shownView() == pane && pane->geometry() == window.centralWidget()->rect() &&
               pane->height() >= pane->sizeHint().height() && !first->visibleRegion().isEmpty();
    };
    auto window = makeWindow(); // opens on General before it is shown
    const auto& c = window->controls();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    EXPECT_TRUE(fills(*window, 0, c.openAtLogin));

    // The steps mix animated and immediate switches and end on General, the pane that was put in
    // place before the window was shown. Each starts from the size the one before left behind.
    const struct {
        int index;
        QWidget* first;
        bool animated;
    } switches[] = {{4, c.torrentAsk, false}, {1, c.folders, true}, {3, c.automaticSubtitles, false},
                    {0, c.openAtLogin, true}};
    for (const auto& step : switches) {
        SCOPED_TRACE(step.index);
        window->showSettingsViewAtIndex(step.index, step.animated);
        // An animated switch reaches its final geometry later, so the condition is polled and not
        // checked once.
        EXPECT_TRUE(qvtest::waitUntil([&] { return fills(*window, step.index, step.first); }));
    }
}

TEST_F(SettingsWindowTest, WithoutACompanionBothCacheFieldsReadError) {
    auto window = makeWindow();
    EXPECT_TRUE(window->controls().maxCacheSize->text().isEmpty());
    EXPECT_EQ(window->controls().maxCacheSize->placeholderText(), u"Error"_s);
    EXPECT_EQ(window->controls().cacheSize->text(), u"Error"_s);
    // A failed reading must not be stored as a maximum.
    EXPECT_FALSE(stored(QVSettingsKey::MaxTorrentCacheSize).isValid());
}

TEST_F(SettingsWindowTest, CacheRefreshRunsOnlyWhileExposedOnTheTorrentPane) {
    auto window = makeWindow();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    (void)qvtest::waitUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_FALSE(window->isCacheRefreshRunning());
    window->openTabWithIdentifier(u"torrent"_s, false);
    ASSERT_TRUE(qvtest::waitUntil([&] { return window->isCacheRefreshRunning(); }));
    const auto count = [&] { return commands.count(u"cache-size"_s); };
    const qsizetype before = count();
    // Two more commands are awaited because one could be just the first reading; the second shows
    // that the refresh repeats.
    ASSERT_TRUE(qvtest::waitUntil([&] { return count() >= before + 2; }));
    window->hide();
    // Hiding stops the refresh before hide returns, so the count read next can't grow from a late
    // tick.
    EXPECT_FALSE(window->isCacheRefreshRunning());
    const qsizetype hidden = count();
    (void)qvtest::waitUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(count(), hidden);
    window->show();
    // Showing the window again must bring exactly one new reading before the timer's next turn.
    ASSERT_TRUE(qvtest::waitUntil([&] { return count() == hidden + 1; })); // at once, not after a second
    EXPECT_TRUE(window->isCacheRefreshRunning());
    window->openTabWithIdentifier(u"general"_s, false);
    ASSERT_TRUE(qvtest::waitUntil([&] { return !window->isCacheRefreshRunning(); }));
}

// The cache-size stepper beside its field is arrows only: it holds no text field of its
// own (a spin box squeezed to its arrows showed a sliver of digits and took typing nobody
// could see). Focused, it takes Up and Down, which the companion gets (here it answers
// with an error: the field reads "Error"); a typed digit changes nothing.
TEST_F(SettingsWindowTest, TheCacheStepperIsArrowsOnlyAndTakesUpAndDown) {
    auto window = makeWindow();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->openTabWithIdentifier(u"torrent"_s, false);
    const auto& c = window->controls();
    QWidget* stepper = c.maxCacheSizeStepper;
    EXPECT_TRUE(stepper->findChildren<QLineEdit*>().isEmpty()) << "a text field inside the stepper";
    // The recorded commands include cache readings as well, so those that set the maximum are
    // picked out by name.
    const auto setCommands = [&] { return commands.filter(u"cache-set-max-size"_s); };
    stepper->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(qvtest::waitUntil([&] { return stepper->hasFocus(); }));
    QTest::keyClick(stepper, Qt::Key_7);
    EXPECT_TRUE(setCommands().isEmpty()) << setCommands().join(u" | "_s).toStdString();
    EXPECT_TRUE(c.maxCacheSize->text().isEmpty()) << c.maxCacheSize->text().toStdString();
    QTest::keyClick(stepper, Qt::Key_Up);
    QTest::keyClick(stepper, Qt::Key_Up);
    QTest::keyClick(stepper, Qt::Key_Down);
    // The stepper counts GiB and starts from 1 while the field is empty: Up gives 2 * 1073741824 =
    // 2147483648, Up again 3221225472, Down 2147483648. The error replies don't set it back.
    EXPECT_EQ(setCommands().join(u" | "_s).toStdString(),
              "cache-set-max-size 2147483648 | cache-set-max-size 3221225472 | cache-set-max-size 2147483648");
    // A click on the upper arrow raises it, on the lower one lowers it.
    commands.clear();
    // Clearing the record leaves the stepper at 2 GiB, so the first click asks for 3 and the
    // second for 2 again. The points lie 3 pixels inside the upper and lower edges, one on each
    // arrow.
    QTest::mouseClick(stepper, Qt::LeftButton, {}, QPoint(stepper->width() / 2, 3));
    QTest::mouseClick(stepper, Qt::LeftButton, {}, QPoint(stepper->width() / 2, stepper->height() - 3));
    EXPECT_EQ(setCommands().join(u" | "_s).toStdString(),
              "cache-set-max-size 3221225472 | cache-set-max-size 2147483648");
}

// Runs the window against a QVServerManager, so commands and replies go through the manager to a
// fake server. Replies arrive through the event loop, which is why the test waits for every value.
class CompanionCacheTest : public SettingsWindowTest {
protected:
    void SetUp() override {
        // The fake is linked under the name qvserver in the folder the manager is given. Link and
        // script must both be there before the first command.
        QFile::link(qvtest::path(QV_QVSERVER_FAKE), companion.path() + u"/qvserver"_s);
        QFile script(companion.path() + u"/qvserver-script.json"_s);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // The first reading of the maximum answers 5 GiB and a byte; the rest is the fake's own.
        script.write(R"({"replies":{"cache-max-size":[{"json":{"max_cache_size":5368709121}}]}})");
        // Closing writes out the buffered text, so the fake finds a complete script.
        script.close();
        manager = std::make_shared<QVServerManager>(companion.path(), 5, 30);
    }
    QVSettingsServices companionServices() {
        // Just the command sender is replaced; the other services still come from the fixture. The
        // function holds the fixture's pointer, so a window made from these services must not
        // outlive the fixture.
        QVSettingsServices s = services();
        s.sendCommand = [this](const QString& command, const QStringList& arguments, auto completion) {
            manager->sendAsyncCommand(command, arguments, completion);
        };
        return s;
    }
    QStringList logged() const {
        QFile log(companion.path() + u"/qvserver.log"_s);
        // The log may not exist yet when a test starts polling. An empty list then means "nothing
        // so far", and the caller tries again.
        if (!log.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(log.readAll()).split(u'\n', Qt::SkipEmptyParts).filter(u"command cache"_s);
    }
    // Members are destroyed in reverse order, so the manager goes before the folder it was given.
    QTemporaryDir companion;
    std::shared_ptr<QVServerManager> manager;
};

TEST_F(CompanionCacheTest, MaximumAndCurrentSizeComeFromTheCompanion) {
    QVSettingsWindowController window(companionServices());
    const auto& c = window.controls();
    // The field is empty until the first reply arrives, so any text in it marks the end of the
    // wait.
    ASSERT_TRUE(qvtest::waitUntil([&] { return !c.maxCacheSize->text().isEmpty(); }, std::chrono::seconds(10)));
    // The scripted 5368709121 bytes show as 5 whole GiB, while the stored value keeps the odd
    // byte.
    EXPECT_EQ(c.maxCacheSize->text(), u"5"_s);
    EXPECT_EQ(stored(QVSettingsKey::MaxTorrentCacheSize).toLongLong(), 5368709121);
    ASSERT_TRUE(qvtest::waitUntil([&] { return c.cacheSize->text() == u"1 MB"_s; }, std::chrono::seconds(10)))
        << c.cacheSize->text().toStdString();

    for (const auto& [typed, sent] : {std::pair{u"0"_s, u"1073741824"_s}, {u"99999"_s, u"1073741824000"_s}}) {
        c.maxCacheSize->setText(typed);
        // setText doesn't count as finished editing, so the handler is called by hand.
        window.torrentMaxCacheSizeChanged();
        // The log line must match as a whole: the command, a tab, and the bounded byte count, so 0
        // typed appears as 1073741824.
        ASSERT_TRUE(qvtest::waitUntil([&] { return logged().contains(u"command cache-set-max-size\t"_s + sent); },
                                      std::chrono::seconds(10)))
            << logged().join(u" | "_s).toStdString();
        // The stored value is awaited separately from the log, so the next round doesn't start
        // while this one is still being saved.
        ASSERT_TRUE(qvtest::waitUntil([&] { return stored(QVSettingsKey::MaxTorrentCacheSize).toString() == sent; },
                                      std::chrono::seconds(10)));
    }
    // The field shows the bounded number, not the 99999 that was typed.
    EXPECT_EQ(c.maxCacheSize->text(), u"1000"_s);
    window.torrentClearCacheClicked();
    ASSERT_TRUE(qvtest::waitUntil([&] { return c.cacheSize->text() == u"0 bytes"_s; }, std::chrono::seconds(10)));
}

} // namespace
