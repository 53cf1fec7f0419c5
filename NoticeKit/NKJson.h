#pragma once
// The JSON reading of message documents. It takes the standard JSON encodings (UTF-8,
// UTF-16 and UTF-32 in either byte order, with or without a byte-order mark) and keeps
// integers exact up to the unsigned 64-bit range, so that a numeric message id keeps every
// digit. Objects become QVariantMap, arrays QVariantList, null a std::nullptr_t value.
// The top level must be an object or an array. Any thread; no state.

#include "NoticeKit/NKMessage.h"

#include <QByteArray>
#include <QVariant>

namespace NKJson {

// The document's top-level value, or nothing with `error` set (domain Decoding, code a
// QJsonParseError::ParseError).
[[nodiscard]] std::optional<QVariant> parse(const QByteArray& data, NKError* error);

} // namespace NKJson
