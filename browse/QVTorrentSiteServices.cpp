/*
 * Connects the torrent-site sheet to the torrent search, the product service and an alert. The
 * functions keep no state of their own: each passes its result to the completion it was given.
 */
#include "browse/QVTorrentSiteServices.h"

#include "catalogue/QVAPI.h"
#include "torrents/tk/TKTorrentSearch.h"
#include "widgets/QVAlert.h"

#include <QCoreApplication>

QVTorrentSiteServices QVTorrentSiteServices::defaults() {
    QVTorrentSiteServices s;
    s.testSite = [](const QString& site, TestCompletion completion) {
        TKTorrentSearch::testedTorrentSearchWithSite(site, [completion](const TKTorrentSearch::Ptr& search,
                                                                        const ErrorOpt& error) {
            // Success is judged by the search object: without one the site is nullopt, and the
            // error is passed on in both cases.
            completion(search ? std::optional<QString>(search->site()) : std::nullopt, error);
        });
    };
    s.suggestedSites = [](const QString& text, std::function<void(const std::optional<QStringList>&)> completion) {
        const auto request = QVAPI::sharedAPI()->suggestedTorrentSites(
            text, [completion](const std::optional<QStringList>& sites, const QVAPI::Error&) { completion(sites); });
        // The caller gets a function that cancels this request; it holds the request, so it can be
        // called later, when the text has changed or the sheet closes.
        return std::function<void()>([request] {
            if (request)
                request->cancel();
        });
    };
    // The report is sent without a completion, so its outcome goes unnoticed here.
    s.reportSite = [](const QString& site, bool working) { QVAPI::sharedAPI()->reportTorrentSite(site, working, nullptr); };
    s.showError = [](QWidget* window, const QString& site, const platform::Error& error) {
        // On the sheet, so that the preferences stay in front of every other window.
        auto* alert = new QVAlert(
            QCoreApplication::translate("QVTorrentSiteServices", "\u201c%1\u201d could not be added").arg(site),
            QCoreApplication::translate("QVTorrentSiteServices", "A test search on the site failed: %1")
                .arg(error.localizedDescription()),
            window);
        alert->setIcon(QMessageBox::Warning);
        alert->present();
    };
    s.center = &platform::NotificationCenter::defaultCenter();
    return s;
}
