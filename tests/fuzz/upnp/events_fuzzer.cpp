// A GENA property set: the first pass and the unfolded LastChange.

#include "FuzzSupport.h"

#include "Netvane/UPNPEvents.h"
#include "Netvane/UPNPEventsParser.h"

#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    upnpFuzzSetUp();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    (void)UPNPEventsParser::parseEventsWithData(bytes, nullptr);
    (void)UPNPEvents::timeoutFromHeader(QString::fromUtf8(bytes.left(80)));
    return 0;
}
