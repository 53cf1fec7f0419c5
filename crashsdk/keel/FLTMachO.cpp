/*
 * Reads Mach-O images from a memory mapping and extracts architectures, load commands, versions,
 * names and sections. A file is opened and mapped, split into slices (one per architecture in a
 * universal file, otherwise the whole file), and each slice's load commands are walked with a
 * callback. The FLTMachOGet functions then decode the single command handed to them. Slices and
 * commands are pointers into the mapping, so they must not be used after the file is closed. Sizes
 * and offsets from the file are compared with the available bytes before they are followed.
 */
#include "crashsdk/keel/FLTMachO.h"

#include "crashsdk/keel/KELHex.h"

#include <algorithm>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// memcpy is used because a field in the image need not be aligned for a direct 32-bit load.
uint32_t readNative32(const uint8_t* at) {
    uint32_t value;
    std::memcpy(&value, at, 4);
    return value;
}

uint64_t readNative64(const uint8_t* at) {
    uint64_t value;
    std::memcpy(&value, at, 8);
    return value;
}

// The first byte is the most significant, whatever the host's order: 00 00 01 02 gives 258.
uint32_t readBig32(const uint8_t* at) {
    return uint32_t(at[0]) << 24 | uint32_t(at[1]) << 16 | uint32_t(at[2]) << 8 | uint32_t(at[3]);
}

bool is32BitMagic(uint32_t magic) {
    return magic == 0xFEEDFACE || magic == 0xCEFAEDFE;
}

bool is64BitMagic(uint32_t magic) {
    return magic == 0xFEEDFACF || magic == 0xCFFAEDFE;
}

struct ArchitectureName {
    int32_t type;
    int32_t subtype;
    const char* name;
};

constexpr ArchitectureName architectureNames[] = {
    {0x0100000C, 0, "arm64"},  {0x0100000C, 2, "arm64e"}, {12, 11, "armv7s"}, {12, 12, "armv7k"},
    {12, 9, "armv7"},          {12, 6, "armv6"},          {12, 0, "arm"},     {7, 3, "i386"},
    {0x01000007, 3, "x86_64"}, {0x01000007, 8, "x86_64h"}, {18, 0, "ppc"},     {0x01000012, 0, "ppc64"},
};

// Walks the section records of a segment command, calling `block` with each.
bool findSection(const FLTMachOLoadCommand& command, bool is64, const char* segment, const char* section,
                 FLTMachOSection* out) {
    // Section records follow directly after the segment header. In a 64-bit command record 2
    // therefore starts at 72 + 2 * 80 = 232.
    const uint32_t headerSize = is64 ? 72 : 56;
    const uint32_t recordSize = is64 ? 80 : 68;
    if (command.cmdsize < headerSize)
        return false;
    const uint32_t count = readNative32(command.command + (is64 ? 64 : 48));
    for (uint32_t i = 0; i < count; ++i) {
        // Computed in 64 bits, so a huge count from the file can't wrap round and slip past the
        // check against cmdsize.
        const uint64_t at = uint64_t(headerSize) + uint64_t(i) * recordSize;
        if (at + recordSize > command.cmdsize)
            return false;
        const uint8_t* record = command.command + at;
        // Names are 16-byte fields that have no terminator when full, so the comparison stops at
        // 16. The section name comes first in the record and the segment name after it.
        if (strncmp(reinterpret_cast<const char*>(record), section, 16) != 0 ||
            strncmp(reinterpret_cast<const char*>(record + 16), segment, 16) != 0)
            continue;
        if (is64) {
            *out = {readNative64(record + 32), readNative64(record + 40), readNative32(record + 48)};
        } else {
            *out = {readNative32(record + 32), readNative32(record + 36), readNative32(record + 40)};
        }
        return true;
    }
    return false;
}

} // namespace

bool FLTMachOSliceIs64Bit(const FLTMachOSlice& slice) {
    // This bit separates the two widths in the table above: 0x0100000C is arm64, while plain 12 is
    // a 32-bit arm.
    return (uint32_t(slice.cpuType) & 0x01000000u) != 0;
}

const char* FLTMachOSliceGetArchitectureName(const FLTMachOSlice& slice) {
    // The top byte holds flags and is not part of the subtype, so 0x80000002 is compared as 2 and
    // finds arm64e.
    const int32_t subtype = int32_t(uint32_t(slice.cpuSubtype) & 0x00FFFFFFu);
    for (const ArchitectureName& entry : architectureNames) {
        if (entry.type == slice.cpuType && entry.subtype == subtype)
            return entry.name;
    }
    return "unknown";
}

// The result tells whether the header was usable, not whether every command was seen: a walk cut
// short by a bad command still returns true.
bool FLTMachOSliceEnumerateLoadCommands(FLTMachOSlice& slice,
                                        const std::function<void(const FLTMachOLoadCommand&)>& block) {
    if (!slice.header || !block || slice.available < 28)
        return false;
    const uint32_t magic = readNative32(slice.header);
    size_t headerSize = 0;
    if (is32BitMagic(magic))
        headerSize = 28;
    else if (is64BitMagic(magic))
        headerSize = 32;
    else
        return false;
    if (slice.available < headerSize)
        return false;
    // The slice takes its type from its own header before the first callback, so a callback may
    // already ask for its width or architecture name.
    slice.cpuType = int32_t(readNative32(slice.header + 4));
    slice.cpuSubtype = int32_t(readNative32(slice.header + 8));
    const uint32_t count = readNative32(slice.header + 16);
    // The declared size of the commands is capped by the bytes present. If 5000 are declared and
    // 4128 are available after a 32-byte header is counted in, the limit is 4096.
    const uint64_t limit = std::min<uint64_t>(readNative32(slice.header + 20), slice.available - headerSize);
    const uint8_t* commands = slice.header + headerSize;
    uint64_t offset = 0;
    for (uint32_t i = 0; i < count; ++i) {
        // The command's type and size take 8 bytes, which must lie within the limit before they
        // are read.
        if (offset + 8 > limit)
            break;
        const uint32_t cmd = readNative32(commands + offset);
        const uint32_t cmdsize = readNative32(commands + offset + 4);
        // A command shorter than its own two words, or running past the commands, ends the walk.
        if (cmdsize < 8 || offset + cmdsize > limit)
            break;
        block(FLTMachOLoadCommand{cmd, cmdsize, commands + offset});
        offset += cmdsize;
    }
    return true;
}

// Needs 8 bytes of command header and 16 of UUID. The command's type is not checked here, so the
// caller has to pick the right command.
std::optional<QString> FLTMachOGetUUID(const FLTMachOLoadCommand& command) {
    if (command.cmdsize < 24)
        return std::nullopt;
    return KELHexStringFromUUIDBytes(command.command + 8);
}

// A command too short to hold the field counts as not encrypted.
bool FLTMachOIsEncrypted(const FLTMachOLoadCommand& command) {
    return command.cmdsize >= 20 && readNative32(command.command + 16) != 0;
}

// The major number has 16 bits, the other two 8 each: 0x000D0201 is 13.2.1.
FLTMachOVersion FLTMachODecodeVersion(uint32_t value) {
    return {value >> 16, (value >> 8) & 0xFF, value & 0xFF};
}

std::optional<FLTMachOVersion> FLTMachOGetMinimumOSVersion(const FLTMachOLoadCommand& command) {
    if (command.cmdsize < 16)
        return std::nullopt;
    return FLTMachODecodeVersion(readNative32(command.command + 8));
}

std::optional<FLTMachOVersion> FLTMachOGetSDKVersion(const FLTMachOLoadCommand& command) {
    if (command.cmdsize < 16)
        return std::nullopt;
    return FLTMachODecodeVersion(readNative32(command.command + 12));
}

std::optional<QString> FLTMachOGetDylibName(const FLTMachOLoadCommand& command) {
    if (command.cmdsize < 12)
        return std::nullopt;
    // The offset counts from the start of the command, not from the end of its fixed fields.
    const uint32_t offset = readNative32(command.command + 8);
    if (offset >= command.cmdsize)
        return std::nullopt;
    const auto* name = reinterpret_cast<const char*>(command.command + offset);
    // The search stops at the end of the command, so a missing terminator can't lead the read into
    // the next one.
    const size_t length = strnlen(name, command.cmdsize - offset);
    if (length == command.cmdsize - offset)
        return std::nullopt; // not terminated within the command
    return QString::fromUtf8(name, qsizetype(length));
}

// Command 25 is the 64-bit segment and 1 the 32-bit one, with narrower fields at other offsets.
// Any other or shorter command returns a segment with its default values.
FLTMachOSegment FLTMachOGetSegment(const FLTMachOLoadCommand& command) {
    FLTMachOSegment segment;
    if (command.cmd == 25 && command.cmdsize >= 72) {
        std::memcpy(segment.name, command.command + 8, 16);
        segment.address = readNative64(command.command + 24);
        segment.size = readNative64(command.command + 32);
    } else if (command.cmd == 1 && command.cmdsize >= 56) {
        std::memcpy(segment.name, command.command + 8, 16);
        segment.address = readNative32(command.command + 24);
        segment.size = readNative32(command.command + 28);
    }
    return segment;
}

// An absent version gives an empty string, which keeps it apart from a real 0.0.0.
QString FLTMachOVersionString(const std::optional<FLTMachOVersion>& version) {
    if (!version)
        return {};
    return QStringLiteral("%1.%2.%3").arg(version->major).arg(version->minor).arg(version->bugfix);
}

QString FLTMachOFormatUUID(const uint8_t* bytes) {
    return KELHexStringFromUUIDBytes(bytes);
}

bool FLTMachOFileOpen(FLTMachOFile* file, const char* path) {
    if (!file || !path)
        return false;
    *file = FLTMachOFile{};
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat status {};
    // Anything but a regular file of at least 16 bytes is refused before mapping.
    if (::fstat(fd, &status) != 0 || status.st_size < 16 || (status.st_mode & 0x8000) == 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return false;
    }
    // On success both the mapping and the descriptor stay open and belong to the caller, who
    // releases them with FLTMachOFileClose.
    void* mapped = ::mmap(nullptr, size_t(status.st_size), PROT_READ, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) {
        ::close(fd);
        return false;
    }
    *file = FLTMachOFile{fd, uint64_t(status.st_size), static_cast<const uint8_t*>(mapped)};
    return true;
}

void FLTMachOFileClose(FLTMachOFile* file) {
    if (!file)
        return;
    if (file->base && file->size > 0)
        ::munmap(const_cast<uint8_t*>(file->base), size_t(file->size));
    if (file->fd >= 0)
        ::close(file->fd);
    *file = FLTMachOFile{};
}

void FLTMachOEnumerateSlices(const uint8_t* base, size_t size, const std::function<void(FLTMachOSlice&)>& block) {
    if (!base || size < 4 || !block)
        return;
    const uint32_t magic = readNative32(base);
    // The header of a universal file is big-endian, so a little-endian host reads its magic with
    // the bytes reversed. Both forms are accepted, and the table is then read byte by byte.
    if (magic == 0xBEBAFECA || magic == 0xCAFEBABE) {
        if (size < 8)
            return;
        const uint64_t count = readBig32(base + 4);
        for (uint64_t i = 0; i < count; ++i) {
            // Entries of 20 bytes follow an 8-byte header, so entry 1 starts at 28.
            const uint64_t entry = 8 + i * 20;
            if (entry + 20 > size)
                return; // a truncated table ends the slices
            const uint64_t offset = readBig32(base + entry + 8);
            const uint64_t length = readBig32(base + entry + 12);
            // An entry that points past the end is skipped, but later entries are still visited.
            if (offset >= size)
                continue;
            // The length is cut to what the file holds: with 1000 bytes in all, an entry at 900
            // that claims 200 gets 100.
            FLTMachOSlice slice{base + offset, int32_t(readBig32(base + entry)), int32_t(readBig32(base + entry + 4)),
                                size_t(std::min<uint64_t>(length, size - offset))};
            block(slice);
        }
        return;
    }
    // Without a universal header the whole input is one slice. It is passed on even if its magic
    // is unknown, with type and subtype left at 0.
    FLTMachOSlice slice{base, 0, 0, size};
    if ((is32BitMagic(magic) || is64BitMagic(magic)) && size >= 12) {
        slice.cpuType = int32_t(readNative32(base + 4));
        slice.cpuSubtype = int32_t(readNative32(base + 8));
    }
    block(slice);
}

void FLTMachOFileEnumerateSlices(const FLTMachOFile& file, const std::function<void(FLTMachOSlice&)>& block) {
    FLTMachOEnumerateSlices(file.base, size_t(file.size), block);
}

// If several slices have the same name the last one wins, and without a match the returned slice
// has its default values.
FLTMachOSlice FLTMachOFileSliceForArchitecture(const FLTMachOFile& file, const char* name) {
    FLTMachOSlice found;
    FLTMachOFileEnumerateSlices(file, [&](FLTMachOSlice& slice) {
        if (std::strcmp(FLTMachOSliceGetArchitectureName(slice), name) == 0)
            found = slice;
    });
    return found;
}

bool FLTMachOSliceGetSection(FLTMachOSlice& slice, const char* segment, const char* section, FLTMachOSection* out) {
    if (!slice.header || !out)
        return false;
    bool found = false;
    FLTMachOSliceEnumerateLoadCommands(slice, [&](const FLTMachOLoadCommand& command) {
        const bool is64 = command.cmd == 25;
        // The callback can't stop the walk, so `found` keeps the first match from being
        // overwritten. The segment's width must also agree with the slice's CPU type.
        if (!found && (command.cmd == 25 || command.cmd == 1) && FLTMachOSliceIs64Bit(slice) == is64)
            found = findSection(command, is64, segment, section, out);
    });
    return found;
}

// A section's offset counts from the start of its slice, not of the file, hence the addition to
// slice.header. *out is set only on success, and it points into the mapping.
bool FLTMachOSliceGetSectionData(FLTMachOSlice& slice, const char* segment, const char* section, const uint8_t** out) {
    FLTMachOSection found;
    if (!out || !FLTMachOSliceGetSection(slice, segment, section, &found) || found.offset >= slice.available)
        return false;
    *out = slice.header + found.offset;
    return true;
}
