#pragma once
// One request of the catalogue's URL session: method, address and body. A value.

#include <QByteArray>
#include <QUrl>

struct IMDBURLRequest {
    QByteArray method = "GET";
    QUrl url;
    QByteArray body;
};
