/*
 * Shows a list of languages by name and lets the user pick one. The codes given to setLanguages()
 * are sorted by display name, and table row i always stands for entry i of that sorted list, which
 * is how language() turns the selection back into a code. Add, or a double click, ends the dialog
 * through addClicked(), and Cancel through cancelClicked(); both end in done(), whose finished
 * signal runs the completion passed to beginSheetForWindow(). The completion receives only the
 * result code, so the choice itself is read from language().
 */
#include "widgets/QVLanguagesWindowController.h"

#include "platform/foundation/Bundle.h"
#include "widgets/QVLanguageNames.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

QVLanguagesWindowController::QVLanguagesWindowController(QWidget* parent)
    : QDialog(parent), m_displayLocale(QVLanguageNames::uiLocaleName()) {
    const platform::Bundle& bundle = platform::Bundle::main();
    m_tableView = new QTableWidget(0, 1, this);
    m_tableView->horizontalHeader()->hide();
    m_tableView->verticalHeader()->hide();
    m_tableView->horizontalHeader()->setStretchLastSection(true);
    m_tableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_tableView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tableView->setShowGrid(false);
    m_tableView->setTextElideMode(Qt::ElideRight);
    m_addButton = new QPushButton(bundle.localizedString(u"Add"_s), this);
    m_cancelButton = new QPushButton(bundle.localizedString(u"Cancel"_s), this);
    m_addButton->setDefault(true);
    m_addButton->setEnabled(false);
    // An auto-default button becomes the default while it has the focus; with that off, Add
    // remains the default button.
    m_cancelButton->setAutoDefault(false);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_cancelButton);
    buttons->addWidget(m_addButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_tableView);
    layout->addLayout(buttons);
    resize(320, 360);

    connect(m_tableView, &QTableWidget::itemSelectionChanged, this,
            [this] { m_addButton->setEnabled(!m_tableView->selectionModel()->selectedRows().isEmpty()); });
    connect(m_tableView, &QTableWidget::cellDoubleClicked, this, &QVLanguagesWindowController::tableViewDoubleClicked);
    connect(m_addButton, &QPushButton::clicked, this, &QVLanguagesWindowController::addClicked);
    connect(m_cancelButton, &QPushButton::clicked, this, &QVLanguagesWindowController::cancelClicked);
}

void QVLanguagesWindowController::setDisplayLocale(const QString& locale) {
    m_displayLocale = locale;
    // Names and their order both depend on the locale, so the list is sorted again from the codes
    // as first given.
    setLanguages(m_languages);
}

QString QVLanguagesWindowController::displayNameWithLanguage(const QString& code) const {
    return QVLanguageNames::displayNameWithLanguage(code, m_displayLocale);
}

void QVLanguagesWindowController::setLanguages(const QStringList& languages) {
    m_languages = languages;
    // Under en_US, "de", "fr", "cs" become "cs", "fr", "de" (Czech, French, German). The sorted
    // list must be in place before reloadData() reads it.
    m_sortedLanguages = QVLanguageNames::sortedByDisplayName(languages, m_displayLocale);
    reloadData();
}

void QVLanguagesWindowController::reloadData() {
    m_tableView->clearContents();
    // Sorting returns one entry for each code, repeated ones included, so both lists have the same
    // length and no row stays empty.
    m_tableView->setRowCount(int(m_languages.size()));
    for (int row = 0; row < m_sortedLanguages.size(); ++row) {
        auto* item = new QTableWidgetItem(displayNameWithLanguage(m_sortedLanguages.at(row)));
        item->setToolTip(m_sortedLanguages.at(row));
        m_tableView->setItem(row, 0, item);
    }
    // Clearing the contents also drops the selection, and a model reset does so without a
    // selection signal, so the button is brought up to date by hand.
    m_addButton->setEnabled(!m_tableView->selectionModel()->selectedRows().isEmpty());
}

std::optional<QString> QVLanguagesWindowController::language() const {
    const QModelIndexList rows = m_tableView->selectionModel()->selectedRows();
    if (rows.isEmpty() || rows.first().row() >= m_sortedLanguages.size())
        return std::nullopt;
    return m_sortedLanguages.at(rows.first().row());
}

void QVLanguagesWindowController::beginSheetForWindow(QWidget* window, std::function<void(int)> completion) {
    // Single-shot, so that a dialog shown again does not call an earlier completion. An empty
    // function is left out because calling it would throw.
    if (completion)
        connect(this, &QDialog::finished, this, [completion](int code) { completion(code); },
                Qt::SingleShotConnection);
    if (window) {
        // The Dialog flag keeps this a window of its own; as a plain child it would be embedded in
        // `window`. Changing the parent hides the widget, so this comes before open().
        setParent(window, Qt::Dialog);
        // Without a window manager nobody else gives the keyboard back to the window.
        const QPointer<QWidget> opener = window->window();
        // Connected after the completion and therefore run after it. The guarded pointer turns
        // null if the window is destroyed, and a window hidden by then is left alone.
        connect(this, &QDialog::finished, this, [opener] {
            if (opener && opener->isVisible())
                opener->activateWindow();
        }, Qt::SingleShotConnection);
        open(); // window-modal: a sheet on `window`
    } else {
        // Modality has to be set before the dialog is shown to take effect. Like open(), show()
        // returns at once, and the result arrives through finished.
        setWindowModality(Qt::ApplicationModal);
        show();
    }
}

void QVLanguagesWindowController::addClicked() {
    // Without a selection the dialog stays open, so Accepted means that a language was chosen.
    if (language())
        done(QDialog::Accepted);
}

void QVLanguagesWindowController::cancelClicked() {
    // The selection is left as it was, so language() may still hold a code after Rejected; the
    // result code decides.
    done(QDialog::Rejected);
}

void QVLanguagesWindowController::tableViewDoubleClicked() {
    addClicked();
}
