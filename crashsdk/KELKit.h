#pragma once
// What a kit of the crash-reporting SDK answers: its identity, and how the SDK starts it.
// A kit is one process-wide object; handing the SDK that object or "its class" is the
// same thing here. Faultline (and, later, Tally) conform.

#include "crashsdk/CrashSDKExport.h"

#include <QString>

#include <optional>

class CRASHSDK_EXPORT KELKit {
public:
    virtual ~KELKit();
    // The kit's class name, as the kit registry and the Info.json "Kits" entries name it.
    [[nodiscard]] virtual QString kitClassName() const = 0;
    [[nodiscard]] virtual QString bundleIdentifier() const = 0;
    [[nodiscard]] virtual QString kitDisplayVersion() const = 0;
    // Optional: std::nullopt when the kit does not answer.
    [[nodiscard]] virtual std::optional<QString> kitBuildVersion() const;
    // Optional: starts the kit; false when the kit does not answer it.
    virtual bool initializeIfNeeded();
};

// One element handed to Keel::with(): a kit, or any other object (by its description),
// which the SDK refuses.
struct KELKitArgument {
    KELKitArgument(KELKit& kit) // NOLINT: a kit converts implicitly, as a class would
        : kit(&kit), description(kit.kitClassName()) {}
    KELKitArgument(QString object) // NOLINT: so does any other object
        : description(std::move(object)) {}
    KELKit* kit = nullptr;
    QString description;
};
