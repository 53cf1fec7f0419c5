// The symbolication's ELF reader over arbitrary bytes: build-id, load address and symbol
// table, then look-ups around every symbol boundary the bytes make up.

#include "crashsdk/reports/FLTElfSymbols.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<FLTElfSymbols> symbols = FLTElfSymbols::read(bytes);
    if (!symbols)
        return 0;
    for (uint64_t address : {uint64_t(0), uint64_t(0x1000), uint64_t(0x1234), ~uint64_t(0)}) {
        const auto match = symbols->symbolContaining(address);
        if (match)
            (void)symbols->symbolContaining(match->start);
    }
    for (size_t i = 0; i + 8 <= size && i < 4096; i += 64) {
        uint64_t address = 0;
        __builtin_memcpy(&address, data + i, 8);
        (void)symbols->symbolContaining(address);
    }
    return 0;
}
