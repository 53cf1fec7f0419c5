/*
 * Splits a USN at "::" and, when the second piece is a five-part urn, sorts its parts into device
 * or service type, version and domain.
 */
#include "Netvane/ssdp/SSDPUSN.h"

#include <QStringList>

using namespace Qt::StringLiterals;

SSDPUSN::SSDPUSN(const QString& usn) {
    const QStringList pieces = usn.split(u"::"_s);
    uuid = pieces.first();
    if (pieces.size() >= 2)
        suffix = pieces.at(1);
    if (!suffix.startsWith(u"urn:"_s))
        return;
    const QStringList parts = suffix.split(u':');
    if (parts.size() != 5)
        return;
    // The standard UPnP domain leaves this field null; other domains are stored as given.
    if (parts.at(1) != u"schemas-upnp-org"_s)
        domain = parts.at(1);
    if (parts.at(2) == u"device"_s) {
        deviceType = parts.at(3);
        version = parts.at(4);
    } else if (parts.at(2) == u"service"_s) {
        serviceType = parts.at(3);
        version = parts.at(4);
    }
}
