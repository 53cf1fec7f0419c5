// The record-file reader over arbitrary bytes: line splitting and its JSON parser.

#include "crashsdk/capture/FLTFileReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    (void)FLTFileParseSections(bytes, [](const QVariant& line) { return line.toMap().value(QStringLiteral("kv")); });
    (void)FLTFileParseSections(bytes);
    return 0;
}
