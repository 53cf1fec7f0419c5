#pragma once
// The kit's start-up conversation with its service: download the settings document, then
// create the application on the service (status "new": download again afterwards) or
// update it ("update_required"), and announce "KELSettingsAvailableNotification". At most
// one onboarding request per launch; every path ends by retiring the network client.
//
// Endpoints come from the environment, then the bundle information's "Faultline"
// dictionary, then the built-in table.
//
// Thread rules: started from any thread; the operations' callbacks and the notification
// arrive on the network client's completion queues, one at a time (each follows the last).

#include "crashsdk/keel/KELApplicationIdentiferModel.h"
#include "crashsdk/keel/KELDownloadAndSaveSettingsOperation.h"
#include "crashsdk/keel/KELFileManager.h"
#include "crashsdk/keel/KELOnboardingOperation.h"
#include "crashsdk/keel/KELSettings.h"
#include "crashsdk/network/KELNetworkClient.h"

#include <QSslCertificate>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <mutex>

inline const QString KELSettingsAvailableNotification = QStringLiteral("KELSettingsAvailableNotification");

class KELSettingsOnboardingManager final : public KELDownloadAndSaveSettingsOperationDelegate,
                                           public KELOnboardingOperationDelegate,
                                           public std::enable_shared_from_this<KELSettingsOnboardingManager> {
public:
    struct Options {
        // Pinned roots of the network client; std::nullopt for no pinning.
        std::optional<QList<QSslCertificate>> pinnedCertificates;
        std::shared_ptr<KELFileManager> fileManager;
        std::function<QString()> advertisingToken; // the shared Keel's token
    };

    // What a watcher (keelctl, tests) hears of the conversation, as it happens.
    enum class Event { SettingsDownloaded, AppCreated, AppUpdated, SettingsAvailable, Finished };
    using EventObserver = std::function<void(Event event, const KELOptionalError& error)>;

    static std::shared_ptr<KELSettingsOnboardingManager> create(std::shared_ptr<KELApplicationIdentiferModel> model,
                                                                Options options);
    // A manager that goes away mid-conversation cancels its requests: their completions hold
    // the network client, which holds its session, which holds the requests, so a request
    // left running would keep all of them alive for ever.
    ~KELSettingsOnboardingManager() override;

    void beginSettingsAndOnboardingOperationsWithAPIKey(const QString& APIKey, const QVariantMap& kitVersions);
    void beginSettingsDownload();
    void beginOnboarding(bool create, const QString& endpointString);
    void finishNetworkingSession();
    void postSettingsDownloadCompletedNotification();
    // Set before the conversation begins.
    void setEventObserver(EventObserver observer) { observer_ = std::move(observer); }

    [[nodiscard]] QVariant valueForConfigurationKey(const QString& key) const;
    [[nodiscard]] static QVariantMap configuration();
    [[nodiscard]] static QVariantMap defaultConfiguration();
    // The kit's local configuration rule: the environment variable `environmentName` when
    // set (its text; `overridden` is told), else `key` in the bundle information's
    // "Faultline" dictionary, else `defaults`' value.
    [[nodiscard]] static QVariant configurationValue(const QString& key, const QByteArray& environmentName,
                                                     const QVariantMap& defaults,
                                                     const std::function<void(const QString& value)>& overridden = {});
    [[nodiscard]] QUrl settingsURL() const;
    [[nodiscard]] static QString settingsDirectoryPath();
    [[nodiscard]] static QString settingsPath();

    [[nodiscard]] const std::shared_ptr<KELSettings>& settingsModel() const { return settingsModel_; }
    [[nodiscard]] const std::shared_ptr<KELNetworkClient>& networkClient() const { return networkClient_; }
    [[nodiscard]] const std::shared_ptr<KELApplicationIdentiferModel>& appIdentifierModel() const { return model_; }

    void operationDidDownloadAndSaveSettingsWithError(KELDownloadAndSaveSettingsOperation& operation,
                                                      const KELOptionalError& error) override;
    void onboardingOperationDidCompleteAppUpdateWithError(KELOnboardingOperation& operation,
                                                           const KELOptionalError& error) override;
    void onboardingOperationDidCompleteAppCreationWithError(KELOnboardingOperation& operation,
                                                             const KELOptionalError& error) override;

private:
    KELSettingsOnboardingManager() = default;
    void tell(Event event, const KELOptionalError& error = std::nullopt) const {
        if (observer_)
            observer_(event, error);
    }

    EventObserver observer_;
    std::shared_ptr<KELApplicationIdentiferModel> model_;
    Options options_;
    std::shared_ptr<KELSettings> settingsModel_;
    std::shared_ptr<KELNetworkClient> networkClient_;
    std::mutex mutex_; // guards the fields below
    std::shared_ptr<KELOnboardingOperation> onboardingOperation_;
    std::shared_ptr<KELDownloadAndSaveSettingsOperation> downloadOperation_;
    bool hasAttemptedAppConfigure_ = false;
    QString APIKey_;
    QVariantMap kitVersionsByKitBundleIdentifier_;
};
