#pragma once
// The input of a fuzz run as page bytes and the response that brought them.

#include "torrents/tk/TKURLResponse.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

inline QByteArray fuzzBytes(const uint8_t* data, size_t size) {
    return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size));
}

inline TKURLResponse fuzzResponse(bool https = false) {
    TKURLResponse response;
    response.url = QUrl(https ? QStringLiteral("https://tracker.example:8443/search/page?q=show")
                              : QStringLiteral("http://tracker.example/search/page?q=show"));
    response.statusCode = 200;
    return response;
}
