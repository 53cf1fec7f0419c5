#pragma once
// The crash-reporting SDK's one bootstrap object. The application sets debug off and calls
// Keel::with() once with its kits (the shared Faultline): the bundle information's "Keel"
// dictionary and API key are checked, the kits are started, and the settings download and
// the application's onboarding begin in the background. Keel also holds the identifiers
// every request and report of the SDK carries.
//
// A malformed "Keel" dictionary, or an object that is not a kit, raises KELException out
// of with(); the application does not catch it.
//
// Thread rules: with() and sharedSDK() are called on the main thread at launch (with()
// never waits on the network); the identifiers may be read from any thread afterwards.

#include "crashsdk/CrashSDKExport.h"
#include "crashsdk/KELException.h"
#include "crashsdk/KELKit.h"

#include <QList>
#include <QString>
#include <QVariantMap>

#include <memory>

class KELApplicationIdentiferModel;
class KELSettingsOnboardingManager;

class CRASHSDK_EXPORT Keel {
public:
    static Keel& sharedSDK();
    // Runs the start-up once per process on the shared instance; later calls only return it.
    static Keel& with(const QList<KELKitArgument>& kits);

    // A Keel of its own, for tests and tools; the shared one is made by sharedSDK().
    Keel();
    ~Keel();
    Keel(const Keel&) = delete;
    Keel& operator=(const Keel&) = delete;

    // The start-up, once per instance.
    Keel& start(const QList<KELKitArgument>& kits);

    void setDebug(bool debug);
    [[nodiscard]] bool debug() const;

    [[nodiscard]] QList<KELKit*> kitClasses() const;
    // The validated "Keel" dictionary (throws KELException when malformed).
    [[nodiscard]] QVariantMap keelConfig();
    // The API key; with none set, the "APIKey" of keelConfig() (so it may throw).
    [[nodiscard]] QString APIKey();
    void setAPIKey(const QString& key);

    [[nodiscard]] QString installID() const;
    [[nodiscard]] bool isFirstInstall() const;
    [[nodiscard]] QString executionIdentifier() const;
    [[nodiscard]] QString instanceIdentifier() const; // empty without an identifier model
    [[nodiscard]] QString advertisingToken() const;
    void setAdvertisingToken(const QString& token);
    // The parsed settings document, empty when there is none.
    [[nodiscard]] QVariantMap settings() const;

    [[nodiscard]] QVariantMap kitVersionsByKitBundleIdentifier() const;
    [[nodiscard]] QVariantMap configurationDictionaryForKit(const KELKit& kit);
    static QVariantMap configurationDictionaryForKitClass(const KELKit& kit); // of the shared instance

    [[nodiscard]] std::shared_ptr<KELSettingsOnboardingManager> settingsAndOnboardingManager() const;
    [[nodiscard]] std::shared_ptr<KELApplicationIdentiferModel> applicationIdentifierModel() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// The SDK's identifier and version.
CRASHSDK_EXPORT extern const char* const KeelSDKIdentifier; // "io.keel.sdk.mac"
CRASHSDK_EXPORT extern const char* const KeelSDKVersion;    // "1.6.6"
