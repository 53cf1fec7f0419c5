#pragma once
// The kit's error domain and its two error builders. Thread-safe (pure functions).

#include "platform/foundation/Error.h"

#include <QString>

#include <optional>

inline const QString UPNPErrorDomain = QStringLiteral("UPNPErrorDomain");

// Codes of "UPNPErrorDomain".
enum UPNPErrorCode {
    UPNPErrorInvalidHTTPStatus = -1001,
    UPNPErrorNoLocation = -1003,
    UPNPErrorArguments = -1005,
    UPNPErrorSoapUnknown = -2000,
    UPNPErrorSoapVersionMismatch = -2001,
    UPNPErrorSoapMustUnderstand = -2002,
    UPNPErrorSoapClient = -2003,
    UPNPErrorSoapServer = -2004,
};

// The message goes under the localized-description key when it is not empty.
platform::Error UPNPMakeError(qint64 code, const QString& message);
// With a non-zero underlying code, the user info also holds the error UPNPMakeError makes
// from that code and the message.
platform::Error UPNPMakeErrorWithUnderlying(qint64 code, qint64 underlyingCode, const QString& message);

// The underlying error stored in an error's user info, if any.
std::optional<platform::Error> UPNPUnderlyingError(const platform::Error& error);

// Sets *out when out is given.
inline void UPNPSetError(std::optional<platform::Error>* out, const platform::Error& error) {
    if (out)
        *out = error;
}
