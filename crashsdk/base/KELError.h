#pragma once
// The kit's error value: a domain, an integer code and a user-info map, as every failure
// of the kit is reported. Plain value; any thread.

#include <QString>
#include <QVariantMap>

#include <optional>

struct KELError {
    QString domain;
    qint64 code = 0;
    QVariantMap userInfo;

    // The user info's "NSLocalizedDescription", else a text made of the domain and code.
    [[nodiscard]] QString localizedDescription() const;
    [[nodiscard]] bool is(const QString& errorDomain, qint64 errorCode) const {
        return domain == errorDomain && code == errorCode;
    }
};

using KELOptionalError = std::optional<KELError>;

// The URL-loading errors the kit's transport reports.
namespace KELURLError {
inline const QString domain = QStringLiteral("NSURLErrorDomain");
constexpr qint64 cancelled = -999;
constexpr qint64 timedOut = -1001;
constexpr qint64 cannotFindHost = -1003;
constexpr qint64 cannotConnectToHost = -1004;
constexpr qint64 networkConnectionLost = -1005;
constexpr qint64 dataLengthExceedsMaximum = -1103;
constexpr qint64 secureConnectionFailed = -1200;
constexpr qint64 unknown = -1;
} // namespace KELURLError

#include <QMetaType>
Q_DECLARE_METATYPE(KELError)
