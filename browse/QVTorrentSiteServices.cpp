#include "browse/QVTorrentSiteServices.h"

#include "catalogue/QVAPI.h"
#include "torrents/tk/TKTorrentSearch.h"
#include "widgets/ErrorAlerts.h"

QVTorrentSiteServices QVTorrentSiteServices::defaults() {
    QVTorrentSiteServices s;
    s.testSite = [](const QString& site, TestCompletion completion) {
        TKTorrentSearch::testedTorrentSearchWithSite(site, [completion](const TKTorrentSearch::Ptr& search,
                                                                        const ErrorOpt& error) {
            completion(search ? std::optional<QString>(search->site()) : std::nullopt, error);
        });
    };
    s.suggestedSites = [](const QString& text, std::function<void(const std::optional<QStringList>&)> completion) {
        const auto request = QVAPI::sharedAPI()->suggestedTorrentSites(
            text, [completion](const std::optional<QStringList>& sites, const QVAPI::Error&) { completion(sites); });
        return std::function<void()>([request] {
            if (request)
                request->cancel();
        });
    };
    s.reportSite = [](const QString& site, bool working) { QVAPI::sharedAPI()->reportTorrentSite(site, working, nullptr); };
    s.showError = [](const platform::Error& error) { ErrorQV::showErrorAlertWithError(error); };
    s.center = &platform::NotificationCenter::defaultCenter();
    return s;
}
