#pragma once
// The crash kit's requests to its service (report upload, beta check): the cache policy,
// the time-out and the kit's ten fixed headers, in their order. Pure; any thread.

#include "crashsdk/network/KELURLBuilder.h"
#include "crashsdk/network/KELURLRequest.h"

#include <QString>

namespace FLTServiceRequest {

inline const QByteArray userAgent = "Faultline Mac SDK/3.7.0";
inline const QByteArray developerToken = "a1b2c3d4e5f60718293a4b5c6d7e8f9012345678";

// A header value without CR or LF, so that no value can end its header early.
[[nodiscard]] QByteArray headerValue(const QString& value);
// <base><prefix>"mac""/apps/"<bundle identifier><suffix>, each piece appended as it is.
[[nodiscard]] KELURLBuilder applicationURLBuilder(const QString& base, const QString& prefix,
                                                  const QString& bundleIdentifier, const QString& suffix);
[[nodiscard]] KELURLRequest requestWithURL(const QUrl& url, double timeout, const QString& APIKey,
                                           const QByteArray& method);

} // namespace FLTServiceRequest
