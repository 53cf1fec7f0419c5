#pragma once
// Reads a chunked request body from a buffer that grows as bytes arrive, handing chunk data
// on as soon as it is there, so that no chunk has to fit in memory whole. Not thread-safe;
// owned by one connection.

#include <QByteArray>
#include <QByteArrayView>

#include <functional>
#include <optional>

class _WSInternalWebServerChunkScanner {
public:
    enum class Status { NeedMore, Complete, InvalidLength, MissingCRLF, SinkFailed };
    // Receives body bytes; false stops the scan.
    using Sink = std::function<bool(const QByteArray& data)>;

    // Consumes what it can from the front of `buffer`.
    Status scan(QByteArray& buffer, const Sink& sink);

    // Reads a chunk-size field (before any ";") the way strtol does with base 16; nothing
    // when characters are left over, the value is negative, or it is 7fffffffffffffff or more.
    static std::optional<qint64> parseChunkSize(QByteArrayView field);

private:
    enum class State { SizeLine, Data, DataEnd, Trailer, Done };
    State m_state = State::SizeLine;
    quint64 m_remaining = 0;
};
