#pragma once
// The sheet that offers language codes by their names in the reader's language and
// returns the one chosen: Add (or Return, or a double click on a row) ends it with 1,
// Cancel (or Escape) with 0. Main thread only.

#include <QDialog>
#include <QStringList>

#include <functional>
#include <optional>

class QPushButton;
class QTableWidget;

class QVLanguagesWindowController : public QDialog {
    Q_OBJECT
public:
    explicit QVLanguagesWindowController(QWidget* parent = nullptr);

    // The locale whose language names the rows (default: the UI locale).
    void setDisplayLocale(const QString& locale);
    QString displayLocale() const { return m_displayLocale; }

    // Stores the codes, sorts them by display name and reloads the table.
    void setLanguages(const QStringList& languages);
    const QStringList& languages() const { return m_languages; }
    const QStringList& sortedLanguages() const { return m_sortedLanguages; }

    // The code of the selected row; nothing without a selection.
    std::optional<QString> language() const;
    QString displayNameWithLanguage(const QString& code) const;

    QTableWidget* tableView() const { return m_tableView; }
    QPushButton* addButton() const { return m_addButton; }

    // Shows the sheet on `window` (application-modal without one) and calls `completion`
    // with the return code when it ends.
    void beginSheetForWindow(QWidget* window, std::function<void(int returnCode)> completion);

    void addClicked();
    void cancelClicked();
    void tableViewDoubleClicked();

private:
    void reloadData();

    QString m_displayLocale;
    QStringList m_languages;
    QStringList m_sortedLanguages;
    QTableWidget* m_tableView = nullptr;
    QPushButton* m_addButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
};
