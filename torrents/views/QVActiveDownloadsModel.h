#pragma once
// The active downloads list's rows: its own copy of the manager's records, changed
// only by the add and remove notifications it handles, so that its rows always agree
// with the inserts and removals it has announced. The manager posts each notification
// later than its change, with the index of the moment it posts; several changes may
// come before their notifications (a torrent's placeholder replaced by its files, a
// clear), so an added record is inserted at its index only when it is not shown yet
// and the index fits, a removed one is found by identity, and anything that does not
// fit reloads the whole list from the manager. Main thread only.

#include "platform/foundation/NotificationCenter.h"
#include "torrents/QVActiveDownload.h"
#include "torrents/views/QVObjectListModel.h"

#include <functional>
#include <memory>

class QVDownloadsManager;

class QVActiveDownloadsModel : public QVObjectListModel<QVActiveDownload> {
public:
    explicit QVActiveDownloadsModel(std::shared_ptr<QVDownloadsManager> manager, QObject* parent = nullptr);
    ~QVActiveDownloadsModel() override;

    const std::shared_ptr<QVDownloadsManager>& manager() const { return m_manager; }
    // Takes the manager's list as it is now.
    void reload();

    // Called after the rows changed through a notification (resize, slide).
    void setDidChange(std::function<void(int insertedRow)> didChange) { m_didChange = std::move(didChange); }

    // The notifications' handling; public for the tests that replay a sequence.
    void downloadAdded(const std::shared_ptr<QVActiveDownload>& record, qint64 index);
    void downloadRemoved(const std::shared_ptr<QVActiveDownload>& record);

private:
    void observe();

    std::shared_ptr<QVDownloadsManager> m_manager;
    std::function<void(int)> m_didChange;
    platform::ScopedObserver m_addObserver;
    platform::ScopedObserver m_removeObserver;
};
