#include "webserver/_WSInternalWebServerTypes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <unistd.h>

using namespace Qt::StringLiterals;

platform::Error _WSInternalWebServerMakeError(const QString& description, int code) {
    return platform::Error::withDescription(_WSInternalWebServerErrorDomain, code, description);
}

platform::Error _WSInternalWebServerMakePOSIXError(int errorNumber) {
    return platform::Error::withDescription(_WSInternalWebServerPOSIXErrorDomain, errorNumber,
                                            _WSInternalWebServerErrnoText(errorNumber));
}

platform::Error _WSInternalWebServerMakeZlibError(int code) {
    return platform::Error(_WSInternalWebServerZlibErrorDomain, code);
}

platform::Error _WSInternalWebServerMakeBodyTooLargeError(const QString& description) {
    return _WSInternalWebServerMakeError(description, kWSErrorCodeBodyTooLarge);
}

int _WSInternalWebServerWriteAll(int fd, const char* bytes, qsizetype length) {
    while (length > 0) {
        const ssize_t written = ::write(fd, bytes, static_cast<size_t>(length));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (written == 0)
            return ENOSPC;
        bytes += written;
        length -= written;
    }
    return 0;
}

QString _WSInternalWebServerErrnoText(int errorNumber) {
    return QString::fromLocal8Bit(std::strerror(errorNumber));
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

QString _WSInternalWebServerHeaderLines(const _WSInternalWebServerHeaderFields& fields) {
    QList<_WSInternalWebServerHeaderFields::Field> sorted = fields.fields();
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    QString text;
    for (const auto& field : sorted)
        text += u'\n' + field.name + u": "_s + field.value;
    return text;
}
