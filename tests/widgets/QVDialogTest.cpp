/*
 * Puts up alerts, answers them with keys or by deleting their window, and checks what the
 * completion receives, how often and on which thread. The alert is built only after the asking
 * call has returned, so the tests find it through waitForAlert() among the visible widgets. The
 * answer goes into an Answer through the function recordInto() makes, and the tests wait for its
 * call count to change before they read the rest.
 */
#include "tests/support/WidgetsTestSupport.h"
#include "tests/support/TestHelpers.h"
#include "widgets/QVDialog.h"

#include <QCheckBox>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QThread>

#include <thread>

using namespace Qt::StringLiterals;

namespace {

// The defaults look like a plain "No", so the flags mean something only once calls is above 0.
// Calls are counted, not just noted, to catch a completion that runs twice.
struct Answer {
    int calls = 0;
    bool positive = false;
    bool suppressed = false;
    bool onMain = false;
};

class QVDialogTest : public qvtest::WidgetsTest {
protected:
    // Runs until an alert with the dialogs' object name is visible. If none comes, it records a
    // failure and returns null, so callers must check the pointer before using it. It takes the
    // first one found, so an earlier alert has to be gone before the next is asked for.
    QMessageBox* waitForAlert() {
        QMessageBox* found = nullptr;
        const bool shown = qvtest::waitUntil([&] {
            const auto alerts = qvtest::visibleWidgets<QMessageBox>(QVDialog::alertObjectName());
            found = alerts.isEmpty() ? nullptr : alerts.first();
            return found != nullptr;
        });
        EXPECT_TRUE(shown);
        return found;
    }

    // The returned function keeps a reference, so the Answer must live until the alert has been
    // answered.
    QVDialog::QuestionCompletion recordInto(Answer& answer) {
        return [&answer](bool positive, bool suppressed) {
            ++answer.calls;
            answer.positive = positive;
            answer.suppressed = suppressed;
            answer.onMain = QThread::currentThread() == qApp->thread();
        };
    }

    static QStringList buttonTitles(QMessageBox* alert) {
        QStringList titles;
        for (QAbstractButton* button : alert->buttons())
            titles << button->text();
        // QMessageBox orders its buttons by the platform's habits. Sorting removes that, and the
        // expected lists must be in sorted order too, as "No" before "OK".
        titles.sort();
        return titles;
    }
};

TEST_F(QVDialogTest, QuestionButtonsSuppressionBoxAndKeys) {
    // With a visible main window, the alert is expected to be its child and to block that window
    // only.
    auto* window = new QMainWindow;
    window->show();
    // Without a positive title the button reads "OK", and without a suppression text there is no
    // box. The second row ticks the box and then presses Escape: the answer is negative, yet the
    // tick is still reported.
    struct Case {
        std::optional<QString> positive;
        std::optional<QString> suppression;
        int key;
        bool check;
        QStringList buttons;
        QString box; // empty: no box
        bool positiveChosen;
        bool suppressed;
    } const cases[] = {
        {std::nullopt, std::nullopt, Qt::Key_Return, false, {u"No"_s, u"OK"_s}, {}, true, false},
        {u"Sign In"_s, u""_s, Qt::Key_Escape, true, {u"No"_s, u"Sign In"_s}, u"Do not show this message again"_s, false, true},
        {u"Delete"_s, u"Always"_s, Qt::Key_Return, true, {u"Delete"_s, u"No"_s}, u"Always"_s, true, true},
    };
    for (const Case& c : cases) {
        Answer answer;
        QVDialog::questionDialogWithTitle(u"Title"_s, u"Message"_s, c.positive, c.suppression, recordInto(answer));
        EXPECT_EQ(answer.calls, 0) << "the call returns before the alert is built";
        QMessageBox* alert = waitForAlert();
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->parentWidget(), window);
        EXPECT_EQ(alert->windowModality(), Qt::WindowModal);
        EXPECT_EQ(buttonTitles(alert), c.buttons);
        // A missing box gives a null string, which Qt treats as equal to the empty one in the
        // table.
        EXPECT_EQ(alert->checkBox() ? alert->checkBox()->text() : QString(), c.box);
        // Only rows that have a box may ask for the tick, as checkBox() is null in the others.
        if (c.check)
            alert->checkBox()->setChecked(true);
        QTest::keyClick(alert, Qt::Key(c.key));
        ASSERT_TRUE(qvtest::waitUntil([&] { return answer.calls > 0; }));
        // A little more time after the first answer, so that a second, unwanted call would be
        // counted.
        qvtest::spinEventLoop(std::chrono::milliseconds(20));
        EXPECT_EQ(answer.calls, 1);
        EXPECT_EQ(answer.positive, c.positiveChosen) << c.buttons.join(u',').toStdString();
        EXPECT_EQ(answer.suppressed, c.suppressed);
    }
}

TEST_F(QVDialogTest, AQuestionFromAWorkerWithNoWindowIsAnsweredOnceOnMain) {
    Answer answer;
    std::thread worker([&] { QVDialog::questionDialogWithTitle(u"Q"_s, u"M"_s, std::nullopt, std::nullopt, recordInto(answer)); });
    // The main thread stands still here and runs no events, so the call must return without
    // waiting for it; otherwise this join would never end.
    worker.join();
    QMessageBox* alert = waitForAlert();
    ASSERT_TRUE(alert);
    EXPECT_FALSE(alert->parentWidget());
    // Having no window to belong to, the alert blocks the whole application instead.
    EXPECT_EQ(alert->windowModality(), Qt::ApplicationModal);
    QTest::keyClick(alert, Qt::Key_Escape);
    ASSERT_TRUE(qvtest::waitUntil([&] { return answer.calls > 0; }));
    qvtest::spinEventLoop(std::chrono::milliseconds(20));
    EXPECT_EQ(answer.calls, 1);
    EXPECT_TRUE(answer.onMain);
    EXPECT_FALSE(answer.positive);
}

TEST_F(QVDialogTest, AnAlertWhoseWindowGoesAwayStillAnswersOnce) {
    auto* window = new QMainWindow;
    window->show();
    Answer answer;
    QVDialog::questionDialogWithTitle(u"Q"_s, u"M"_s, std::nullopt, u""_s, recordInto(answer));
    // The alert has to be up before the window is deleted, for it goes with the window as its
    // child.
    ASSERT_TRUE(waitForAlert());
    delete window;
    // No events run between the deletion and this check, so the completion must be called during
    // the deletion itself, with a negative answer.
    EXPECT_EQ(answer.calls, 1);
    EXPECT_FALSE(answer.positive);
    EXPECT_FALSE(answer.suppressed);
}

TEST_F(QVDialogTest, OkDialogCallsItsCompletionAndShowsTextsAsTyped) {
    int done = 0;
    // 400 times 9 characters and then 3000 more make 6600. The long run of W has no space to break
    // at, so it tries the alert's width, as the sheer length tries its height.
    const QString longMessage = QString(u"<b>x</b> "_s).repeated(400) + QString(u'W').repeated(3000);
    QVDialog::okDialogWithTitle(u"<i>Server</i>"_s, longMessage, [&] { ++done; });
    QMessageBox* alert = waitForAlert();
    ASSERT_TRUE(alert);
    // One answer, "OK", beside the button that shows the details: the long message is
    // shortened, and whole under "Show Details...".
    QStringList buttons;
    for (const QAbstractButton* button : alert->buttons())
        buttons.append(button->text());
    buttons.sort();
    EXPECT_EQ(buttons, (QStringList{u"OK"_s, u"Show Details..."_s}));
    ASSERT_TRUE(alert->defaultButton());
    EXPECT_EQ(alert->defaultButton()->text(), u"OK"_s);
    EXPECT_EQ(alert->detailedText(), u"<i>Server</i>\n\n"_s + longMessage);
    EXPECT_EQ(alert->textFormat(), Qt::PlainText);
    // This is the name Qt gives the label for the informative text. Its format is checked apart
    // from the alert's own, as markup in the message must show as typed there too.
    auto* informative = alert->findChild<QLabel*>(u"qt_msgbox_informativelabel"_s);
    ASSERT_TRUE(informative);
    EXPECT_EQ(informative->textFormat(), Qt::PlainText);
    EXPECT_LE(alert->width(), alert->screen()->availableGeometry().width());
    EXPECT_LE(alert->height(), alert->screen()->availableGeometry().height());
    // Return must reach "OK", the default button, and not the one that shows the details.
    QTest::keyClick(alert, Qt::Key_Return);
    EXPECT_TRUE(qvtest::waitUntil([&] { return done == 1; }));

    // No completion is fine; a short message has no details: "OK" is its one button.
    QVDialog::okDialogWithTitle(u"T"_s, u"M"_s);
    alert = waitForAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->buttons().size(), 1);
    QTest::keyClick(alert, Qt::Key_Return);
    // With no completion to count, the alert's disappearance is the only sign that the key was
    // taken.
    EXPECT_TRUE(qvtest::waitUntil([] { return qvtest::visibleWidgets<QMessageBox>().isEmpty(); }));
}

} // namespace
