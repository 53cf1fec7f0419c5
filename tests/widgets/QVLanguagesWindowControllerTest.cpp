/*
 * Checks that the language sheet lists its codes under their names in the display locale, and how
 * a choice ends it. The tests set the locale and the codes, then open the sheet with a callback
 * that gets 1 for a chosen language and 0 for a cancel. The choice itself is read back through
 * language(), which still answers after the sheet has reported.
 */
#include "tests/support/WidgetsTestSupport.h"
#include "tests/support/TestHelpers.h"
#include "widgets/QVLanguageNames.h"
#include "widgets/QVLanguagesWindowController.h"

#include <QPushButton>
#include <QTableWidget>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

class QVLanguagesTest : public qvtest::WidgetsTest {};

TEST_F(QVLanguagesTest, NamesAndOrderFollowTheReadersLanguage) {
    // "pt" and "pt_BR" are two languages to the subtitles service: two rows that tell
    // which is which, in one order whatever order the codes came in.
    struct Case {
        QString locale;
        QStringList names; // in the sheet's order
        // Runs parallel to names: the code at each index belongs to the name at the same index.
        // The same codes change places with the locale, so "de" is first as Deutsch but third as
        // German.
        QStringList codes;
    } const cases[] = {
        {u"de_DE"_s,
         {u"Deutsch"_s, u"Englisch"_s, u"Französisch"_s, u"Portugiesisch"_s, u"Portugiesisch (Brasilien)"_s, u"Spanisch"_s},
         {u"de"_s, u"en"_s, u"fr"_s, u"pt"_s, u"pt_BR"_s, u"es"_s}},
        {u"en_US"_s,
         {u"English"_s, u"French"_s, u"German"_s, u"Portuguese"_s, u"Portuguese (Brazil)"_s, u"Spanish"_s},
         {u"en"_s, u"fr"_s, u"de"_s, u"pt"_s, u"pt_BR"_s, u"es"_s}},
    };
    const QStringList given{u"de"_s, u"en"_s, u"pt_BR"_s, u"fr"_s, u"es"_s, u"pt"_s};
    // The given list has "pt_BR" before "pt" and the reversed one has "pt" first, so the pair's
    // fixed order in the sheet can't come from the input.
    const QStringList reversed(given.rbegin(), given.rend());
    for (const Case& c : cases) {
        for (const QStringList& languages : {given, reversed}) {
            QVLanguagesWindowController sheet;
            sheet.setDisplayLocale(c.locale);
            sheet.setLanguages(languages);
            EXPECT_EQ(sheet.sortedLanguages(), c.codes) << c.locale.toStdString();
            // The visible rows are compared as well as sortedLanguages(), because a selected row
            // number has to lead to the code shown in that row.
            QStringList shown;
            for (int row = 0; row < sheet.tableView()->rowCount(); ++row)
                shown << sheet.tableView()->item(row, 0)->text();
            EXPECT_EQ(shown, c.names) << c.locale.toStdString();
        }
    }
}

TEST_F(QVLanguagesTest, CodesThatAreNoLanguageShowAsThemselves) {
    // A known region does not help an unknown language: "zz_BR" comes back whole, not as a
    // half-translated name.
    const struct {
        QString code;
        QString name;
    } cases[] = {
        {u"pt_BR"_s, u"Portuguese (Brazil)"_s}, {u"zz"_s, u"zz"_s}, {u"zz_BR"_s, u"zz_BR"_s}, {u"qqq"_s, u"qqq"_s},
        {u"<b>x</b>"_s, u"<b>x</b>"_s}, {u""_s, u""_s},          {u"en US"_s, u"en US"_s},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QVLanguageNames::displayNameWithLanguage(c.code, u"en_US"_s), c.name) << c.code.toStdString();
}

TEST_F(QVLanguagesTest, AddNeedsASelectionAndReturnsTheChosenCode) {
    QVLanguagesWindowController sheet;
    sheet.setDisplayLocale(u"en_US"_s);
    sheet.setLanguages({u"fr"_s, u"de"_s});
    // Neither outcome reports -1, so it stands for a callback that has not run.
    int returned = -1;
    sheet.beginSheetForWindow(nullptr, [&](int code) { returned = code; });
    EXPECT_FALSE(sheet.addButton()->isEnabled());
    EXPECT_FALSE(sheet.language());
    // Return with nothing selected adds nothing.
    QTest::keyClick(&sheet, Qt::Key_Return);
    EXPECT_EQ(returned, -1);
    sheet.tableView()->selectRow(1); // French, German
    EXPECT_TRUE(sheet.addButton()->isEnabled());
    EXPECT_EQ(sheet.language(), u"de"_s);
    // The button has to follow the selection both ways, not just switch on at the first choice.
    sheet.tableView()->clearSelection();
    EXPECT_FALSE(sheet.addButton()->isEnabled());
    sheet.tableView()->selectRow(0);
    QTest::keyClick(&sheet, Qt::Key_Return);
    EXPECT_EQ(returned, 1);
    EXPECT_EQ(sheet.language(), u"fr"_s);
}

TEST_F(QVLanguagesTest, ADoubleClickChoosesAndEscapeCancels) {
    auto* sheet = new QVLanguagesWindowController;
    sheet->setDisplayLocale(u"en_US"_s);
    sheet->setLanguages({u"es"_s, u"en"_s});
    int returned = -1;
    sheet->beginSheetForWindow(nullptr, [&](int code) { returned = code; });
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    QTableWidget* table = sheet->tableView();
    // Sorting puts English in row 0 and Spanish in row 1, the reverse of the given codes. The
    // rectangle is in viewport coordinates, so the clicks go to the viewport and not to the table.
    const QRect row = table->visualItemRect(table->item(1, 0));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, row.center());
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, row.center());
    EXPECT_EQ(returned, 1);
    EXPECT_EQ(sheet->language(), u"es"_s);

    // The same sheet is opened a second time with a new callback, so closing it once must leave it
    // usable.
    returned = -1;
    sheet->beginSheetForWindow(nullptr, [&](int code) { returned = code; });
    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_EQ(returned, 0);
}

} // namespace
