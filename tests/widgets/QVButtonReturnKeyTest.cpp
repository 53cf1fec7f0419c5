// Return and Enter on the focused push or tool button press it once, as Space does, in a
// window or a dialog; in a dialog a text field or a check box keeps Return for the dialog's
// default button. The keys go where the keyboard is, as typed keys do.

#include "tests/support/TestHelpers.h"
#include "tests/support/WidgetsTestSupport.h"
#include "widgets/QVButtonReturnKey.h"
#include "widgets/QVHoverButton.h"

#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

enum class Holder { Window, Dialog };
enum class Control { PushButton, NotAutoDefaultPushButton, DefaultPushButton, ToolButton, LineEdit, CheckBox };

// A window or dialog with the control under test, focused, and an "OK" default button.
struct Scene {
    QWidget* window = nullptr;
    QWidget* control = nullptr;
    QPushButton* ok = nullptr;
};

Scene makeScene(Holder holder, Control control) {
    Scene scene;
    scene.window = holder == Holder::Dialog ? new QDialog : new QWidget;
    auto* layout = new QVBoxLayout(scene.window);
    switch (control) {
    case Control::PushButton:
        scene.control = new QPushButton(QStringLiteral("Sign Out"), scene.window);
        break;
    case Control::NotAutoDefaultPushButton: {
        auto* button = new QPushButton(QStringLiteral("Cancel"), scene.window);
        button->setAutoDefault(false);
        scene.control = button;
        break;
    }
    case Control::DefaultPushButton: {
        auto* button = new QPushButton(QStringLiteral("Sign In"), scene.window);
        button->setDefault(true);
        scene.control = button;
        break;
    }
    case Control::ToolButton: {
        auto* button = new QToolButton(scene.window);
        button->setText(QStringLiteral("Clear Cache"));
        button->setFocusPolicy(Qt::StrongFocus);
        scene.control = button;
        break;
    }
    case Control::LineEdit:
        scene.control = new QLineEdit(scene.window);
        break;
    case Control::CheckBox:
        scene.control = new QCheckBox(QStringLiteral("Ask"), scene.window);
        break;
    }
    layout->addWidget(scene.control);
    if (control != Control::DefaultPushButton) {
        scene.ok = new QPushButton(QStringLiteral("OK"), scene.window);
        scene.ok->setDefault(true);
        scene.ok->setAutoDefault(false);
        layout->addWidget(scene.ok);
    }
    scene.window->show();
    scene.window->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(scene.window));
    scene.control->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(qvtest::waitUntil([&] { return scene.control->hasFocus(); }));
    return scene;
}

bool down(QWidget* widget) {
    const auto* button = qobject_cast<QAbstractButton*>(widget);
    return button && button->isDown();
}

class QVButtonReturnKeyTest : public qvtest::WidgetsTest {
protected:
    void SetUp() override { QVButtonReturnKey::install(); }
};

TEST_F(QVButtonReturnKeyTest, ReturnPressesTheFocusedButtonOnceAndLeavesTheRestToTheDialog) {
    struct Case {
        const char* name;
        Holder holder;
        Control control;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int controlClicks;
        int okClicks;
    };
    const Case cases[] = {
        {"push button in a window", Holder::Window, Control::PushButton, Qt::Key_Return, {}, 1, 0},
        {"keypad Enter on a push button", Holder::Window, Control::PushButton, Qt::Key_Enter, Qt::KeypadModifier, 1, 0},
        {"Shift+Return is another command", Holder::Window, Control::PushButton, Qt::Key_Return, Qt::ShiftModifier, 0, 0},
        {"tool button in a window", Holder::Window, Control::ToolButton, Qt::Key_Return, {}, 1, 0},
        {"default push button in a window", Holder::Window, Control::DefaultPushButton, Qt::Key_Return, {}, 1, 0},
        {"tool button in a dialog", Holder::Dialog, Control::ToolButton, Qt::Key_Return, {}, 1, 0},
        {"auto-default push button in a dialog", Holder::Dialog, Control::PushButton, Qt::Key_Return, {}, 1, 0},
        {"push button that is not auto-default in a dialog", Holder::Dialog, Control::NotAutoDefaultPushButton,
         Qt::Key_Return, {}, 1, 0},
        {"text field in a dialog", Holder::Dialog, Control::LineEdit, Qt::Key_Return, {}, 0, 1},
        {"check box in a dialog", Holder::Dialog, Control::CheckBox, Qt::Key_Return, {}, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Scene scene = makeScene(c.holder, c.control);
        int controlClicks = 0, okClicks = 0;
        if (auto* button = qobject_cast<QAbstractButton*>(scene.control))
            QObject::connect(button, &QAbstractButton::clicked, [&] { ++controlClicks; });
        if (scene.ok)
            QObject::connect(scene.ok, &QAbstractButton::clicked, [&] { ++okClicks; });
        // Sent to no widget in particular: to the one that holds the keyboard.
        QTest::keyClick(static_cast<QWidget*>(nullptr), c.key, c.modifiers);
        // A pressed button shows itself down a moment before its click.
        EXPECT_TRUE(qvtest::waitUntil([&] {
            return !down(scene.control) && !down(scene.ok) && controlClicks == c.controlClicks && okClicks == c.okClicks;
        }, 2s)) << "control " << controlClicks << ", OK " << okClicks;
        if (auto* box = qobject_cast<QCheckBox*>(scene.control)) {
            EXPECT_FALSE(box->isChecked());
        }
        delete scene.window;
    }
}

// Held down, Return presses the tool button once; its repeats reach neither the button
// nor the dialog's default button.
TEST_F(QVButtonReturnKeyTest, AHeldReturnPressesOnceAndNeverTheDefaultButton) {
    const Scene scene = makeScene(Holder::Dialog, Control::ToolButton);
    QSignalSpy toolClicks(qobject_cast<QAbstractButton*>(scene.control), &QAbstractButton::clicked);
    QSignalSpy okClicks(scene.ok, &QAbstractButton::clicked);
    QTest::keyPress(static_cast<QWidget*>(nullptr), Qt::Key_Return);
    for (int repeat = 0; repeat < 3; ++repeat) {
        QKeyEvent held(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), true);
        QApplication::sendEvent(QApplication::focusWidget(), &held);
    }
    QTest::keyRelease(static_cast<QWidget*>(nullptr), Qt::Key_Return);
    ASSERT_TRUE(qvtest::waitUntil([&] { return !down(scene.control) && toolClicks.size() == 1; }, 2s))
        << toolClicks.size() << " clicks";
    EXPECT_EQ(okClicks.size(), 0);
    EXPECT_TRUE(scene.window->isVisible());
}

// A held Return on a button whose click opens a dialog (as "+" opens the folder panel):
// the dialog opens once and no repeat reaches its default button, whether Qt marks the
// repeats or passes on X's own form of them (a release and a press with one timestamp);
// a new press after the key came up clicks again. For Qt's tool button (through the
// filter) and the shared painted buttons (by themselves) alike.
TEST_F(QVButtonReturnKeyTest, AHeldReturnOpensWhatTheClickOpensOnceAndAnswersNothingInIt) {
    for (const bool painted : {false, true}) {
        SCOPED_TRACE(painted ? "painted button" : "tool button");
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        QAbstractButton* button = painted ? static_cast<QAbstractButton*>(new QVHoverButton(&window))
                                          : static_cast<QAbstractButton*>(new QToolButton(&window));
        button->setFocusPolicy(Qt::StrongFocus);
        layout->addWidget(button);
        QList<QDialog*> opened;
        int chosen = 0;
        QObject::connect(button, &QAbstractButton::clicked, &window, [&] {
            auto* dialog = new QDialog(&window);
            auto* choose = new QPushButton(QStringLiteral("Choose"), dialog);
            choose->setDefault(true);
            (new QVBoxLayout(dialog))->addWidget(choose);
            QObject::connect(choose, &QAbstractButton::clicked, dialog, [&chosen, dialog] {
                ++chosen;
                dialog->accept();
            });
            opened.append(dialog);
            dialog->show();
            dialog->activateWindow();
        });
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        button->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(qvtest::waitUntil([&] { return button->hasFocus(); }));
        // To whoever holds the keyboard, as the X server's events go.
        const auto send = [&](QEvent::Type type, quint64 time, bool marked) {
            QKeyEvent event(type, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"), marked);
            event.setTimestamp(time);
            QWidget* to = QApplication::focusWidget() ? QApplication::focusWidget() : QApplication::activeWindow();
            QApplication::sendEvent(to ? to : opened.isEmpty() ? &window : opened.last(), &event);
        };
        quint64 time = 1000;
        send(QEvent::KeyPress, time, false);
        ASSERT_TRUE(qvtest::waitUntil([&] { return opened.size() == 1 && opened.first()->isVisible(); }, 2s));
        for (int repeat = 0; repeat < 6; ++repeat) {
            time += 40;
            const bool marked = repeat % 2 == 0;
            send(QEvent::KeyRelease, time, marked);
            send(QEvent::KeyPress, time, marked);
            QApplication::processEvents();
        }
        send(QEvent::KeyRelease, time + 30, false);
        // A press that got through would show its button down until its animated click.
        auto* choose = opened.first()->findChild<QPushButton*>();
        ASSERT_TRUE(qvtest::waitUntil([&] { return !down(button) && !down(choose); }, 2s));
        EXPECT_EQ(opened.size(), 1);
        EXPECT_EQ(chosen, 0);
        EXPECT_TRUE(opened.first()->isVisible());
        // The key up and down again: a new press, which the dialog's default button takes.
        send(QEvent::KeyPress, time + 500, false);
        send(QEvent::KeyRelease, time + 560, false);
        EXPECT_TRUE(qvtest::waitUntil([&] { return chosen == 1; }, 2s));
        EXPECT_EQ(opened.size(), 1);
    }
}

} // namespace
