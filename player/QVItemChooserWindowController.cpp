/*
 * Fills a list dialog with one row per item and hands back the item of the selected row. setItems
 * sorts its own copy of the items and adds the rows in that same order, so row n and m_items[n]
 * belong together, which selectedItem relies on. Play is enabled only while a row is selected, and
 * both the button and a double click end in playClicked.
 */
#include "player/QVItemChooserWindowController.h"

#include "catalogue/QVFileProtocol.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QListWidget>
#include <QMimeDatabase>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

QVItemChooserWindowController::QVItemChooserWindowController(QWidget* parent) : QDialog(parent) {
    setWindowTitle(tr("Choose a File"));
    setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(this);
    m_table = new QListWidget(this);
    layout->addWidget(m_table);
    auto* buttons = new QHBoxLayout;
    auto* cancel = new QPushButton(tr("Cancel"), this);
    m_playButton = new QPushButton(tr("Play"), this);
    m_playButton->setDefault(true);
    m_playButton->setEnabled(false);
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(m_playButton);
    layout->addLayout(buttons);
    QObject::connect(cancel, &QPushButton::clicked, this, [this] { cancelClicked(); });
    QObject::connect(m_playButton, &QPushButton::clicked, this, [this] { playClicked(); });
    QObject::connect(m_table, &QListWidget::itemSelectionChanged, this, [this] { tableViewSelectionDidChange(); });
    QObject::connect(m_table, &QListWidget::itemDoubleClicked, this, [this] { playClicked(); });
    resize(420, 300);
}

QString QVItemChooserWindowController::titleWithItem(const QVariant& item) {
    if (item.metaType() == QMetaType::fromType<QUrl>()) {
        const QString path = item.toUrl().path();
        // For "/films/a.mkv" the last slash is at 6, so the title is mid(7), "a.mkv". With no
        // slash lastIndexOf gives -1 and the whole path is the title.
        return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    }
    if (item.metaType() == QMetaType::fromType<std::shared_ptr<QVFileProtocol>>()) {
        const auto file = item.value<std::shared_ptr<QVFileProtocol>>();
        return file ? file->basename() : QString();
    }
    return item.toString();
}

void QVItemChooserWindowController::setItems(const QVariantList& items) {
    m_items = items;
    // Stable, so items whose titles differ only in case keep the order they came in.
    std::stable_sort(m_items.begin(), m_items.end(), [](const QVariant& a, const QVariant& b) {
        return titleWithItem(a).compare(titleWithItem(b), Qt::CaseInsensitive) < 0;
    });
    // clear() can signal a selection change while the rows are being rebuilt; with the table
    // quiet, the direct call at the end updates the Play button once.
    const QSignalBlocker quiet(m_table);
    m_table->clear();
    const QMimeDatabase mimes;
    for (const QVariant& item : m_items) {
        const QString title = titleWithItem(item);
        // Matched by the name alone, so no file is opened for its icon.
        const auto type = mimes.mimeTypeForFile(title, QMimeDatabase::MatchExtension);
        auto* row = new QListWidgetItem(QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName())),
                                        title, m_table);
        row->setFlags(row->flags() & ~Qt::ItemIsEditable);
    }
    tableViewSelectionDidChange();
}

QVariant QVItemChooserWindowController::selectedItem() const {
    const auto selected = m_table->selectedItems();
    const int row = selected.isEmpty() ? -1 : m_table->row(selected.first());
    return row >= 0 && row < m_items.size() ? m_items[row] : QVariant();
}

void QVItemChooserWindowController::tableViewSelectionDidChange() {
    m_playButton->setEnabled(!m_table->selectedItems().isEmpty());
}

void QVItemChooserWindowController::playClicked() {
    // A double click gets here without passing through the button, so its state is checked again.
    if (m_playButton->isEnabled())
        done(1);
}
