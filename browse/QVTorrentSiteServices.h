#pragma once
// What the torrent-site sheet and status cells reach outside: the site test of the
// search kit, the product service's suggestions and reports, the error alert and the
// notification centre (for network changes). Completions may come on any thread; the
// views move to the main thread and drop answers for a text or site they no longer show.

#include "platform/foundation/Error.h"
#include "platform/foundation/NotificationCenter.h"

#include <QString>
#include <QStringList>

#include <functional>

class QWidget;
#include <optional>

struct QVTorrentSiteServices {
    using ErrorOpt = std::optional<platform::Error>;
    // (the site in the kit's form when it works, the error otherwise)
    using TestCompletion = std::function<void(const std::optional<QString>& site, const ErrorOpt& error)>;
    std::function<void(const QString& site, TestCompletion)> testSite;
    // Returns a function that cancels the request.
    std::function<std::function<void()>(const QString& text, std::function<void(const std::optional<QStringList>&)>)>
        suggestedSites;
    std::function<void(const QString& site, bool working)> reportSite;
    // Says that `site` failed its test, on `window` (the sheet it was typed into).
    std::function<void(QWidget* window, const QString& site, const platform::Error&)> showError;
    platform::NotificationCenter* center = nullptr;

    // The torrent search kit, the shared web API client, an alert on the sheet naming the
    // site and what failed, the default centre.
    static QVTorrentSiteServices defaults();
};
