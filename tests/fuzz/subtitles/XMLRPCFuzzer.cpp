// libFuzzer target for XML-RPC responses from the network: the reader must fail cleanly
// or give values the writer can write again.
#include "subtitlesearch/QVXMLRPCSerializer.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    QVXMLRPCSerializer serializer;
    std::optional<platform::Error> error;
    const std::optional<QVariantList> objects = serializer.XMLRPCObjectsWithData(bytes, &error);
    if (objects)
        (void)serializer.XMLRPCPostDataWithMethodName(QStringLiteral("Echo"), *objects);
    return 0;
}
