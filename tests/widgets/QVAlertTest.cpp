// The alert factory and the alerts of the shared controls built on it: texts from outside
// show as typed (no markup, no link), with the buttons, parent and modality asked for.

#include "platform/foundation/Error.h"
#include "tests/support/PlainTextAlert.h"
#include "tests/support/TestHelpers.h"
#include "tests/support/WidgetsTestSupport.h"
#include "widgets/ErrorAlerts.h"
#include "widgets/QVAlert.h"
#include "widgets/QVDialog.h"

#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Mixes a complete tag, a link and a tag left open, so a label that guessed its text format would
// take it for rich text and drop the tags from view.
const QString Markup = u"<b>BOLD</b> <a href=\"http://127.0.0.1:9/clicked\">link</a> <i>garbage"_s;

class QVAlertTest : public qvtest::WidgetsTest {
protected:
    // Finds alerts whose opening call hands back no box. If none appears in time the expectation
    // fails and the result is null.
    static QMessageBox* shownAlert(const QString& objectName = {}) {
        QMessageBox* found = nullptr;
        EXPECT_TRUE(qvtest::waitUntil([&] {
            const auto alerts = qvtest::visibleWidgets<QMessageBox>(objectName);
            found = alerts.isEmpty() ? nullptr : alerts.first();
            return found != nullptr;
        }));
        return found;
    }
};

TEST_F(QVAlertTest, TheFactoryShowsMarkupAsTypedWithItsButtonsParentAndModality) {
    auto* window = new QMainWindow;
    window->show();
    struct Case {
        QWidget* parent;
        Qt::WindowModality modality;
        QString cancel;
        Qt::WindowModality expectedModality;
    };
    // The last case asks for a window-modal alert without a parent. There is no window to block
    // then, so it becomes application-modal. An empty cancel title leaves the default button
    // alone.
    const Case cases[] = {
        {window, Qt::WindowModal, u"Cancel"_s, Qt::WindowModal},
        {window, Qt::ApplicationModal, QString(), Qt::ApplicationModal},
        {nullptr, Qt::WindowModal, u"Cancel"_s, Qt::ApplicationModal},
    };
    for (const Case& c : cases) {
        // The alert deletes itself after closing, so a plain pointer would dangle by the end of
        // the loop.
        QPointer<QVAlert> alert =
            new QVAlert(Markup, u"Would you like to play %1?"_s.arg(Markup), c.parent, u"Play"_s, c.cancel, c.modality);
        alert->present();
        ASSERT_TRUE(qvtest::waitUntil([&] { return alert->isVisible(); }));
        EXPECT_EQ(alert->parentWidget(), c.parent);
        EXPECT_EQ(alert->windowModality(), c.expectedModality);
        EXPECT_TRUE(qvtest::showsItsTextsAsTyped(alert));
        EXPECT_EQ(alert->defaultButton()->text(), u"Play"_s);
        EXPECT_EQ(alert->buttons().size(), c.cancel.isEmpty() ? 1 : 2);
        // Each way out is tried by keyboard: Escape must press the cancel button and not count as
        // the default choice; without a cancel button, Return presses the default one.
        if (!c.cancel.isEmpty()) {
            EXPECT_EQ(alert->escapeButton()->text(), c.cancel);
            QTest::keyClick(alert, Qt::Key_Escape);
            EXPECT_FALSE(alert && alert->defaultChosen());
        } else {
            QTest::keyClick(alert, Qt::Key_Return);
            // Requires the alert to exist still, straight after the key press: its deletion waits
            // for the event loop, which leaves the caller time to read the choice.
            EXPECT_TRUE(alert && alert->defaultChosen());
        }
        EXPECT_TRUE(qvtest::waitUntil([&] { return alert.isNull(); })) << "deletes itself once closed";
    }
    // "OK" names a default button given no title.
    QVAlert plain(u"t"_s, {}, nullptr);
    // This alert lives on the stack and is never presented, so deleting itself on closing does not
    // come into play.
    EXPECT_EQ(plain.defaultButton()->text(), u"OK"_s);
}

TEST_F(QVAlertTest, ErrorAlertsAndDialogsShowOutsideTextAsTyped) {
    auto* window = new QMainWindow;
    window->show();
    window->activateWindow();
    EXPECT_TRUE(qvtest::showsItsTextsAsTyped(ErrorQV::showErrorAlertWithTitle(Markup, Markup)));
    EXPECT_TRUE(qvtest::showsItsTextsAsTyped(ErrorQV::showErrorAlertWithMessage(Markup)));
    EXPECT_TRUE(qvtest::showsItsTextsAsTyped(
        ErrorQV::showErrorAlertWithError(platform::Error(u"test"_s, 1, {{platform::Error::LocalizedDescriptionKey, Markup}}))));

    // The answer goes to a callback, so the box has to be looked up by its object name. The
    // callback does nothing because the test never answers.
    QVDialog::questionDialogWithTitle(Markup, Markup, u"Play"_s, std::nullopt, [](bool, bool) {});
    EXPECT_TRUE(qvtest::showsItsTextsAsTyped(shownAlert(QVDialog::alertObjectName())));
}

TEST(QVAlertRulesTest, LongTextsAreShortenedInTheMiddleAndFramesPlacedOnTheScreen) {
    // A text of exactly the maximum length is still shown whole; shortening starts one character
    // later.
    const QString exact(QVAlert::MaximumShownLength, u'a');
    EXPECT_EQ(QVAlert::shownText(exact), exact);
    const QString address = u"http://127.0.0.1:9/"_s + QString(12800, u'x') + u": Connection refused"_s;
    const QString shown = QVAlert::shownText(address);
    // The ellipsis counts towards the limit, so the result is exactly the maximum and not one
    // over. Both ends survive, which keeps the start of the address and the reason for the failure
    // readable.
    EXPECT_EQ(shown.size(), QVAlert::MaximumShownLength);
    EXPECT_TRUE(shown.startsWith(u"http://127.0.0.1:9/xx"_s)) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(u"xx: Connection refused"_s)) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QChar(0x2026)));
    // Characters outside the BMP are never cut in half.
    const QString emoji = QString::fromUcs4(U"\U0001F600").repeated(400);
    for (const QChar c : QVAlert::shownText(emoji))
        EXPECT_TRUE(c == QChar(0x2026) || c.isSurrogate());
    // Each emoji is two UTF-16 units, so an even number of them before the ellipsis means the last
    // pair was not split.
    EXPECT_TRUE(QVAlert::shownText(emoji).left(QVAlert::shownText(emoji).indexOf(QChar(0x2026))).size() % 2 == 0);

    // A frame past the right or bottom edge is pulled back by its own size: 800 - 300 = 500 and
    // 600 - 200 = 400. For the tall frame 600 - 11321 is negative, so the top edge wins and y
    // becomes 0, while its bottom stays off the screen.
    const QRect screen(0, 0, 800, 600);
    const struct {
        QRect frame;
        QRect placed;
    } cases[] = {
        {{100, 100, 300, 200}, {100, 100, 300, 200}}, // already on the screen
        {{-20, 40, 300, 200}, {0, 40, 300, 200}},     // left of it (over a popover at the edge)
        {{-38, -5, 300, 200}, {0, 0, 300, 200}},
        {{700, 500, 300, 200}, {500, 400, 300, 200}}, // past its right and bottom
        {{100, 300, 627, 11321}, {100, 0, 627, 11321}}, // taller than the screen: its top stays in
    };
    for (const auto& c : cases)
        EXPECT_EQ(QVAlert::placedOnScreen(c.frame, screen), c.placed) << c.frame.x() << "," << c.frame.y();
}

// A long run without a space may break between any two characters (never inside a
// surrogate pair or before a combining mark); words and short runs are left as they are.
TEST(QVAlertRulesTest, LongRunsGetABreakOpportunityBetweenCharacters) {
    // The zero-width space shows nothing but lets a line break where it stands, so the tests count
    // these to count the break opportunities.
    const QChar zwsp(0x200B);
    const QString runTooLong(QVAlert::LongestUnbrokenRun + 1, u'a');
    const QString runOfMost(QVAlert::LongestUnbrokenRun, u'a');
    const QString emoji = QString::fromUcs4(U"\U0001F600").repeated(40);
    const QString accented = u"e\u0301"_s.repeated(40);
    // A run of n characters gets n - 1 breaks, one between each pair of neighbours: 40 emoji or 40
    // accented letters give 39, although both take 80 UTF-16 units. A run of exactly the longest
    // allowed length gets none, and a space starts a new run.
    const struct {
        QString text;
        qsizetype breaks;
    } cases[] = {
        {u"Connection refused"_s, 0},
        {runOfMost + u" "_s + runOfMost, 0},
        {runTooLong, QVAlert::LongestUnbrokenRun},
        {u"Error opening "_s + runTooLong + u": refused"_s, QVAlert::LongestUnbrokenRun + 1}, // the ":" joins the run
        {emoji, 39},
        {accented, 39},
    };
    for (const auto& c : cases) {
        const QString wrappable = QVAlert::wrappableText(c.text);
        EXPECT_EQ(wrappable.count(zwsp), c.breaks) << c.text.toStdString();
        // Taking the breaks out again must give back the original, so nothing else was changed,
        // added or lost.
        EXPECT_EQ(QString(wrappable).remove(zwsp), c.text);
        // Looks at both neighbours of a break, since a correct count alone would not show one
        // placed inside a surrogate pair or between a letter and its accent.
        for (qsizetype i = 0; i + 1 < wrappable.size(); ++i) {
            if (wrappable.at(i + 1) == zwsp) {
                EXPECT_FALSE(wrappable.at(i).isHighSurrogate()) << c.text.toStdString();
            }
            if (wrappable.at(i) == zwsp) {
                EXPECT_FALSE(wrappable.at(i + 1).isMark() || wrappable.at(i + 1).isLowSurrogate());
            }
        }
    }
}

// A 12.8 KB address in an alert: the alert fits the screen with its button on it, its
// text shortened and the whole address in the details.
TEST_F(QVAlertTest, AnAlertOfAHugeTextFitsTheScreen) {
    auto* window = new QMainWindow;
    window->setGeometry(-200, -100, 300, 200); // partly off the screen, so the sheet's centre is too
    window->show();
    // Four characters repeated 3200 times make 12800, with markup and a non-ASCII letter in the
    // run that has to be shortened and broken.
    const QString address = u"http://127.0.0.1:9/"_s + u"\u00e9<b>"_s.repeated(3200);
    QPointer<QVAlert> alert = new QVAlert(u"Error opening %1: Connection refused"_s.arg(address), {}, window);
    alert->present();
    ASSERT_TRUE(qvtest::waitUntil([&] { return alert && alert->isVisible(); }));
    const QRect available = alert->screen()->availableGeometry();
    EXPECT_TRUE(available.contains(alert->frameGeometry())) << alert->frameGeometry().width() << "x"
                                                            << alert->frameGeometry().height() << " at "
                                                            << alert->frameGeometry().x() << ","
                                                            << alert->frameGeometry().y();
    // Break opportunities are added on top of the length limit, so they are taken out before
    // measuring.
    EXPECT_LE(QString(alert->text()).remove(QChar(0x200B)).size(), QVAlert::MaximumShownLength);
    EXPECT_TRUE(alert->text().endsWith(u": Connection refused"_s));
    // The details hold the full text without shortening or added breaks, so an address copied from
    // there is complete.
    EXPECT_EQ(alert->detailedText(), u"Error opening %1: Connection refused"_s.arg(address));
    // The button's position is relative to its parent, so it is mapped to global coordinates
    // before being compared with the screen.
    const QRect button(alert->defaultButton()->mapToGlobal(QPoint(0, 0)), alert->defaultButton()->size());
    EXPECT_TRUE(available.contains(button));
    // Clicking the button itself shows that the alert can be dismissed with the mouse, and the
    // wait that it then deletes itself.
    QTest::mouseClick(alert->defaultButton(), Qt::LeftButton);
    EXPECT_TRUE(qvtest::waitUntil([&] { return alert.isNull(); }));
}

} // namespace
