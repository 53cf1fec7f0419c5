/*
 * Reads the manager's list whole once, then lets each add or remove notification change a single
 * row, or reload when the index doesn't fit. The rows change first and the callback follows, so
 * its receiver can already use the new row.
 */
#include "torrents/views/QVActiveDownloadsModel.h"

#include "torrents/QVDownloadsManager.h"

using namespace Qt::StringLiterals;

QVActiveDownloadsModel::QVActiveDownloadsModel(std::shared_ptr<QVDownloadsManager> manager, QObject* parent)
    : QVObjectListModel(parent), m_manager(std::move(manager)) {
    reload();
    observe();
}

QVActiveDownloadsModel::~QVActiveDownloadsModel() = default;

void QVActiveDownloadsModel::reload() { reset(m_manager ? m_manager->downloads() : Objects()); }

void QVActiveDownloadsModel::observe() {
    const void* sender = m_manager.get();
    const auto recordOf = [](const platform::Notification& note) {
        return note.userInfo.value(u"download"_s).value<std::shared_ptr<QVActiveDownload>>();
    };
    m_addObserver = platform::ScopedObserver(
        QVDownloadsManager::DidAddDownloadNotification, sender, [this, recordOf](const platform::Notification& note) {
            // A missing index would convert to 0 and put the record at the top, so its presence is
            // checked first.
            const QVariant index = note.userInfo.value(u"download-index"_s);
            if (index.isValid())
                downloadAdded(recordOf(note), index.toLongLong());
        });
    m_removeObserver = platform::ScopedObserver(
        QVDownloadsManager::DidRemoveDownloadNotification, sender, [this, recordOf](const platform::Notification& note) {
            if (note.userInfo.contains(u"download-index"_s))
                downloadRemoved(recordOf(note));
        });
}

void QVActiveDownloadsModel::downloadAdded(const std::shared_ptr<QVActiveDownload>& record, qint64 index) {
    // A reload may have taken the record in before its notification came; inserting it again would
    // show it twice.
    if (!record || rowOf(record) >= 0)
        return;
    // With 3 rows, index 3 appends and index 4 reloads.
    if (index < 0 || index > objects().size()) {
        reload();
        // Here -1 says that no single row was inserted.
        if (m_didChange)
            m_didChange(-1);
        return;
    }
    insert(int(index), record);
    if (m_didChange)
        m_didChange(int(index));
}

void QVActiveDownloadsModel::downloadRemoved(const std::shared_ptr<QVActiveDownload>& record) {
    const int row = rowOf(record);
    if (row < 0)
        return;
    remove(row);
    if (m_didChange)
        m_didChange(-1);
}
