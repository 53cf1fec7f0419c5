/*
 * Builds the server's errors, writes buffers to file descriptors and implements the header map
 * that ignores case. Header fields are stored under a lower-cased key, while the name as first
 * spelled is kept beside the value for output. Look-ups make that key in a stack buffer where they
 * can, so whatever is stored must own its characters.
 */
#include "webserver/_WSInternalWebServerTypes.h"

#include <algorithm>
#include <array>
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
        // A write of zero bytes sets no errno and would repeat forever, so it is reported as a
        // full disk.
        if (written == 0)
            return ENOSPC;
        // After a short write the rest follows: of 10 bytes with 4 written, the next call gets
        // `bytes` + 4 and length 6.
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

namespace {
// The key of a field name for a look-up. An ASCII name of usual length is lower-cased into
// `buffer` and wrapped without a copy: requests look up several names each.
QString lookupKey(const QString& name, std::array<char16_t, 64>& buffer) {
    if (name.size() > qsizetype(buffer.size()))
        return name.toLower();
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t c = name.at(i).unicode();
        // Other letters need Unicode case mapping, so the half-filled buffer is given up for
        // toLower.
        if (c >= 0x80)
            return name.toLower();
        // 'C' is 67 and the two cases lie 32 apart, which gives 99, 'c'.
        buffer[std::size_t(i)] = c >= u'A' && c <= u'Z' ? char16_t(c + (u'a' - u'A')) : c;
    }
    // The string only points into `buffer`, so the caller's array must outlive the key.
    return QString::fromRawData(reinterpret_cast<const QChar*>(buffer.data()), name.size());
}
} // namespace

bool _WSInternalWebServerHeaderFields::contains(const QString& name) const {
    std::array<char16_t, 64> buffer;
    return m_fields.contains(lookupKey(name, buffer));
}

std::optional<QString> _WSInternalWebServerHeaderFields::value(const QString& name) const {
    std::array<char16_t, 64> buffer;
    const auto it = m_fields.constFind(lookupKey(name, buffer));
    if (it == m_fields.constEnd())
        return std::nullopt;
    return it->value;
}

void _WSInternalWebServerHeaderFields::set(const QString& name, const QString& value) {
    std::array<char16_t, 64> buffer;
    const QString key = lookupKey(name, buffer);
    auto it = m_fields.find(key);
    // Inserting `key` itself would leave the map pointing at this function's stack after it
    // returns.
    if (it == m_fields.end())
        it = m_fields.insert(QString(key.constData(), key.size()), Field{}); // owns its characters
    // Only a field just inserted has no name yet: "Content-Type" set again as "content-type" keeps
    // the first spelling and takes the new value.
    if (it->name.isEmpty())
        it->name = name;
    it->value = value;
}

void _WSInternalWebServerHeaderFields::remove(const QString& name) {
    m_fields.remove(name.toLower());
}

bool _WSInternalWebServerHeaderFields::operator==(const _WSInternalWebServerHeaderFields& other) const {
    if (m_fields.size() != other.m_fields.size())
        return false;
    // Both maps run in key order and have equal sizes, so walking them in step compares like with
    // like. Spelling is left out: "Host" equals "host".
    for (auto it = m_fields.cbegin(), jt = other.m_fields.cbegin(); it != m_fields.cend(); ++it, ++jt) {
        if (it.key() != jt.key() || it->value != jt->value)
            return false;
    }
    return true;
}

QString _WSInternalWebServerHeaderLines(const _WSInternalWebServerHeaderFields& fields) {
    QList<_WSInternalWebServerHeaderFields::Field> sorted = fields.fields();
    // This comparison is by character code, unlike the map's order: "B" comes before "a" here,
    // after it there.
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    QString text;
    for (const auto& field : sorted)
        text += u'\n' + field.name + u": "_s + field.value;
    return text;
}
