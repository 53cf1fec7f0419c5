#pragma once
// The torrent search kit's errors, domain "TKErrorDomain", with messages that name the
// host that answered. Pure functions; any thread.

#include "platform/foundation/Error.h"
#include "torrents/tk/TKURLResponse.h"

#include <QLatin1StringView>

#include <optional>

inline constexpr QLatin1StringView TKErrorDomain{"TKErrorDomain"};

enum TKErrorCode : int {
    TKErrorInvalidHTTPResponse = -1001,
    TKErrorNoSearchTemplate = -1002,
    TKErrorSearchNotSupported = -1003,
    TKErrorNoResults = -1101,
    TKErrorNoTorrentURI = -1102,
};

namespace TKError {

// An error of `code` whose description is `format` with "%@" filled with the host of
// the response's URL (an empty text when the response has no host).
[[nodiscard]] platform::Error errorWithCode(int code, const QString& format, const TKURLResponse& response);
// The same with the message of the code's table entry.
[[nodiscard]] platform::Error errorWithCode(int code, const TKURLResponse& response);
// -1001 for an HTTP response whose status lies outside 200 to 299; otherwise nothing.
[[nodiscard]] std::optional<platform::Error> errorWithURLResponse(const TKURLResponse& response);

// The message format of a code.
[[nodiscard]] QString formatForCode(int code);

} // namespace TKError
