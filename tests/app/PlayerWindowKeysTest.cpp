// The player window under the application's menu keys.
#include "player/QVPlayerWindow.h"

#include "app/QVAppMenu.h"
#include "playback/QVMedia.h"
#include "playback/QVVideoAdjustments.h"
#include "tests/player/PlayerWindowTestSupport.h"
#include "tests/support/TestHelpers.h"

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMap>
#include <QShortcutEvent>
#include <QMenuBar>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// A player window over a scripted engine.
struct WindowFixture : ::testing::Test {
    std::shared_ptr<RecordingWindowDelegate> delegate = std::make_shared<RecordingWindowDelegate>();
    std::shared_ptr<QVPlayerWindow> window;

    void SetUp() override {
        QVPlayerWindow::setVLCEngineFactory([] { return std::make_shared<FakeEngine>(); });
        window = QVPlayerWindow::create();
        window->setPlayerDelegate(delegate);
        window->setVideoAdjustments(std::make_shared<QVVideoAdjustments>());
        window->setHideControlsInterval(50);
    }
    void TearDown() override {
        window->close();
        window.reset();
        QVPlayerWindow::setVLCEngineFactory({});
    }
    std::shared_ptr<QVMedia> media() {
        auto m = std::make_shared<QVMedia>();
        m->setContentURL(QUrl::fromLocalFile(QStringLiteral("/tmp/film.mp4")));
        m->setVideoSize(QSizeF(1280, 720));
        return m;
    }
    void key(int k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(window.get(), Qt::Key(k), modifiers);
    }
};

// Records the application's commands that reach it.
struct RecordingMenuHandler : QVMenuHandler {
    QList<QVMenuCommand> performed;
    QVMenuItemState validateMenuCommand(QVMenuCommand) override { return {true, std::nullopt}; }
    void performMenuCommand(QVMenuCommand command, int) override { performed << command; }
};

// Swallows every shortcut event while it lives, noting which action it was for and whether
// Qt found the key ambiguous (two actions that answer it where it was pressed).
struct ShortcutSpy : QObject {
    struct Hit {
        QObject* action;
        bool ambiguous;
    };
    QList<Hit> hits;
    ShortcutSpy() { qApp->installEventFilter(this); }
    ~ShortcutSpy() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Shortcut)
            return false;
        hits << Hit{watched, static_cast<QShortcutEvent*>(event)->isAmbiguous()};
        return true;
    }
};

} // namespace

// With the main window's menu bar shown, every key pressed in a player window reaches one
// action: the window's own for its keys, the application's command for the others, and
// none for the keys the window reads itself.
TEST_F(WindowFixture, WithTheMenuBarShownEachKeyOfAPlayerWindowReachesOneAction) {
    RecordingMenuHandler handler;
    QVAppMenu menu(handler);
    QMainWindow main;
    main.setMenuBar(menu.menuBar());
    main.show();
    menu.addShortcutsTo(window.get());
    window->setMedia(media());
    window->show();
    window->activateWindow();
    ASSERT_TRUE(qvtest::waitUntil([&] { return QApplication::activeWindow() == window.get(); }));

    QList<std::pair<QKeySequence, QAction*>> owners;
    const QList<QAction*> own = window->actions();
    for (QAction* action : own)
        if (!menu.actions().contains(action))
            for (const QKeySequence& key : action->shortcuts())
                owners.append({key, action});
    for (const QVMenuCommandRow& row : menuCommands()) {
        const bool taken = std::any_of(owners.begin(), owners.end(), [&](const auto& o) { return o.first == row.shortcut; });
        if (!row.shortcut.isEmpty() && !taken)
            owners.append({row.shortcut, menu.action(row.command)});
    }
    for (const QKeySequence& key : {QKeySequence(Qt::Key_Left), QKeySequence(Qt::Key_Right), QKeySequence(Qt::Key_Escape)})
        owners.append({key, nullptr});

    ShortcutSpy spy;
    for (const auto& [key, owner] : owners) {
        SCOPED_TRACE(key.toString().toStdString());
        if (owner)
            owner->setEnabled(true); // a command that is not valid now is still the key's owner
        spy.hits.clear();
        QTest::keySequence(window.get(), key);
        ASSERT_EQ(spy.hits.size(), owner ? 1 : 0);
        if (owner) {
            EXPECT_FALSE(spy.hits.first().ambiguous);
            EXPECT_EQ(spy.hits.first().action, owner);
        }
    }
    EXPECT_EQ(QApplication::activeWindow(), window.get());
}

// Each key of a player window has one owner: the window's own commands, the application's
// menu commands and the keys the window reads itself never share one. Play and Full Screen
// hold their keys, so that the window's menu shows them as it shows the others.
TEST_F(WindowFixture, EveryKeyOfAPlayerWindowHasOneOwner) {
    RecordingMenuHandler handler;
    QVAppMenu menu(handler);
    menu.addShortcutsTo(window.get());
    QMap<QString, int> owners;
    for (const QAction* action : window->actions())
        for (const QKeySequence& key : action->shortcuts())
            ++owners[key.toString()];
    for (auto owner = owners.begin(); owner != owners.end(); ++owner)
        EXPECT_EQ(owner.value(), 1) << owner.key().toStdString();
    // Every menu command with a key answers it in the window, by one action or another.
    for (const QVMenuCommandRow& row : menuCommands()) {
        if (!row.shortcut.isEmpty()) {
            EXPECT_EQ(owners.value(row.shortcut.toString()), 1) << row.title;
        }
    }
    // The keys the window reads itself are no action's.
    const QKeySequence read[] = {
        QKeySequence(Qt::Key_Left), QKeySequence(Qt::Key_Right), QKeySequence(Qt::CTRL | Qt::Key_Left),
        QKeySequence(Qt::CTRL | Qt::Key_Right), QKeySequence(Qt::Key_Escape),
    };
    for (const QKeySequence& key : read)
        EXPECT_EQ(owners.value(key.toString()), 0) << key.toString().toStdString();
    const struct {
        QVPlayerWindow::Command command;
        QList<QKeySequence> keys; // the first is the one the menu shows
    } held[] = {
        {QVPlayerWindow::Command::TogglePlayOrPause, {QKeySequence(Qt::Key_Space), QKeySequence(Qt::CTRL | Qt::Key_Space)}},
        {QVPlayerWindow::Command::ToggleFullScreen, {QKeySequence(Qt::CTRL | Qt::Key_F)}},
    };
    for (const auto& row : held) {
        QAction* action = window->commandAction(row.command);
        EXPECT_EQ(action->shortcuts(), row.keys) << action->text().toStdString();
        for (const QKeySequence& key : row.keys)
            EXPECT_EQ(owners.value(key.toString()), 1) << key.toString().toStdString();
    }

    // Ctrl+T floats this very window.
    window->setMedia(media());
    window->show();
    window->activateWindow();
    ASSERT_TRUE(qvtest::waitUntil([&] { return QApplication::activeWindow() == window.get(); }));
    ASSERT_FALSE(window->isFloating());
    key(Qt::Key_T, Qt::ControlModifier);
    EXPECT_TRUE(qvtest::waitUntil([&] { return window->isFloating(); }));
    EXPECT_FALSE(handler.performed.contains(QVMenuCommand::FloatOnTop));
    delete menu.menuBar();
}
