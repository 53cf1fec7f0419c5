#pragma once
// The sheet in which the user names a new torrent site: the product service suggests
// known sites while the user types, Add is enabled only for text that looks like a
// host name, and Add (or Return) tests the site with a real search before accepting
// it. Ends with 1 after a working site (its kit form in site()), 0 on Cancel or Escape.
// Main thread only.

#include "browse/QVTorrentSiteServices.h"

#include <QDialog>

#include <functional>

class LNProgressIndicator;
class QCompleter;
class QLineEdit;
class QPushButton;
class QStringListModel;

class QVNewTorrentSiteWindowController : public QDialog {
    Q_OBJECT
public:
    explicit QVNewTorrentSiteWindowController(QVTorrentSiteServices services, QWidget* parent = nullptr);
    ~QVNewTorrentSiteWindowController() override;

    const QString& site() const { return m_site; }
    QLineEdit* textField() const { return m_textField; }
    QPushButton* addButton() const { return m_addButton; }
    LNProgressIndicator* progressIndicator() const { return m_progressIndicator; }
    QCompleter* completer() const { return m_completer; }
    const QStringList& suggestions() const { return m_suggestions; }

    // Window-modal on `window`, as wide as it; `completion` gets the return code.
    void beginSheetForWindow(QWidget* window, std::function<void(int returnCode)> completion);

    void addClicked();
    void cancelClicked();
    void controlTextDidChange(const QString& text);
    void showError(const QString& site, const platform::Error& error);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateSuggestionsCompleting(bool completing);
    void cancelRequest();
    void setEditing(bool editing);

    QVTorrentSiteServices m_services;
    QString m_site;
    QString m_input;
    QString m_requestedSuggestions;
    QStringList m_suggestions;
    std::function<void()> m_cancelRequest;
    quint64 m_requestNumber = 0; // of the request whose answer is awaited
    QLineEdit* m_textField = nullptr;
    LNProgressIndicator* m_progressIndicator = nullptr;
    QPushButton* m_addButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
    QCompleter* m_completer = nullptr;
    QStringListModel* m_completions = nullptr;
};
