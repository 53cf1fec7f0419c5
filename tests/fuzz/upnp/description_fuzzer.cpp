// A device description and the same bytes as an SCPD, then icons, value checks and durations.

#include "FuzzSupport.h"

#include "Netvane/UPNPDevice.h"
#include "Netvane/UPNPStateVariable.h"

#include <cstdint>

// libFuzzer calls this once before the first input, so the application object exists and the log
// is silent before anything is parsed.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    upnpFuzzSetUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    auto entry = std::make_shared<SSDPDevice>(QStringLiteral("uuid:f::urn:schemas-upnp-org:device:MediaRenderer:1"));
    auto device = UPNPDevice::deviceWithSSDPDevice(entry);
    const QUrl location(QStringLiteral("http://127.0.0.1:1/d.xml"));
    // The getters run only on a device whose description was accepted. The SCPD pass below does
    // not depend on this result.
    if (device->parseDescriptionData(bytes, location, nullptr)) {
        (void)device->iconURL();
        (void)device->friendlyName();
        (void)device->presentationURL();
        (void)device->availableServices();
    }
    // A new service for each input keeps actions and variables of one run out of the next, so a
    // crash can be repeated from its input alone.
    auto service = std::make_shared<UPNPService>();
    if (service->parseSCPDData(bytes, nullptr)) {
        for (const auto& action : service->actions())
            for (const auto& argument : action->arguments()) {
                // Each argument is checked against plain numbers, a negative one, text, an empty
                // string and 1e40, which is too large for a 64-bit integer or a single-precision
                // float.
                for (const char* value : {"0", "50", "-1", "abc", "1e40", ""})
                    (void)service->argumentWithNameFromActionAllowsValue(argument->name(), action->name(),
                                                                         QString::fromLatin1(value));
            }
        for (const auto& variable : service->stateVariables()) {
            (void)variable->kind();
            (void)variable->allowedValues();
            (void)variable->mininumValue();
            (void)variable->maximumValue();
            (void)variable->sendEvents();
            (void)UPNPStateVariable::parseValue(variable->defaultValue(), variable->type());
            (void)UPNPStateVariable::parseDuration(variable->defaultValue());
        }
    }
    (void)UPNPStateVariable::formatDuration(UPNPStateVariable::parseDuration(QString::fromUtf8(bytes.left(64))));
    return 0;
}
