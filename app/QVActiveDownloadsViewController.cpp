/*
 * Shows download records as rows of a list widget and rebuilds the whole list when an add, remove
 * or update notification arrives. The records come from a source function that reloadData() calls
 * afresh, so no copy of them is kept here.
 */
#include "app/QVActiveDownloadsViewController.h"

#include "torrents/QVActiveDownload.h"
#include "torrents/QVDownloadsManager.h"

#include <QListWidget>
#include <QPointer>
#include <QVBoxLayout>

QVActiveDownloadsViewController::QVActiveDownloadsViewController(RecordsSource source, QWidget* parent)
    : QWidget(parent), m_source(std::move(source)), m_list(new QListWidget(this)) {
    if (!m_source)
        m_source = [] { return QVDownloadsManager::sharedManager()->downloads(); };
    setWindowTitle(tr("Downloads"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_list);
    setFocusProxy(m_list);
    // The handlers hold a guarded pointer, so a notification that arrives once the widget is gone
    // does nothing.
    const QPointer<QVActiveDownloadsViewController> self(this);
    for (const QString& name : {QVDownloadsManager::DidAddDownloadNotification,
                                QVDownloadsManager::DidRemoveDownloadNotification,
                                QVDownloadsManager::DidUpdateDownloadNotification})
        m_observers.push_back(platform::ScopedObserver(name, nullptr, [self](const platform::Notification&) {
            if (self)
                self->reloadData();
        }));
    reloadData();
}

void QVActiveDownloadsViewController::reloadData() {
    // Rows are rebuilt from nothing, so a selection does not survive a reload.
    m_list->clear();
    for (const auto& record : m_source())
        m_list->addItem(record->basename() + u'\n' + record->progressText());
}
