// Datagrams into the SSDP entry table: parse, then alive, response or byebye handling.

#include "FuzzSupport.h"

#include "Netvane/ssdp/SSDPManager.h"

#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    upnpFuzzSetUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static auto manager = std::make_shared<SSDPManager>();
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    // Several datagrams per input, split at a form feed, so that sequences are explored too.
    for (const QByteArray& datagram : bytes.split('\f')) {
        const auto message = SSDPMessage::messageWithData(datagram);
        if (!message)
            continue;
        (void)message->data();
        (void)message->maxAge();
        (void)message->mx();
        if (message->notificationSubtype() == QStringLiteral("ssdp:byebye"))
            manager->removeDeviceWithMessage(*message);
        else
            manager->updateDeviceWithSSDPMessage(*message);
    }
    QCoreApplication::processEvents();
    return 0;
}
