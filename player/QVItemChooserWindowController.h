#pragma once
// A window-modal sheet listing files or URLs sorted by title, from which the user
// picks the one to play: Play ends it with 1, Cancel (or closing) with 0. Items are
// QUrl, std::shared_ptr<QVFileProtocol>, or any other value (shown as text). Main
// thread only.

#include <QDialog>
#include <QVariant>

class QListWidget;
class QPushButton;

class QVItemChooserWindowController : public QDialog {
public:
    explicit QVItemChooserWindowController(QWidget* parent = nullptr);

    const QVariantList& items() const { return m_items; }
    void setItems(const QVariantList& items);
    // The item of the selected row, or a null QVariant.
    QVariant selectedItem() const;

    QListWidget* tableView() const { return m_table; }
    QPushButton* playButton() const { return m_playButton; }
    void playClicked();
    void cancelClicked() { done(0); }

    [[nodiscard]] static QString titleWithItem(const QVariant& item);

private:
    void tableViewSelectionDidChange();

    QVariantList m_items;
    QListWidget* m_table = nullptr;
    QPushButton* m_playButton = nullptr;
};
