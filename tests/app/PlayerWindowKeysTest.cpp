// The player window under the application's menu keys.
#include "player/QVPlayerWindow.h"

#include "app/QVAppMenu.h"
#include "playback/QVMedia.h"
#include "playback/QVVideoAdjustments.h"
#include "tests/player/PlayerWindowTestSupport.h"
#include "tests/support/TestHelpers.h"

#include <QAction>
#include <QApplication>
#include <QMap>
#include <QMenuBar>
#include <QTest>

#include <gtest/gtest.h>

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

} // namespace

// Each key of a player window has one owner: the window's own commands, the application's
// menu commands and the keys the window reads itself never share one.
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
        QKeySequence(Qt::Key_Space), QKeySequence(Qt::Key_Left), QKeySequence(Qt::Key_Right),
        QKeySequence(Qt::CTRL | Qt::Key_Left), QKeySequence(Qt::CTRL | Qt::Key_Right),
        QKeySequence(Qt::CTRL | Qt::Key_F), QKeySequence(Qt::Key_Escape),
    };
    for (const QKeySequence& key : read)
        EXPECT_EQ(owners.value(key.toString()), 0) << key.toString().toStdString();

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
