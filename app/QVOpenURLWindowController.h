#pragma once
// The open-URL dialog: an editable combo box over the addresses opened before (most
// recent first, completed from the first that begins with what is typed), with Open
// and Cancel. Open accepts only a URL with a scheme and a host, or a magnet link; any
// other text is answered with an alert and the dialog stays.
// Main thread only.

#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

namespace platform {
class UserDefaults;
}

class QComboBox;
class QPushButton;

class QVOpenURLWindowController : public QDialog {
    Q_OBJECT
public:
    static constexpr auto HistoryKey = "url-history";

    explicit QVOpenURLWindowController(QStringList history, QWidget* parent = nullptr);
    ~QVOpenURLWindowController() override;

    const QStringList& history() const { return m_history; }
    void setHistory(const QStringList& history);
    const QUrl& URL() const { return m_url; }
    // Opens a valid address; false when it was refused, which the dialog then says. Unset,
    // every valid address counts as opened.
    void setOpener(std::function<bool(const QUrl&)> opener) { m_opener = std::move(opener); }
    void setURL(const QUrl& url) { m_url = url; }

    // The combo box's data source.
    int numberOfItemsInComboBox() const { return static_cast<int>(m_history.size()); }
    QString comboBoxObjectValueForItemAtIndex(int index) const { return m_history.value(index); }
    int comboBoxIndexOfItemWithStringValue(const QString& value) const { return static_cast<int>(m_history.indexOf(value)); }
    std::optional<QString> comboBoxCompletedString(const QString& typed) const;

    void updateOpenButton();
    void comboBoxReturnPressed();
    void openClicked();
    void cancelClicked();

    // `text` as typed, less the password of an address "scheme://user:password@host/...".
    static QString withoutPassword(const QString& text);
    // A scheme and a host, or the scheme "magnet".
    static bool isValidURL(const QUrl& url);
    // The history after `url` was opened: at the front, never twice.
    static QStringList historyAfterOpening(QStringList history, const QString& url);
    // The form an address takes in the history: without its password, which is never
    // stored nor shown (a person types it again).
    static QString historyEntry(const QUrl& url);
    // The history as stored, each entry without a password; entries that an older build
    // stored with one are written back without it, and one that is no valid address (and
    // so has no form without it) is dropped.
    static QStringList storedHistory(platform::UserDefaults& defaults);
    // Puts an opened address at the front of the stored history.
    static void recordOpened(platform::UserDefaults& defaults, const QUrl& url);

    QComboBox* comboBox() const { return m_comboBox; }
    QPushButton* openButton() const { return m_openButton; }
    QPushButton* cancelButton() const { return m_cancelButton; }
    // The "Cannot open URL" alert while it shows.
    QMessageBox* alert() const { return m_alert; }

private:
    QStringList m_history;
    QUrl m_url;
    std::function<bool(const QUrl&)> m_opener;
    QComboBox* m_comboBox = nullptr;
    QPushButton* m_openButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
    QPointer<QMessageBox> m_alert;
};
