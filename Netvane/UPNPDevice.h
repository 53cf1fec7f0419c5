#pragma once
// A UPnP device made for one SSDP entry: its description document (the object stands for
// the top "device" element), its services by type (full and without version), its icon.
// Loading blocks the calling thread; fields are read and written whole under a lock.

#include "Netvane/UPNPParsedObject.h"
#include "Netvane/UPNPService.h"
#include "Netvane/ssdp/SSDPDevice.h"

#include <QDateTime>
#include <QUrl>

#include <functional>

class UPNPDevice;
using UPNPDevicePtr = std::shared_ptr<UPNPDevice>;

class UPNPDevice : public UPNPParsedObject {
public:
    using Factory = std::function<UPNPDevicePtr(const SSDPDevicePtr&)>;

    explicit UPNPDevice(SSDPDevicePtr device);

    bool loadDescriptionForce(bool force, std::optional<platform::Error>* error);
    bool loadDescription(std::optional<platform::Error>* error) { return loadDescriptionForce(false, error); }
    bool reloadDescription(std::optional<platform::Error>* error) { return loadDescriptionForce(true, error); }

    // Parses a description document read from `url` into this device (the load's second half).
    bool parseDescriptionData(const QByteArray& data, const QUrl& url, std::optional<platform::Error>* error);

    QStringList availableServices() const;
    // The service of that type (with or without version), its SCPD loaded; blocks the first time.
    UPNPServicePtr serviceWithType(const QString& type);
    template <typename T> std::shared_ptr<T> typedServiceWithType(const QString& type) {
        return std::dynamic_pointer_cast<T>(serviceWithType(type));
    }
    QUrl URLWithTextOfFirstChildWithName(const QString& name) const;

    bool isRootDevice() const { return m_device->deviceType() == SSDPDevice::RootDevice; }
    QString USN() const { return m_device->USN(); }
    QString URN() const { return m_device->URN(); }
    QString location() const { return m_device->location(); }
    QString type() const;

    QString UDN() const { return textOfFirstChildWithName(QStringLiteral("UDN")); }
    QString friendlyName() const { return textOfFirstChildWithName(QStringLiteral("friendlyName")); }
    QString manufacturer() const { return textOfFirstChildWithName(QStringLiteral("manufacturer")); }
    QString modelDescription() const { return textOfFirstChildWithName(QStringLiteral("modelDescription")); }
    QString modelName() const { return textOfFirstChildWithName(QStringLiteral("modelName")); }
    QString modelNumber() const { return textOfFirstChildWithName(QStringLiteral("modelNumber")); }
    QString serialNumber() const { return textOfFirstChildWithName(QStringLiteral("serialNumber")); }
    QUrl manufacturerURL() const { return URLWithTextOfFirstChildWithName(QStringLiteral("manufacturerURL")); }
    QUrl modelURL() const { return URLWithTextOfFirstChildWithName(QStringLiteral("modelURL")); }
    QUrl presentationURL() const { return URLWithTextOfFirstChildWithName(QStringLiteral("presentationURL")); }
    QUrl iconURL() const;

    void prepareServices();
    QString description() const override;
    QString className() const override { return QStringLiteral("UPNPDevice"); }

    const SSDPDevicePtr& device() const { return m_device; }
    bool isLoaded() const;
    QDateTime updated() const;
    QUrl locationURL() const;

    static void registerClassForDeviceType(Factory factory, const QString& type);
    // A new, unloaded device of the class registered for the entry's type without version.
    static UPNPDevicePtr deviceWithSSDPDevice(const SSDPDevicePtr& device);

private:
    const SSDPDevicePtr m_device;
    mutable std::mutex m_mutex; // guards the fields below
    bool m_loaded = false;
    QDateTime m_updated;
    QUrl m_locationURL;
    QHash<QString, UPNPServicePtr> m_services;
};

template <typename T> UPNPDevice::Factory UPNPMakeDeviceFactory() {
    return [](const SSDPDevicePtr& device) { return std::make_shared<T>(device); };
}
