// Every alert the application shell shows with outside text in it (a clipboard link's
// name, a typed address, an error from a page, the crash service's prompt) shows that
// text as typed: no markup, no link.

#include "app/AppDelegate.h"
#include "app/QVCrashPromptPresenter.h"
#include "app/QVMainWindowController.h"
#include "app/QVOpenURLWindowController.h"
#include "core/kd/KDImageStore.h"
#include "tests/support/PlainTextAlert.h"
#include "tests/support/TestHelpers.h"
#include "tests/support/WidgetsTestSupport.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QPointer>
#include <QTimer>
#include <QUrlQuery>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

const QString Markup = u"<b>BOLD</b> <a href=\"http://127.0.0.1:9/clicked\">link</a>"_s;

QMessageBox* shownAlert(const QString& objectName = {}) {
    QMessageBox* found = nullptr;
    EXPECT_TRUE(qvtest::waitUntil([&] {
        const auto alerts = qvtest::visibleWidgets<QMessageBox>(objectName);
        found = alerts.isEmpty() ? nullptr : alerts.first();
        return found != nullptr;
    }));
    return found;
}

class AppAlertsTest : public qvtest::WidgetsTest {};

TEST_F(AppAlertsTest, TheClipboardOfferShowsTheLinksNameAsTyped) {
    const auto delegate = std::make_shared<AppDelegate>();
    QUrl magnet(u"magnet:"_s);
    QUrlQuery query;
    query.addQueryItem(u"xt"_s, u"urn:btih:c12fe1c06bba254a9dc9f519b335aa7c1367a88a"_s);
    query.addQueryItem(u"dn"_s, QString::fromLatin1(QUrl::toPercentEncoding(Markup)));
    magnet.setQuery(query);
    delegate->askForOpeningPasteboardURL(magnet);
    QMessageBox* offer = shownAlert(u"pasteboardOffer"_s);
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->informativeText(), u"Would you like to play %1?"_s.arg(Markup));
    EXPECT_TRUE(qvtest::showsItsTextsAsTyped(offer));
}

TEST_F(AppAlertsTest, CannotOpenURLShowsTheTypedAddressAsTyped) {
    QVOpenURLWindowController dialog({});
    dialog.show();
    dialog.comboBox()->setEditText(u"<b>x</b>"_s);
    dialog.openClicked();
    ASSERT_TRUE(dialog.alert());
    EXPECT_TRUE(qvtest::showsItsTextsAsTyped(dialog.alert()));
}

TEST_F(AppAlertsTest, TheMainWindowsErrorSheetShowsItsTextsAsTyped) {
    QVMainWindowController::Collaborators c;
    c.user = [] { return std::shared_ptr<QVUser>(); };
    c.signOut = [] {};
    c.downloadsCount = [] { return qsizetype(0); };
    c.imageStore = KDImageStore::create({});
    QVMainWindowController window(c);
    window.showWindow();
    window.showErrorMessageWithTitle(Markup, u"<i>garbage.mp4"_s);
    QMessageBox* sheet = shownAlert(u"errorMessage"_s);
    ASSERT_TRUE(sheet);
    EXPECT_TRUE(qvtest::showsItsTextsAsTyped(sheet));
    sheet->done(0);
}

TEST_F(AppAlertsTest, TheCrashPromptShowsTheServicesTextsAsTypedWithItsButtonsInOrder) {
    QPointer<QMessageBox> prompt;
    bool plain = false;
    QStringList titles;
    QTimer::singleShot(0, [&] {
        prompt = shownAlert(u"crashPrompt"_s);
        if (!prompt)
            return;
        plain = qvtest::showsItsTextsAsTyped(prompt);
        for (QAbstractButton* button : prompt->buttons())
            titles << button->text();
        prompt->buttons().value(1)->click();
    });
    QVCrashPromptPresenter presenter;
    const int answer = presenter.runModal(Markup, Markup, {u"Send"_s, u"Always Send"_s, u"Don't Send"_s});
    EXPECT_TRUE(plain);
    EXPECT_EQ(titles, (QStringList{u"Send"_s, u"Always Send"_s, u"Don't Send"_s}));
    EXPECT_EQ(answer, FLTAlertPresenter::firstButtonReturn + 1);
}

} // namespace
