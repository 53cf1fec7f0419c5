#pragma once
// What the account views ask: the web API client, the subscription store and the played
// history (the product database), the automatic downloader and the image store. The shared instances answer
// unless a test or the application sets others. Main thread only.

#include <functional>
#include <memory>

class KDImageStore;
class QVAPI;
class QVAutomaticDownloader;
class QVDatabase;
class QVSubscriptionStore;

class QVAccountsServices {
public:
    std::function<std::shared_ptr<QVAPI>()> api;
    std::function<std::shared_ptr<QVSubscriptionStore>()> store;
    std::function<std::shared_ptr<QVAutomaticDownloader>()> downloader;
    std::function<std::shared_ptr<KDImageStore>()> images;
    std::function<std::shared_ptr<QVDatabase>()> database;

    // The services in use; each unset one falls back to its shared instance.
    [[nodiscard]] static const QVAccountsServices& current();
    static void setCurrent(QVAccountsServices services);

    [[nodiscard]] static std::shared_ptr<QVAPI> currentAPI();
    [[nodiscard]] static std::shared_ptr<QVSubscriptionStore> currentStore();
    [[nodiscard]] static std::shared_ptr<QVAutomaticDownloader> currentDownloader();
    [[nodiscard]] static std::shared_ptr<KDImageStore> currentImages();
    [[nodiscard]] static std::shared_ptr<QVDatabase> currentDatabase();
};
