/*
 * Builds a device from an SSDP entry and its description document. deviceWithSSDPDevice() picks
 * the class from the registry, loadDescriptionForce() reads the document and
 * parseDescriptionData() parses it straight into the object, after which prepareServices() gives
 * the services their registered classes and indexes them by type. serviceWithType() then loads a
 * service's own description on request. A device has to be held by a shared_ptr before it parses,
 * and m_mutex is held only for short field access, not during a read or a parse.
 */
#include "Netvane/UPNPDevice.h"

#include "Netvane/UPNPError.h"
#include "Netvane/UPNPLog.h"
#include "Netvane/UPNPManager.h"
#include "Netvane/UPNPParser.h"
#include "Netvane/UPNPStringExtensions.h"

#include <QFileInfo>

#include <typeinfo>

using namespace Qt::StringLiterals;

namespace {

std::mutex gDeviceRegistryMutex;
QHash<QString, UPNPDevice::Factory>& deviceRegistry() {
    static QHash<QString, UPNPDevice::Factory> table;
    return table;
}

} // namespace

UPNPDevice::UPNPDevice(SSDPDevicePtr device)
    : m_device(std::move(device)) {}

// An empty factory removes the entry. The type must be in the form UPNPTypeWithoutVersion()
// returns, because deviceWithSSDPDevice() looks it up that way.
void UPNPDevice::registerClassForDeviceType(Factory factory, const QString& type) {
    std::lock_guard lock(gDeviceRegistryMutex);
    if (factory)
        deviceRegistry().insert(type, std::move(factory));
    else
        deviceRegistry().remove(type);
}

UPNPDevicePtr UPNPDevice::deviceWithSSDPDevice(const SSDPDevicePtr& device) {
    registerStandardUPnPTypes(); // once per process, before the first device is made
    const QString urn = device->URN();
    Factory factory;
    if (!urn.isEmpty()) {
        std::lock_guard lock(gDeviceRegistryMutex);
        // The factory is copied out and called after the lock is released, so it can use the
        // registry itself. An unknown type gives a plain UPNPDevice.
        factory = deviceRegistry().value(UPNPTypeWithoutVersion(urn));
    }
    return factory ? factory(device) : std::make_shared<UPNPDevice>(device);
}

bool UPNPDevice::isLoaded() const {
    std::lock_guard lock(m_mutex);
    return m_loaded;
}

QDateTime UPNPDevice::updated() const {
    std::lock_guard lock(m_mutex);
    return m_updated;
}

QUrl UPNPDevice::locationURL() const {
    std::lock_guard lock(m_mutex);
    return m_locationURL;
}

QString UPNPDevice::type() const {
    const QString type = m_device->type();
    const QString version = m_device->version();
    if (type.isEmpty() || version.isEmpty())
        return {};
    return type + u':' + version;
}

QString UPNPDevice::description() const {
    return u"<%1: 0x%2 %3 (%4)>"_s.arg(className(), QString::number(reinterpret_cast<quintptr>(this), 16), URN(),
                                     friendlyName());
}

bool UPNPDevice::loadDescriptionForce(bool force, std::optional<platform::Error>* error) {
    if (!force && isLoaded())
        return true;
    const QString location = m_device->location();
    if (location.isEmpty()) {
        UPNPSetError(error, UPNPMakeError(UPNPErrorNoLocation,
                                          u"Device %1 does not specify a location for its description."_s.arg(
                                              description())));
        return false;
    }
    const QUrl url(location);
    if (!url.isValid() || url.scheme().isEmpty()) {
        UPNPSetError(error, UPNPMakeError(UPNPErrorNoLocation, u"Location %1 for device %2 is not a valid URL."_s.arg(
                                                                   location, description())));
        return false;
    }
    std::optional<platform::Error> readError;
    auto parser = UPNPParser::parserWithURL(url, &readError);
    if (!parser) {
        if (error)
            *error = readError;
        return false;
    }
    return parseDescriptionData(parser->data(), url, error);
}

bool UPNPDevice::parseDescriptionData(const QByteArray& data, const QUrl& url, std::optional<platform::Error>* error) {
    {
        // The lock ends with this block because prepareServices() takes the same non-recursive
        // mutex. The URL stays set even if the parse then fails.
        std::lock_guard lock(m_mutex);
        m_locationURL = url;
    }
    UPNPParser::PathTable table;
    for (const QString& path : {u"root"_s, u"root.specVersion"_s, u"root.specVersion.major"_s,
                                u"root.specVersion.minor"_s, u"root.device.serviceList"_s})
        table.insert(path, UPNPParser::Skip{});
    // The "root.device" element is parsed into this object itself, so no second device is made for
    // it.
    table.insert(u"root.device"_s, shared_from_this());
    table.insert(u"root.device.serviceList.service"_s, UPNPMakeFactory<UPNPService>());
    UPNPParser parser(data, table);
    parser.setURL(url);
    if (!parser.parse(error))
        return false;
    // Runs before m_loaded is set, so a thread that sees isLoaded() turn true also finds the
    // services in place.
    prepareServices();
    std::lock_guard lock(m_mutex);
    m_updated = QDateTime::currentDateTimeUtc();
    m_loaded = true;
    return true;
}

void UPNPDevice::prepareServices() {
    const auto list = children();
    if (!list)
        return;
    QHash<QString, UPNPServicePtr> services;
    for (qsizetype i = 0; i < list->size(); ++i) {
        auto parsed = std::dynamic_pointer_cast<UPNPService>(list->at(i));
        if (!parsed)
            continue;
        const QString type = parsed->serviceType();
        if (type.isEmpty())
            continue;
        UPNPServicePtr service = UPNPService::serviceWithType(type);
        const UPNPService& made = *service;
        const UPNPService& found = *parsed;
        // The types are compared exactly. If the class registered for the service type differs
        // from the parsed object's, the properties are copied into an object of that class, which
        // also replaces the parsed one in the child list, so the list and m_services hold the same
        // object.
        if (typeid(made) != typeid(found)) {
            service->copyPropertiesFromObject(*parsed);
            (*list)[i] = service;
        } else {
            service = parsed;
        }
        services.insert(type, service);
        // Two keys per service. If the device lists versions 1 and 2 of one type, the key without
        // version ends up with the later one in the list.
        services.insert(UPNPTypeWithoutVersion(type), service);
    }
    std::lock_guard lock(m_mutex);
    m_services = services;
}

QStringList UPNPDevice::availableServices() const {
    std::lock_guard lock(m_mutex);
    return m_services.keys();
}

UPNPServicePtr UPNPDevice::serviceWithType(const QString& type) {
    UPNPServicePtr service;
    {
        std::lock_guard lock(m_mutex);
        service = m_services.value(type);
        // A request for version 2 is answered with version 1 when the device has only that.
        if (!service)
            service = m_services.value(UPNPTypeWithoutVersion(type));
    }
    if (!service)
        return nullptr;
    std::optional<platform::Error> error;
    // Called without the lock, as it may block and locationURL() takes the mutex itself. After a
    // failure the service stays in the table, so the next call tries again.
    if (!service->loadDescriptionWithDeviceURL(locationURL(), &error)) {
        UPNPLogError(u"error loading service %1 from device %2: %3"_s.arg(
            type, description(), error ? error->localizedDescription() : QString()));
        return nullptr;
    }
    return service;
}

QUrl UPNPDevice::URLWithTextOfFirstChildWithName(const QString& name) const {
    const QString text = textOfFirstChildWithName(name);
    if (text.isEmpty())
        return {};
    const QUrl base = locationURL();
    // Relative text is resolved against the document's address: with a base path "/desc/root.xml",
    // "icon.png" becomes "/desc/icon.png".
    return base.isEmpty() ? QUrl(text) : base.resolved(QUrl(text));
}

QUrl UPNPDevice::iconURL() const {
    static const QStringList formats{u"png"_s, u"tiff"_s, u"jpg"_s, u"jpeg"_s, u"ico"_s, u"bmp"_s};
    const auto list = firstChildWithName(u"iconList"_s);
    if (!list)
        return {};
    QString best;
    qint64 bestArea = -1;
    qsizetype bestFormat = 999999;
    for (const auto& icon : list->childrenWithName(u"icon"_s).value_or(UPNPParsedObjectList())) {
        const QString url = icon->textOfFirstChildWithName(u"url"_s);
        const qint64 width = UPNPReadInt32(icon->textOfFirstChildWithName(u"width"_s));
        const qint64 height = UPNPReadInt32(icon->textOfFirstChildWithName(u"height"_s));
        if (url.isEmpty() || width < 1 || height < 1)
            continue;
        QString format = icon->textOfFirstChildWithName(u"mimetype"_s);
        if (format.isEmpty())
            format = QFileInfo(QUrl(url).path()).suffix();
        if (format.startsWith(u"image/"_s))
            format.remove(0, 6);
        const qsizetype position = formats.indexOf(format);
        if (position < 0)
            continue;
        const qint64 area = width * height;
        // The largest area wins and the order in formats breaks ties: a 120x120 jpeg (14400) beats
        // a 48x48 png (2304) but loses to a 120x120 png, as position 0 is below 3.
        if (area > bestArea || (area == bestArea && position < bestFormat)) {
            best = url;
            bestArea = area;
            bestFormat = position;
        }
    }
    if (best.isEmpty())
        return {};
    const QUrl base = locationURL();
    return base.isEmpty() ? QUrl(best) : base.resolved(QUrl(best));
}
