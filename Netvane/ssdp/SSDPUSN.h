#pragma once
// A USN split into its parts: "uuid:X::urn:domain:device|service:Type:Version". Plain value.

#include <QString>

class SSDPUSN {
public:
    explicit SSDPUSN(const QString& usn);

    // Null when absent.
    QString uuid, suffix, deviceType, serviceType, version, domain;
};
