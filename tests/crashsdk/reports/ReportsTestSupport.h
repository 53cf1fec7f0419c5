#pragma once
// Report directories for the report tests: a store in a temporary folder and reports
// written as record lines, as the capture leaves them. Main thread only.

#include "crashsdk/reports/FLTCrashReportingController.h"
#include "crashsdk/reports/FLTFileManager.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <utility>

namespace reportstest {

// A report store under a temporary root, its directories made.
struct Store {
    Store();
    QTemporaryDir root;
    std::shared_ptr<FLTFileManager> files;
    // A report directory in "active" named `identifier`, with a metadata record (api key,
    // session id, start time, host and application lines) and the given files.
    QString addReport(const QString& identifier, const QList<std::pair<QString, QByteArray>>& contents = {},
                      const QByteArray& apiKey = "\"0123456789abcdef\"");
};

// The kit's answers to the crash-reporting controller: an API key, no prompt, no crash
// callback, the given settings document, and Mach exceptions for SIGSEGV and SIGTRAP.
class KitStandIn final : public FLTCrashReportingControllerDelegate {
public:
    explicit KitStandIn(QVariantMap settings = {})
        : settings_(std::move(settings)) {}
    bool shouldInstallCrashCallback() override { return false; }
    void detectedCrash() override {}
    bool reportingControllerCanUseBackgroundSessions(FLTCrashReportingController&) override { return true; }
    bool reportingControllerMustInformDelegateOfReports(FLTCrashReportingController&) override { return false; }
    void reportingControllerDidDetectReportForLastExecution(FLTCrashReportingController&,
                                                            const std::shared_ptr<FLTInternalReport>&,
                                                            std::function<void(bool)> completion) override {
        completion(true);
    }
    void reportingControllerInternalDidDetectReportForLastExecution(FLTCrashReportingController&,
                                                                    const std::shared_ptr<FLTInternalReport>&) override {}
    bool reportingControllerEnsureDeliveryOfUnixSignal(FLTCrashReportingController&, int signal) override;
    QString APIKeyForCrashReportingController(FLTCrashReportingController&) override { return QStringLiteral("the-api-key"); }
    QString installIDForCrashReportingController(FLTCrashReportingController&) override { return QStringLiteral("install"); }
    bool isFirstInstallForCrashReportingController(FLTCrashReportingController&) override { return false; }
    FLTSettings settingsForCrashReportingController(FLTCrashReportingController&) override { return FLTSettings(settings_); }

private:
    QVariantMap settings_;
};

QByteArray metadataRecord(const QString& identifier, const QByteArray& apiKey = "\"0123456789abcdef\"");
void writeFile(const QString& path, const QByteArray& content);
QByteArray readFile(const QString& path);

} // namespace reportstest
