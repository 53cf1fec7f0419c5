/*
 * Builds error values and renders them as text; equality covers the domain, the code and the whole
 * user-info map, so errors that differ only in description are unequal.
 */
#include "platform/foundation/Error.h"

namespace platform {

const QString Error::LocalizedDescriptionKey = QStringLiteral("NSLocalizedDescription");
const QString Error::UnderlyingErrorKey = QStringLiteral("NSUnderlyingError");

Error::Error(QString domain, int code, QVariantMap userInfo)
    : m_domain(std::move(domain))
    , m_code(code)
    , m_userInfo(std::move(userInfo)) {}

Error Error::withDescription(QString domain, int code, const QString& description) {
    return Error(std::move(domain), code, {{LocalizedDescriptionKey, description}});
}

QString Error::localizedDescription() const {
    const QVariant description = m_userInfo.value(LocalizedDescriptionKey);
    // Only a real string counts: a missing key gives an invalid variant, and a number stored there
    // is not converted but leads to the generic phrase.
    if (description.typeId() == QMetaType::QString)
        return description.toString();
    return QStringLiteral("The operation couldn\u2019t be completed. (%1 error %2.)")
        .arg(m_domain)
        .arg(m_code);
}

bool Error::operator==(const Error& other) const {
    return m_domain == other.m_domain && m_code == other.m_code && m_userInfo == other.m_userInfo;
}

} // namespace platform
