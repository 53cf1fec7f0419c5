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

const QString Markup = u"<b>BOLD</b> <a href=\"http://127.0.0.1:9/clicked\">link</a> <i>garbage"_s;

class QVAlertTest : public qvtest::WidgetsTest {
protected:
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
    const Case cases[] = {
        {window, Qt::WindowModal, u"Cancel"_s, Qt::WindowModal},
        {window, Qt::ApplicationModal, QString(), Qt::ApplicationModal},
        {nullptr, Qt::WindowModal, u"Cancel"_s, Qt::ApplicationModal},
    };
    for (const Case& c : cases) {
        QPointer<QVAlert> alert =
            new QVAlert(Markup, u"Would you like to play %1?"_s.arg(Markup), c.parent, u"Play"_s, c.cancel, c.modality);
        alert->present();
        ASSERT_TRUE(qvtest::waitUntil([&] { return alert->isVisible(); }));
        EXPECT_EQ(alert->parentWidget(), c.parent);
        EXPECT_EQ(alert->windowModality(), c.expectedModality);
        EXPECT_TRUE(qvtest::showsItsTextsAsTyped(alert));
        EXPECT_EQ(alert->defaultButton()->text(), u"Play"_s);
        EXPECT_EQ(alert->buttons().size(), c.cancel.isEmpty() ? 1 : 2);
        if (!c.cancel.isEmpty()) {
            EXPECT_EQ(alert->escapeButton()->text(), c.cancel);
            QTest::keyClick(alert, Qt::Key_Escape);
            EXPECT_FALSE(alert && alert->defaultChosen());
        } else {
            QTest::keyClick(alert, Qt::Key_Return);
            EXPECT_TRUE(alert && alert->defaultChosen());
        }
        EXPECT_TRUE(qvtest::waitUntil([&] { return alert.isNull(); })) << "deletes itself once closed";
    }
    // "OK" names a default button given no title.
    QVAlert plain(u"t"_s, {}, nullptr);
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

    QVDialog::questionDialogWithTitle(Markup, Markup, u"Play"_s, std::nullopt, [](bool, bool) {});
    EXPECT_TRUE(qvtest::showsItsTextsAsTyped(shownAlert(QVDialog::alertObjectName())));
}

} // namespace
