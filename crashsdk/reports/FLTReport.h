#pragma once
// The public view of one report of an earlier run, as the kit hands it to the
// application's kit delegate: its identity, dates and versions, whether it is a crash,
// and keys and user details recorded into that report's own key files (not the running
// report's) before it is sent. Key writes are dropped until the crash context exists.
// Used from the thread that received it; the writes themselves run on the logging queue.

#include "crashsdk/reports/FLTInternalReport.h"

#include <QByteArray>
#include <QDateTime>
#include <QVariant>

#include <cstdint>
#include <memory>
#include <optional>

class FLTReport {
public:
    explicit FLTReport(std::shared_ptr<FLTInternalReport> internalReport);

    [[nodiscard]] const std::shared_ptr<FLTInternalReport>& internalReport() const { return internalReport_; }
    [[nodiscard]] QString identifier() const { return internalReport_->identifier(); }
    [[nodiscard]] std::optional<QString> bundleVersion() const { return internalReport_->bundleVersion(); }
    [[nodiscard]] std::optional<QString> bundleShortVersionString() const {
        return internalReport_->bundleShortVersionString();
    }
    [[nodiscard]] std::optional<QDateTime> dateCreated() const { return internalReport_->dateCreated(); }
    [[nodiscard]] std::optional<QDateTime> crashedOnDate() const { return dateCreated(); }
    [[nodiscard]] std::optional<QString> OSVersion() const { return internalReport_->OSVersion(); }
    [[nodiscard]] std::optional<QString> OSBuildVersion() const { return internalReport_->OSBuildVersion(); }
    [[nodiscard]] bool isCrash() const { return internalReport_->isCrash(); }
    [[nodiscard]] std::optional<QVariantMap> customKeys() const { return std::nullopt; }
    // Write-only in effect: reading gives nothing.
    [[nodiscard]] std::optional<QString> userIdentifier() const { return std::nullopt; }
    [[nodiscard]] std::optional<QString> userName() const { return std::nullopt; }
    [[nodiscard]] std::optional<QString> userEmail() const { return std::nullopt; }

    void setUserIdentifier(const QString& identifier);
    void setUserName(const QString& name);
    void setUserEmail(const QString& email);
    void setObjectValue(const QVariant& value, const QString& key);
    void recordValueForInternalKey(const QVariant& value, const QString& key);
    void recordValueForUserKey(const QVariant& value, const QString& key);

private:
    const std::shared_ptr<FLTInternalReport> internalReport_;
    uint32_t internalKeyCount_ = 0;
    uint32_t userKeyCount_ = 0;
    const QByteArray internalCompacted_;
    const QByteArray internalIncremental_;
    const QByteArray userCompacted_;
    const QByteArray userIncremental_;
};
