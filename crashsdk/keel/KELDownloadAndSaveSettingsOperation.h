#pragma once
// Fetches the settings document once and saves it as "settings.json". The body is copied
// into the settings folder under a temporary name and renamed over the old file, so a
// failed copy or rename (a full disk, another file system) keeps the previous settings.
// Thread rules: started from any thread; its delegate hears once, on the network
// client's completion queue.

#include "crashsdk/keel/KELFileManager.h"
#include "crashsdk/network/KELNetworkClient.h"
#include "crashsdk/network/KELNetworkOperation.h"
#include "crashsdk/network/KELNetworkResponseHandler.h"

#include <QUrl>

#include <memory>

class KELDownloadAndSaveSettingsOperation;

class KELDownloadAndSaveSettingsOperationDelegate {
public:
    virtual ~KELDownloadAndSaveSettingsOperationDelegate() = default;
    virtual void operationDidDownloadAndSaveSettingsWithError(KELDownloadAndSaveSettingsOperation& operation,
                                                              const KELOptionalError& error) = 0;
};

class KELDownloadAndSaveSettingsOperation final : public KELNetworkOperation {
public:
    struct Parameters {
        QString APIKey;
        std::weak_ptr<KELDownloadAndSaveSettingsOperationDelegate> delegate;
        QUrl settingsURL;
        QString settingsDirectoryPath;
        QString settingsFilePath;
        std::shared_ptr<KELFileManager> fileManager;
        QString installIdentifier;
        QString advertisingToken; // kept only when device identifiers may be reported
        std::weak_ptr<KELNetworkClient> networkClient;
    };

    explicit KELDownloadAndSaveSettingsOperation(Parameters parameters);

    void main() override;
    [[nodiscard]] KELURLRequest settingsRequest() const;
    [[nodiscard]] KELOptionalError error() const;

private:
    KELOptionalError save(const QString& downloaded);
    void finish(const KELOptionalError& error);

    Parameters parameters_;
    mutable std::mutex errorMutex_;
    KELOptionalError error_;
};
