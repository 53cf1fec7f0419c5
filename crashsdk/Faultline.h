#pragma once
// The crash kit's public object, as the application hands it to Keel::with(). Until crash
// capture and reports arrive, it carries the kit's identity and start: starting it logs
// its version and starts the analytics kit when one is registered.
// Thread rules: sharedInstance() and start() on the main thread at launch.

#include "crashsdk/CrashSDKExport.h"
#include "crashsdk/KELKit.h"

#include <atomic>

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

private:
    Faultline() = default;
    std::atomic<bool> started_{false};
};
