/*
 * Builds errors in the kit's domain and reads back the one nested in another error's user info.
 * Codes pass through a clamp to int on the way in.
 */
#include "Netvane/UPNPError.h"

#include <QVariant>

#include <limits>

namespace {

// Out-of-range codes stick to the nearest limit instead of wrapping: 3000000000 becomes
// 2147483647.
int clampCode(qint64 code) {
    if (code > std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    if (code < std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    return static_cast<int>(code);
}

} // namespace

platform::Error UPNPMakeError(qint64 code, const QString& message) {
    QVariantMap info;
    if (!message.isEmpty())
        info.insert(platform::Error::LocalizedDescriptionKey, message);
    return platform::Error(UPNPErrorDomain, clampCode(code), info);
}

platform::Error UPNPMakeErrorWithUnderlying(qint64 code, qint64 underlyingCode, const QString& message) {
    QVariantMap info;
    // An underlying code of 0 means there is none, so the key is left out.
    if (underlyingCode != 0)
        info.insert(platform::Error::UnderlyingErrorKey, QVariant::fromValue(UPNPMakeError(underlyingCode, message)));
    if (!message.isEmpty())
        info.insert(platform::Error::LocalizedDescriptionKey, message);
    return platform::Error(UPNPErrorDomain, clampCode(code), info);
}

std::optional<platform::Error> UPNPUnderlyingError(const platform::Error& error) {
    const QVariant value = error.userInfo().value(platform::Error::UnderlyingErrorKey);
    // A missing key yields an invalid QVariant, whose type differs too, so the cast below only
    // sees an Error.
    if (value.metaType() != QMetaType::fromType<platform::Error>())
        return std::nullopt;
    return *static_cast<const platform::Error*>(value.constData());
}
