#pragma once
// The status column of the torrent-sites table: a spinner while the site is tested,
// then a green or red light (the error as its tooltip). Each new site, and each change
// of the network configuration, tests and reports again; an answer for a site the cell
// no longer shows is dropped. Main thread only.

#include "browse/QVTorrentSiteServices.h"

#include <QWidget>

class LNProgressIndicator;
class QLabel;

class QVTorrentSiteStatusCellView : public QWidget {
    Q_OBJECT
public:
    enum class Status { None, Testing, Working, Failing };

    explicit QVTorrentSiteStatusCellView(QVTorrentSiteServices services, QWidget* parent = nullptr);
    ~QVTorrentSiteStatusCellView() override;

    const QString& site() const { return m_site; }
    void setSite(const QString& site);
    Status status() const { return m_status; }
    QLabel* imageView() const { return m_imageView; }
    LNProgressIndicator* progressIndicator() const { return m_progressIndicator; }

    void updateSiteStatus();

private:
    void setError(const platform::Error& error);
    void stopAnimationWithSuccess(bool success);

    QVTorrentSiteServices m_services;
    QString m_site;
    Status m_status = Status::None;
    QLabel* m_imageView = nullptr;
    LNProgressIndicator* m_progressIndicator = nullptr;
    platform::NotificationCenter::ObserverToken m_observer = 0;
};
