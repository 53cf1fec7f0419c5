#pragma once
// The byte layout of a cached response: a big-endian 32-bit length and the
// archived response, then a big-endian 32-bit length and the body. Pure
// functions; safe on any thread.

#include "core/kd/KDURLResponse.h"

#include <QByteArray>

#include <optional>

struct IMDBResponseRecord {
    // Each part is empty when the record was too short to hold it.
    std::optional<KDURLResponse> response;
    std::optional<QByteArray> body;

    [[nodiscard]] static QByteArray write(const KDURLResponse& response, const QByteArray& body);
    // Nothing for no data or fewer than 5 bytes; otherwise whatever could be read.
    [[nodiscard]] static std::optional<IMDBResponseRecord> read(const std::optional<QByteArray>& record);
};
