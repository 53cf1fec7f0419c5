#pragma once
// What identifies an ELF executable here in place of a Mach-O slice's UUID: its GNU
// build-id, its machine, and the minimum kernel of its ABI note. Read over the file's
// bytes (every offset and size bounded by the bytes given) or over the images loaded in
// this process (notes read from memory, for crash records). Pure functions; any thread.

#include "crashsdk/keel/FLTMachO.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

struct KELElfIdentity {
    QString architecture;                     // "x86_64", "aarch64", ...
    QByteArray buildId;                       // empty when the file has none
    std::optional<FLTMachOVersion> minimumOS; // from the NT_GNU_ABI_TAG note
};

// Nothing when the bytes are not an ELF file.
std::optional<KELElfIdentity> KELElfReadIdentity(const uint8_t* base, size_t size);
QString KELElfArchitectureName(uint16_t machine);

