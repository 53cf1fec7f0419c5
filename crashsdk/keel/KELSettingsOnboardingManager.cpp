/*
 * Downloads the settings, creates or updates the application at the service when they ask for it,
 * and announces the result. beginSettingsAndOnboardingOperationsWithAPIKey() stores the key and
 * kit versions and starts a download; each completion callback then picks the next step. A
 * successful create leads to a second download, an update is the last request, and
 * finishNetworkingSession() closes each path. mutex_ covers the key, kit versions, current
 * operations and attempted flag while the flow runs, and is released before an operation starts.
 */
#include "crashsdk/keel/KELSettingsOnboardingManager.h"

#include "crashsdk/base/KELBundle.h"
#include "crashsdk/base/KELLog.h"
#include "crashsdk/base/KELNotificationCenter.h"

#include <QStandardPaths>

using namespace Qt::StringLiterals;

std::shared_ptr<KELSettingsOnboardingManager> KELSettingsOnboardingManager::create(
    std::shared_ptr<KELApplicationIdentiferModel> model, Options options) {
    // The operations get their delegate through weak_from_this(), which is empty unless a
    // shared_ptr owns the manager.
    auto manager = std::shared_ptr<KELSettingsOnboardingManager>(new KELSettingsOnboardingManager);
    // The file manager is filled in before KELSettings receives it, and options is moved last
    // because the lines between still read from it.
    if (!options.fileManager)
        options.fileManager = std::make_shared<KELFileManager>();
    manager->model_ = std::move(model);
    manager->settingsModel_ = std::make_shared<KELSettings>(settingsPath(), options.fileManager);
    manager->networkClient_ = KELNetworkClient::create(nullptr, options.pinnedCertificates);
    manager->options_ = std::move(options);
    return manager;
}

// The delegate link is weak, so running operations don't keep the manager alive and are cancelled
// here.
KELSettingsOnboardingManager::~KELSettingsOnboardingManager() {
    if (onboardingOperation_)
        onboardingOperation_->cancel();
    if (downloadOperation_)
        downloadOperation_->cancel();
    if (networkClient_)
        networkClient_->invalidateAndCancel();
}

QVariantMap KELSettingsOnboardingManager::configuration() {
    return KELBundle::objectForInfoDictionaryKey(u"Faultline"_s).toMap();
}

QVariantMap KELSettingsOnboardingManager::defaultConfiguration() {
    return {
        {u"SettingsEndpoint"_s, u"https://crash-settings.quenvo.com"_s},
        {u"ConfigureEndpoint"_s, u"https://crash-configure.quenvo.com"_s},
    };
}

QVariant KELSettingsOnboardingManager::configurationValue(const QString& key, const QByteArray& environmentName,
                                                          const QVariantMap& defaults,
                                                          const std::function<void(const QString& value)>& overridden) {
    // A variable that is set but empty still wins and gives an empty value. Next comes the Info
    // dictionary, then the defaults; a key found in none of them gives an invalid QVariant.
    if (qEnvironmentVariableIsSet(environmentName.constData())) {
        const QString value = qEnvironmentVariable(environmentName.constData());
        if (overridden)
            overridden(value);
        return value;
    }
    const QVariantMap fromInfo = configuration();
    if (fromInfo.contains(key))
        return fromInfo.value(key);
    return defaults.value(key);
}

QVariant KELSettingsOnboardingManager::valueForConfigurationKey(const QString& key) const {
    // The environment variable has the same name as the key, so SettingsEndpoint in the
    // environment replaces the configured endpoint.
    return configurationValue(key, key.toUtf8(), defaultConfiguration());
}

QString KELSettingsOnboardingManager::settingsDirectoryPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + u'/' + u"%1.data"_s.arg(KELSDK::identifier) +
           u'/' + KELBundle::bundleIdentifier();
}

QString KELSettingsOnboardingManager::settingsPath() {
    return settingsDirectoryPath() + u"/settings.json"_s;
}

QUrl KELSettingsOnboardingManager::settingsURL() const {
    // Taking the hash may encode the icon to PNG on this thread. A missing model or icon gives
    // empty texts, which drop out of the query.
    const std::shared_ptr<KELIcon> icon = model_ ? model_->icon() : nullptr;
    return KELSettings::settingsURLForEndpoint(valueForConfigurationKey(u"SettingsEndpoint"_s).toString(),
                                               model_ ? model_->instanceIdentifier() : QString(),
                                               icon ? icon->dataHash() : QString());
}

void KELSettingsOnboardingManager::beginSettingsAndOnboardingOperationsWithAPIKey(const QString& APIKey,
                                                                                 const QVariantMap& kitVersions) {
    {
        std::lock_guard lock(mutex_);
        APIKey_ = APIKey;
        kitVersionsByKitBundleIdentifier_ = kitVersions;
    }
    beginSettingsDownload();
}

// Runs for the first download and again after a successful create, asking for the URL, install
// identifier and advertising token each time.
void KELSettingsOnboardingManager::beginSettingsDownload() {
    KELDownloadAndSaveSettingsOperation::Parameters parameters;
    {
        std::lock_guard lock(mutex_);
        parameters.APIKey = APIKey_;
    }
    parameters.delegate = weak_from_this();
    parameters.settingsURL = settingsURL();
    parameters.settingsDirectoryPath = settingsDirectoryPath();
    parameters.settingsFilePath = settingsPath();
    parameters.fileManager = options_.fileManager;
    parameters.installIdentifier = model_ ? model_->installID() : QString();
    parameters.advertisingToken = options_.advertisingToken ? options_.advertisingToken() : QString();
    parameters.networkClient = networkClient_;
    auto operation = std::make_shared<KELDownloadAndSaveSettingsOperation>(std::move(parameters));
    {
        std::lock_guard lock(mutex_);
        downloadOperation_ = operation;
    }
    operation->start();
}

void KELSettingsOnboardingManager::beginOnboarding(bool create, const QString& endpointString) {
    KELOnboardingOperation::Parameters parameters;
    std::shared_ptr<KELOnboardingOperation> previous;
    {
        std::lock_guard lock(mutex_);
        previous = onboardingOperation_;
        parameters.APIKey = APIKey_;
        parameters.kitVersionsByKitBundleIdentifier = kitVersionsByKitBundleIdentifier_;
    }
    if (previous)
        previous->cancel();
    parameters.delegate = weak_from_this();
    parameters.shouldCreate = create;
    parameters.appIdentifierModel = model_;
    parameters.endpointString = endpointString;
    parameters.networkClient = networkClient_;
    auto operation = std::make_shared<KELOnboardingOperation>(std::move(parameters));
    {
        // Stored before start(), because a completion may reset onboardingOperation_, and storing
        // afterwards could put a finished operation back.
        std::lock_guard lock(mutex_);
        onboardingOperation_ = operation;
    }
    operation->start();
}

// create() makes the client once and nothing here replaces it, so this belongs only where the flow
// starts no further request.
void KELSettingsOnboardingManager::finishNetworkingSession() {
    networkClient_->invalidateAndCancel();
    tell(Event::Finished);
}

void KELSettingsOnboardingManager::postSettingsDownloadCompletedNotification() {
    KELLog::debug(u"[Keel] Settings are available for consumption"_s);
    KELNotificationCenter::defaultCenter().post(KELSettingsAvailableNotification);
    tell(Event::SettingsAvailable);
}

// Settings with status new give the events SettingsDownloaded, AppCreated, SettingsDownloaded,
// SettingsAvailable, Finished when all succeeds, so they are announced only after the second
// download. With update_required they are announced at once, followed by AppUpdated and Finished.
void KELSettingsOnboardingManager::operationDidDownloadAndSaveSettingsWithError(KELDownloadAndSaveSettingsOperation&,
                                                                                 const KELOptionalError& error) {
    tell(Event::SettingsDownloaded, error);
    if (error) {
        KELLog::log(u"[Keel] failed to download settings %1"_s.arg(error->localizedDescription()));
        return finishNetworkingSession();
    }
    KELLog::debug(u"[Keel] settings downloaded successfully"_s);
    // The file has just been replaced; without this the checks below could read the document kept
    // from before.
    settingsModel_->clearSettingsDictionary();
    bool attempted = false;
    {
        std::lock_guard lock(mutex_);
        attempted = hasAttemptedAppConfigure_;
    }
    const QString endpoint = valueForConfigurationKey(u"ConfigureEndpoint"_s).toString();
    // The flag prevents a loop: if the status were still new after a create, each download would
    // start another create.
    if (attempted) {
        KELLog::debug(u"[Keel] App already onboarded in this run of the app"_s);
        postSettingsDownloadCompletedNotification();
        return finishNetworkingSession();
    }
    if (settingsModel_->appNeedsOnboarding()) {
        KELLog::debug(u"[Keel] Starting onboarding with app create"_s);
        {
            std::lock_guard lock(mutex_);
            // Set before the request goes out, so a failed create counts as an attempt too.
            hasAttemptedAppConfigure_ = true;
        }
        return beginOnboarding(true, endpoint);
    }
    postSettingsDownloadCompletedNotification();
    if (!settingsModel_->appUpdateRequired())
        return finishNetworkingSession();
    KELLog::debug(u"[Keel] Starting onboarding with app update"_s);
    {
        std::lock_guard lock(mutex_);
        hasAttemptedAppConfigure_ = true;
    }
    beginOnboarding(false, endpoint);
}

void KELSettingsOnboardingManager::onboardingOperationDidCompleteAppCreationWithError(KELOnboardingOperation&,
                                                                                      const KELOptionalError& error) {
    tell(Event::AppCreated, error);
    if (error) {
        KELLog::log(u"[Keel] unable to complete application configure: %1"_s.arg(error->localizedDescription()));
        return finishNetworkingSession();
    }
    {
        std::lock_guard lock(mutex_);
        // The completion that is running holds its own reference, so this doesn't destroy the
        // operation in the middle of its callback.
        onboardingOperation_.reset();
    }
    KELLog::debug(u"[Keel] completed configure"_s);
    // hasAttemptedAppConfigure_ is set by now, so this download ends by announcing the settings or
    // reporting its error.
    beginSettingsDownload();
}

void KELSettingsOnboardingManager::onboardingOperationDidCompleteAppUpdateWithError(KELOnboardingOperation&,
                                                                                    const KELOptionalError& error) {
    tell(Event::AppUpdated, error);
    // No request follows an update, so the session closes whether it failed or not; the settings
    // were announced before it began.
    finishNetworkingSession();
    if (error) {
        KELLog::log(u"[Keel] unable to complete application update: %1"_s.arg(error->localizedDescription()));
        return;
    }
    {
        std::lock_guard lock(mutex_);
        onboardingOperation_.reset();
    }
    KELLog::debug(u"[Keel] completed application update"_s);
}
