#include "webserver/_WSInternalWebServerTypes.h"

#include <cstring>

platform::Error _WSInternalWebServerMakeError(const QString& description, int code) {
    return platform::Error::withDescription(_WSInternalWebServerErrorDomain, code, description);
}

platform::Error _WSInternalWebServerMakePOSIXError(int errorNumber) {
    return platform::Error::withDescription(_WSInternalWebServerPOSIXErrorDomain, errorNumber,
                                            QString::fromLocal8Bit(std::strerror(errorNumber)));
}

_WSInternalWebServerHeaderFields::_WSInternalWebServerHeaderFields(
    std::initializer_list<std::pair<QString, QString>> fields) {
    for (const auto& [name, value] : fields)
        set(name, value);
}

bool _WSInternalWebServerHeaderFields::contains(const QString& name) const {
    return m_fields.contains(name.toLower());
}

std::optional<QString> _WSInternalWebServerHeaderFields::value(const QString& name) const {
    const auto it = m_fields.constFind(name.toLower());
    if (it == m_fields.constEnd())
        return std::nullopt;
    return it->value;
}

void _WSInternalWebServerHeaderFields::set(const QString& name, const QString& value) {
    Field& field = m_fields[name.toLower()];
    if (field.name.isEmpty())
        field.name = name;
    field.value = value;
}

void _WSInternalWebServerHeaderFields::remove(const QString& name) {
    m_fields.remove(name.toLower());
}

bool _WSInternalWebServerHeaderFields::operator==(const _WSInternalWebServerHeaderFields& other) const {
    if (m_fields.size() != other.m_fields.size())
        return false;
    for (auto it = m_fields.cbegin(), jt = other.m_fields.cbegin(); it != m_fields.cend(); ++it, ++jt) {
        if (it.key() != jt.key() || it->value != jt->value)
            return false;
    }
    return true;
}
