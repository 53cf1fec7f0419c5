#pragma once
// The running and finished downloads, one row each: the record's name and its progress
// text, read again whenever the downloads manager reports a change. Main thread only.

#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

#include "platform/foundation/NotificationCenter.h"

class QListWidget;
class QVActiveDownload;

class QVActiveDownloadsViewController : public QWidget {
    Q_OBJECT
public:
    using RecordsSource = std::function<QList<std::shared_ptr<QVActiveDownload>>()>;

    // The shared downloads manager's records unless a source is given.
    explicit QVActiveDownloadsViewController(RecordsSource source = {}, QWidget* parent = nullptr);

    QListWidget* listView() const { return m_list; }
    void reloadData();
    QSize sizeHint() const override { return {320, 220}; }

private:
    RecordsSource m_source;
    QListWidget* m_list = nullptr;
    std::vector<platform::ScopedObserver> m_observers;
};
