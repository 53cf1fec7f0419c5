#pragma once
// Small value types shared by the embedded HTTP server's requests, responses and
// connections. Plain values: safe to copy between threads.

#include "platform/foundation/Error.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <cstdint>
#include <optional>

// The all-ones length: as a length "not given", as a range position "absent".
inline constexpr quint64 kWSMaxLength = UINT64_MAX;

// A byte range of a request or file; (kWSMaxLength, 0) is "no range".
struct _WSInternalWebServerByteRange {
    quint64 location = kWSMaxLength;
    quint64 length = 0;
    bool operator==(const _WSInternalWebServerByteRange&) const = default;
};

// Name -> value of a URL query or URL-encoded form, in ascending name order.
using _WSInternalWebServerFormFields = QMap<QString, QString>;

// Errors of the server itself, of files and of zlib.
inline const QString _WSInternalWebServerErrorDomain = QStringLiteral("_WSInternalWebServerErrorDomain");
inline const QString _WSInternalWebServerPOSIXErrorDomain = QStringLiteral("NSPOSIXErrorDomain");
inline const QString _WSInternalWebServerZlibErrorDomain = QStringLiteral("ZlibErrorDomain");
// The code of the server's own failures.
inline constexpr int kWSErrorCodeFailure = -1;
// The code of a body refused for its size; the connection answers it with 413.
inline constexpr int kWSErrorCodeBodyTooLarge = 413;

// An error of the server's domain with a description.
platform::Error _WSInternalWebServerMakeError(const QString& description, int code = kWSErrorCodeFailure);
// An error of the POSIX domain for `errorNumber`, described by strerror.
platform::Error _WSInternalWebServerMakePOSIXError(int errorNumber);
// An error of the zlib domain with zlib's result `code`.
platform::Error _WSInternalWebServerMakeZlibError(int code);
// An error of the server's domain for a body refused for its size.
platform::Error _WSInternalWebServerMakeBodyTooLargeError(
    const QString& description = QStringLiteral("Request body too large"));
// The system's text for `errorNumber` (strerror).
QString _WSInternalWebServerErrnoText(int errorNumber);
// Writes all `length` bytes to the file `fd`, going on after short writes and
// interruptions. Returns 0, or the errno of the write that failed.
int _WSInternalWebServerWriteAll(int fd, const char* bytes, qsizetype length);
// Stores `error` in `out` when the caller asked for it.
inline void _WSInternalWebServerSetError(std::optional<platform::Error>* out, platform::Error error) {
    if (out)
        *out = std::move(error);
}

// Header fields of a request or response. Names are matched without regard to case and
// keep the spelling first received; iteration is in ascending order of the lower-cased names.
class _WSInternalWebServerHeaderFields {
public:
    struct Field {
        QString name;
        QString value;
    };

    _WSInternalWebServerHeaderFields() = default;
    _WSInternalWebServerHeaderFields(std::initializer_list<std::pair<QString, QString>> fields);

    bool contains(const QString& name) const;
    std::optional<QString> value(const QString& name) const;
    // Sets a field, replacing any field of that name (the first spelling stays).
    void set(const QString& name, const QString& value);
    void remove(const QString& name);
    bool isEmpty() const { return m_fields.isEmpty(); }
    qsizetype size() const { return m_fields.size(); }
    QList<Field> fields() const { return m_fields.values(); }
    bool operator==(const _WSInternalWebServerHeaderFields&) const;

private:
    QMap<QString, Field> m_fields; // by lower-cased name
};

// "\nName: value" for each field, in ascending order of the names as spelled.
QString _WSInternalWebServerHeaderLines(const _WSInternalWebServerHeaderFields& fields);
