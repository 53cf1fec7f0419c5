/*
 * Shows tracks as list rows and passes the user's pick to a delegate. Row numbers equal indexes in
 * the track list, and the marker, the separators and the selection handler rely on that. Each
 * change of tracks or of the selected index rebuilds all the rows.
 */
#include "player/QVTracksViewController.h"

#include "player/QVTrackCellView.h"

#include "catalogue/QVTrackProtocol.h"

#include <QListWidget>

QVTracksViewController::QVTracksViewController(QWidget* parent) : QWidget(parent) {
    m_table = new QListWidget(this);
    m_table->setFrameShape(QFrame::NoFrame);
    m_table->setStyleSheet(QStringLiteral("QListWidget { background: transparent; }"));
    m_table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // No scrolling is needed, since sizeToFit() makes the list as high as all its rows together.
    m_table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_table->setFocusPolicy(Qt::NoFocus);
    QObject::connect(m_table, &QListWidget::itemSelectionChanged, this, [this] { tableViewSelectionDidChange(); });
    sizeToFit();
}

void QVTracksViewController::setTracks(const QList<std::shared_ptr<QVTrackProtocol>>& tracks) {
    m_tracks = tracks;
    sizeToFit();
    reloadData();
}

// An index that matches no row simply leaves all markers hidden.
void QVTracksViewController::setSelectedTrackIndex(qint64 index) {
    m_selectedTrackIndex = index;
    reloadData();
}

void QVTracksViewController::sizeToFit() {
    resize(Width, RowHeight * int(m_tracks.size()));
    m_table->setGeometry(rect());
}

void QVTracksViewController::reloadData() {
    // Clearing the list can change its selection; the blocker keeps a rebuild from being taken for
    // a user's pick.
    const QSignalBlocker quiet(m_table);
    m_table->clear();
    for (int row = 0; row < m_tracks.size(); ++row) {
        auto* item = new QListWidgetItem(m_table);
        item->setSizeHint(QSize(Width, RowHeight));
        auto* cell = new QVTrackCellView;
        // A null track keeps its row with an empty title, so later rows still match their indexes.
        cell->textField->setText(m_tracks[row] ? m_tracks[row]->trackTitle() : QString());
        cell->setDrawsSeparator(row + 1 < m_tracks.size());
        cell->activeIndicator->setVisible(row == m_selectedTrackIndex);
        // Keeps the column when the marker is hidden.
        cell->activeIndicator->setAttribute(Qt::WA_DontShowOnScreen, false);
        // The list takes ownership of the cell, and clear() on the next rebuild disposes of it.
        m_table->setItemWidget(item, cell);
    }
}

bool QVTracksViewController::rowShowsActiveIndicator(int row) const {
    auto* cell = static_cast<QVTrackCellView*>(m_table->itemWidget(m_table->item(row)));
    // isHidden() reads the marker's own state, so the answer holds even while the popover is not
    // on screen.
    return cell && !cell->activeIndicator->isHidden();
}

bool QVTracksViewController::rowDrawsSeparator(int row) const {
    auto* cell = static_cast<QVTrackCellView*>(m_table->itemWidget(m_table->item(row)));
    return cell && cell->drawsSeparator();
}

void QVTracksViewController::tableViewSelectionDidChange() {
    const auto selected = m_table->selectedItems();
    if (selected.isEmpty())
        return;
    const int row = m_table->row(selected.first());
    // Picking the track that is already active reports nothing.
    if (row < 0 || row >= m_tracks.size() || row == m_selectedTrackIndex)
        return;
    // The marker does not move here; it follows only when setSelectedTrackIndex() is called.
    if (m_delegate)
        m_delegate->tracksViewControllerDidSelectTrack(*this, m_tracks[row]);
}
