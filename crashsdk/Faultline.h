#pragma once
// The crash kit's one public object, as the application hands it to Keel::with(). Started
// once, it prepares the report store, installs the crash capture, deals with the reports
// of earlier runs (symbolicated, packaged and uploaded, or first shown to the delegate or
// the user), makes the beta controller in distribution-signed builds and starts the
// analytics kit. It also offers the kit's public operations: the user's identity, custom
// keys, recorded errors and custom exceptions, custom analytics events, forced crashes.
//
// Thread rules: sharedInstance() and start() on the main thread at launch; the recording
// operations from any thread (they wait for their write on the logging queue); the
// delegate is asked on the kit's work queue, faultlineDidDetectCrash on the crashing thread.

#include "crashsdk/CrashSDKExport.h"
#include "crashsdk/FLTAlertPresenter.h"
#include "crashsdk/KELKit.h"

#include <QDateTime>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class Faultline;

// What an earlier run's report tells the application's kit delegate.
struct CRASHSDK_EXPORT FaultlineReportInfo {
    QString identifier;
    bool isCrash = false;
    std::optional<QDateTime> dateCreated;
    std::optional<QString> bundleVersion;
    std::optional<QString> bundleShortVersionString;
    // Add keys and user details to that report, before the completion hands it on (on
    // the kit's work queue, or any thread until then); they go into the report's own files.
    std::function<void(const QVariant& value, const QString& key)> setObjectValue;
    std::function<void(const QString& identifier)> setUserIdentifier;
    std::function<void(const QString& name)> setUserName;
    std::function<void(const QString& email)> setUserEmail;
};

// The application's kit delegate. Every method is optional: answers() says which it
// implements, so that "when the delegate answers" is one call.
class CRASHSDK_EXPORT FaultlineDelegate {
public:
    enum class Method { DidDetectReport, CanUseBackgroundSessions, DidDetectCrash, EnsureDeliveryOfUnixSignal };
    virtual ~FaultlineDelegate();
    [[nodiscard]] virtual bool answers(Method) const { return false; }
    // The completion takes "submit" and may be called on any thread.
    virtual void faultlineDidDetectReportForLastExecution(const FaultlineReportInfo&, std::function<void(bool)> completion) {
        completion(true);
    }
    virtual bool faultlineCanUseBackgroundSessions(Faultline&) { return true; }
    virtual void faultlineDidDetectCrash(Faultline&) {}
    virtual bool faultlineEnsureDeliveryOfUnixSignal(Faultline&, int) { return false; }
};

class CRASHSDK_EXPORT Faultline final : public KELKit {
public:
    // The one instance; made (and registered as a kit) on first use.
    static Faultline& sharedInstance();

    [[nodiscard]] QString kitClassName() const override;
    [[nodiscard]] QString bundleIdentifier() const override; // "com.faultline.mac"
    [[nodiscard]] QString kitDisplayVersion() const override; // "3.7.0"
    [[nodiscard]] std::optional<QString> kitBuildVersion() const override; // "102"
    bool initializeIfNeeded() override;                                    // start()

    [[nodiscard]] QString version() const { return kitDisplayVersion(); }
    // Runs once per process.
    void start();
    [[nodiscard]] bool isFaultlineStarted() const { return started_.load(); }
    // Sets the API key and starts the kits through Keel (the delegate first, when given).
    static Faultline& startWithAPIKey(const QString& APIKey, std::shared_ptr<FaultlineDelegate> delegate = nullptr);

    [[nodiscard]] bool debugMode() const;
    void setDebugMode(bool debug);
    [[nodiscard]] std::shared_ptr<FaultlineDelegate> delegate() const;
    void setDelegate(std::shared_ptr<FaultlineDelegate> delegate);
    // How the user is asked before a report is sent (prompt_enabled); app/ sets it.
    void setAlertPresenter(std::shared_ptr<FLTAlertPresenter> presenter);
    [[nodiscard]] QString APIKey() const;
    [[nodiscard]] bool isFirstInstall() const;
    // The install identifier of an older kit on this machine, else Keel's.
    [[nodiscard]] QString installID() const;

    void setUserIdentifier(const QString& identifier);
    void setUserName(const QString& name);
    void setUserEmail(const QString& email);
    void setDevelopmentPlatformName(const QString& name);
    void setDevelopmentPlatformVersion(const QString& version);
    // Write-only: reading logs so and gives nothing.
    [[nodiscard]] std::optional<QString> developmentPlatformName() const;
    [[nodiscard]] std::optional<QString> developmentPlatformVersion() const;
    void setObjectValue(const QVariant& value, const QString& key);
    void setIntValue(int value, const QString& key) { setObjectValue(value, key); }
    void setBoolValue(bool value, const QString& key) { setObjectValue(value, key); }
    void setFloatValue(float value, const QString& key) { setObjectValue(value, key); }

    // An error: domain, code and user info, recorded with the current call stack.
    void recordError(const QString& domain, qint64 code, const QVariantMap& userInfo = {},
                     const QVariantMap& additionalUserInfo = {});
    void recordCustomExceptionName(const QString& name, const QString& reason, const QStringList& frameSymbols = {});
    // Stops the process at once with an illegal-instruction trap.
    [[noreturn]] void crash();
    // Throws an uncaught C++ exception "FaultlineTestException".
    [[noreturn]] void throwException();
    static void logEvent(const QString& name, const QVariantMap& attributes = {});

    // Web-view error monitoring: no web engine exists here, so nothing is installed and
    // the failure is logged.
    void monitorErrorsForWebViewConfiguration(const QString& configuration);
    // A script message of the page's error hook; a body that is not a map records nothing.
    void didReceiveScriptMessage(const QVariant& body);

    // The historic install identifier's file (an older kit's user defaults), for tests.
    [[nodiscard]] static QString historicUserDefaultsPath();

    struct Private;

private:
    Faultline();
    ~Faultline() override;
    std::atomic<bool> started_{false};
    // Shared: the controllers keep weak references to it as their delegate.
    std::shared_ptr<Private> d;
};
