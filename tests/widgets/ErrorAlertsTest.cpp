/*
 * Checks where an error alert appears and what it says, depending on the windows that exist and
 * the thread that asks. The fixture supplies a main window and a list of the visible message
 * boxes; the tests call ErrorQV's show functions and inspect the box's parent, modality and texts.
 * Effects that need the event loop, such as a closed alert deleting itself or a worker's alert
 * reaching the main thread, are polled with waitUntil. The named main window is shared static
 * state, so a test that sets it must clear it again.
 */
#include "core/ErrorQV.h"
#include "platform/dispatch/DispatchQueue.h"
#include "tests/support/TestHelpers.h"
#include "tests/support/WidgetsTestSupport.h"
#include "widgets/ErrorAlerts.h"
#include "widgets/QVSheetWindow.h"

#include <QApplication>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Closes every window and alert a test left behind.
class ErrorAlertsTest : public qvtest::WidgetsTest {
protected:
    // Uses EXPECT rather than ASSERT because a fatal assertion returns without a value, which a
    // function returning a pointer cannot do.
    QMainWindow* showMainWindow() {
        auto* window = new QMainWindow;
        window->show();
        window->activateWindow();
        EXPECT_TRUE(qvtest::waitUntil([&] { return window->isVisible(); }));
        return window;
    }

    // Counts visible boxes only, so an alert that is closed but still waiting for its deletion is
    // left out.
    static QList<QMessageBox*> alerts() {
        QList<QMessageBox*> found;
        for (QWidget* widget : QApplication::allWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
                found << box;
        return found;
    }
};

TEST_F(ErrorAlertsTest, TitleAndMessageAlertsAreSheetsOnTheMainWindow) {
    QMainWindow* window = showMainWindow();
    struct Case {
        std::optional<QString> title;
        std::optional<QString> message;
        QString text;
        QString informative;
    };
    // A missing title is replaced by "Error", while a missing message leaves the informative text
    // empty.
    const Case cases[] = {
        {u"Sign In Failed"_s, u"Wrong password."_s, u"Sign In Failed"_s, u"Wrong password."_s},
        {std::nullopt, u"Disk full."_s, u"Error"_s, u"Disk full."_s},
        {u"Title only"_s, std::nullopt, u"Title only"_s, QString()},
    };
    for (const Case& c : cases) {
        // QPointer turns null when the box is destroyed, which is how the wait at the end of the
        // loop sees the deletion.
        QPointer<QMessageBox> alert = ErrorQV::showErrorAlertWithTitle(c.title, c.message);
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->parentWidget(), window);
        EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
        EXPECT_TRUE(alert->isVisible());
        EXPECT_EQ(alert->text(), c.text);
        EXPECT_EQ(alert->informativeText(), c.informative);
        alert->close();
        EXPECT_TRUE(qvtest::waitUntil([&] { return alert.isNull(); })); // deletes itself
    }
    QPointer<QMessageBox> untitled = ErrorQV::showErrorAlertWithMessage(u"m"_s);
    EXPECT_EQ(untitled->text(), u"Error"_s);
}

TEST_F(ErrorAlertsTest, WithoutAnyWindowTheAlertStandsAlone) {
    QMessageBox* alert = ErrorQV::showErrorAlertWithTitle(u"t"_s, u"m"_s);
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->parentWidget(), nullptr);
    EXPECT_EQ(alert->windowModality(), Qt::ApplicationModal);
    EXPECT_TRUE(alert->isVisible());

    // The first alert is still open here, so a null parent also shows that the second one does not
    // hang on it.
    QMessageBox* errorAlert =
        ErrorQV::showErrorAlertWithError(ErrorQV::qvErrorWithCode(QVErrorCodeCancelled));
    ASSERT_TRUE(errorAlert);
    EXPECT_EQ(errorAlert->parentWidget(), nullptr);
}

TEST_F(ErrorAlertsTest, WithoutAMainWindowOnlyTitledAlertsUseAnotherWindow) {
    auto* palette = new QWidget;
    // Keeps the window from becoming active, so the test starts with a visible window but no
    // active one; the assertion below stops it if that does not hold.
    palette->setAttribute(Qt::WA_ShowWithoutActivating);
    palette->show();
    ASSERT_EQ(QApplication::activeWindow(), nullptr);

    QMessageBox* titled = ErrorQV::showErrorAlertWithTitle(u"t"_s, std::nullopt);
    EXPECT_EQ(titled->parentWidget(), palette);
    EXPECT_EQ(titled->windowModality(), Qt::WindowModal);
    // The same setting gives a different result for an error alert: it does not fall back on an
    // arbitrary visible window and stays without a parent.
    QMessageBox* errorAlert =
        ErrorQV::showErrorAlertWithError(ErrorQV::qvErrorWithCode(QVErrorCodeCancelled));
    EXPECT_EQ(errorAlert->parentWidget(), nullptr);
    EXPECT_EQ(errorAlert->text(), u"Cancelled"_s);
}

TEST_F(ErrorAlertsTest, ErrorAlertsMoveToTheMainThread) {
    QMainWindow* window = showMainWindow();
    const platform::Error error = ErrorQV::qvErrorWithCode(QVErrorCodeUnplayableMedia);

    QMessageBox* direct = ErrorQV::showErrorAlertWithError(error);
    ASSERT_TRUE(direct);
    EXPECT_EQ(direct->parentWidget(), window);
    EXPECT_EQ(direct->text(), error.localizedDescription());
    // The first alert has to be gone before the worker starts, or the later wait for exactly one
    // alert would be satisfied by this one.
    direct->close();
    ASSERT_TRUE(qvtest::waitUntil([] { return alerts().isEmpty(); }));

    std::atomic<bool> returnedNull = false;
    // Widgets belong to the main thread, so a call from a worker returns null and the box appears
    // later. The lambda borrows local variables, so the test has to wait for the stored result
    // before it returns.
    platform::dispatchAsyncGlobal([&] { returnedNull = ErrorQV::showErrorAlertWithError(error) == nullptr; });
    ASSERT_TRUE(qvtest::waitUntil([] { return alerts().size() == 1; }));
    // The worker stores its result after posting the alert: wait for the store too.
    EXPECT_TRUE(qvtest::waitUntil([&] { return returnedNull.load(); }));
    EXPECT_EQ(alerts().front()->parentWidget(), window);
    EXPECT_EQ(alerts().front()->text(), u"This media can't be played."_s);
}

} // namespace

namespace {

// The program's main window need not be a QMainWindow: once named, error alerts hang on
// it even while it is not the active window.
TEST_F(ErrorAlertsTest, TheNamedMainWindowCarriesErrorAlerts) {
    auto* main = new QWidget;
    main->setAttribute(Qt::WA_ShowWithoutActivating);
    QVSheetWindow::setMainWindow(main);
    main->show();
    ASSERT_EQ(QApplication::activeWindow(), nullptr);
    QMessageBox* alert = ErrorQV::showErrorAlertWithError(ErrorQV::qvErrorWithCode(QVErrorCodeUnplayableMedia));
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->parentWidget(), main);
    EXPECT_EQ(QVSheetWindow::shownWindows().size(), 2); // the window and its alert
    // The name would outlast this test, and the tests that expect no main window would then find
    // one.
    QVSheetWindow::setMainWindow(nullptr);
}

} // namespace
