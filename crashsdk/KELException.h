#pragma once
// The exception the SDK raises for a programming error: a malformed "Keel" dictionary in
// the bundle information, or an object that is not a kit handed to Keel::with(). It is
// not caught: a misconfigured application ends at start.

#include "crashsdk/CrashSDKExport.h"

#include <QString>

#include <stdexcept>

class CRASHSDK_EXPORT KELException : public std::runtime_error {
public:
    explicit KELException(const QString& reason);
    ~KELException() override;
    [[nodiscard]] QString name() const; // "KELException"
    [[nodiscard]] QString reason() const { return reason_; }

private:
    QString reason_;
};
