#pragma once
// Helpers shared by the control point's tests: entries and loaded devices over the fake device.

#include "Netvane/UPNPManager.h"
#include "Netvane/standard/UPNPStandardDevices.h"

#include "tests/support/FakeUPnPDevice.h"

#include <QUrl>

namespace netvanetest {

inline SSDPDevicePtr entryFor(const QString& usn, const QUrl& location) {
    using namespace Qt::StringLiterals;
    auto entry = std::make_shared<SSDPDevice>(usn);
    const qsizetype split = usn.indexOf(u"::"_s);
    const QString suffix = split < 0 ? QString() : usn.mid(split + 2);
    if (suffix.startsWith(u"urn:"_s)) {
        entry->setURN(suffix);
        const QStringList parts = suffix.split(u':');
        entry->setType(parts.value(3));
        entry->setVersion(parts.value(4));
        entry->setDeviceType(parts.value(2) == u"service"_s ? SSDPDevice::Service : SSDPDevice::RootDevice);
    }
    entry->setLocation(location.toString());
    return entry;
}

// The shared manager (made on the main thread) and the standard classes registered.
inline std::shared_ptr<UPNPManager> manager() {
    registerStandardUPnPTypes();
    return UPNPManager::sharedManager();
}

inline UPNPDevicePtr loadedRenderer(qvtest::FakeUPnPDevice& fake, const QString& version = QStringLiteral("1")) {
    manager();
    auto device = UPNPDevice::deviceWithSSDPDevice(
        entryFor(QStringLiteral("uuid:fake-renderer-0001::urn:schemas-upnp-org:device:MediaRenderer:") + version,
                 fake.descriptionURL()));
    std::optional<platform::Error> error;
    if (!device->loadDescription(&error))
        return nullptr;
    return device;
}

} // namespace netvanetest
