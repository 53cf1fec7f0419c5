/*
 * Turns the raw bytes of an ELF file into an architecture name, a GNU build id and the version in
 * its ABI note. KELElfReadIdentity checks the header, then makes one Reader that carries the
 * bounds and byte order for the later reads. Program headers are walked first, and section headers
 * only if they gave no build id; both walks fill the same identity through readNotes. Tables or
 * notes that don't fit the bytes are skipped, so a result may be partly empty.
 */
#include "crashsdk/keel/KELElfIdentity.h"

#include <cstring>

#include <link.h>

namespace {

constexpr uint32_t noteBuildId = 3;
constexpr uint32_t noteAbiTag = 1;
constexpr uint32_t programNote = 4;
constexpr uint32_t sectionNote = 7;

// Reads little- or big-endian words within [base, base + size).
struct Reader {
    const uint8_t* base;
    size_t size;
    bool bigEndian;

    // Subtracting from size avoids the overflow that offset + length could have: with size 100,
    // offset 90 and length 20, the test 20 <= 10 fails.
    bool has(uint64_t offset, uint64_t length) const { return offset <= size && length <= size - offset; }
    // Does no bounds check, so the range must have passed has() or a size test first. Bytes 12 34
    // give 0x1234 big-endian and 0x3412 little-endian.
    uint64_t read(uint64_t offset, int bytes) const {
        uint64_t value = 0;
        for (int i = 0; i < bytes; ++i) {
            const uint64_t byte = base[offset + uint64_t(i)];
            value |= bigEndian ? byte << (8 * (bytes - 1 - i)) : byte << (8 * i);
        }
        return value;
    }
};

// Note names and descriptors are padded to 4 bytes: 5 becomes 8, while 4 stays 4.
uint64_t aligned4(uint64_t value) {
    return (value + 3) & ~uint64_t(3);
}

// The GNU notes in [offset, offset + length) of `reader`.
void readNotes(const Reader& reader, uint64_t offset, uint64_t length, KELElfIdentity& identity) {
    if (!reader.has(offset, length))
        return;
    const uint64_t end = offset + length;
    // A 20-byte build id note at offset 0 has its name at 12, its descriptor at 16 and the next
    // note at 36.
    while (offset + 12 <= end) {
        const uint64_t nameSize = reader.read(offset, 4);
        const uint64_t descSize = reader.read(offset + 4, 4);
        const uint64_t type = reader.read(offset + 8, 4);
        const uint64_t name = offset + 12;
        const uint64_t desc = name + aligned4(nameSize);
        // Testing desc first keeps end - desc from wrapping, and it also proves the name bytes are
        // in range before memcmp reads them.
        if (desc > end || descSize > end - desc)
            return;
        const bool gnu = nameSize == 4 && std::memcmp(reader.base + name, "GNU", 4) == 0;
        if (gnu && type == noteBuildId && descSize > 0 && identity.buildId.isEmpty())
            identity.buildId = QByteArray(reinterpret_cast<const char*>(reader.base + desc), qsizetype(descSize));
        // Word 0 of the descriptor is skipped: words 0, 3, 2, 0 give the version {3, 2, 0}. A
        // later ABI note replaces an earlier one, whereas the first build id is kept.
        if (gnu && type == noteAbiTag && descSize >= 16) {
            identity.minimumOS = FLTMachOVersion{uint32_t(reader.read(desc + 4, 4)), uint32_t(reader.read(desc + 8, 4)),
                                                 uint32_t(reader.read(desc + 12, 4))};
        }
        offset = desc + aligned4(descSize);
    }
}

// Walks `count` table entries of `entrySize` bytes at `table`, each at least `needed` long.
void forEachEntry(const Reader& reader, uint64_t table, uint64_t count, uint64_t entrySize, uint64_t needed,
                  const std::function<void(uint64_t)>& block) {
    // Entries of at least needed bytes in a table that lies in range let block read its fields
    // unchecked. With count capped at 65535 and a 16-bit entrySize, the product can't overflow.
    if (entrySize < needed || count > 65535 || !reader.has(table, count * entrySize))
        return;
    for (uint64_t i = 0; i < count; ++i)
        block(table + i * entrySize);
}

} // namespace

QString KELElfArchitectureName(uint16_t machine) {
    switch (machine) {
    case 62:
        return QStringLiteral("x86_64");
    case 3:
        return QStringLiteral("i686");
    case 183:
        return QStringLiteral("aarch64");
    case 40:
        return QStringLiteral("armv7l");
    case 243:
        return QStringLiteral("riscv64");
    case 21:
        return QStringLiteral("ppc64le");
    case 22:
        return QStringLiteral("s390x");
    default:
        return QStringLiteral("unknown");
    }
}

std::optional<KELElfIdentity> KELElfReadIdentity(const uint8_t* base, size_t size) {
    // The 32-bit ELF header has 52 bytes and the 64-bit one 64, so these size tests cover the
    // fixed header reads below.
    if (!base || size < 52 || std::memcmp(base, "\x7f" "ELF", 4) != 0)
        return std::nullopt;
    const bool is64 = base[4] == 2;
    if ((base[4] != 1 && base[4] != 2) || (base[5] != 1 && base[5] != 2) || (is64 && size < 64))
        return std::nullopt;
    const Reader reader{base, size, base[5] == 2};
    KELElfIdentity identity;
    identity.architecture = KELElfArchitectureName(uint16_t(reader.read(18, 2)));
    const int word = is64 ? 8 : 4;
    const uint64_t programTable = reader.read(is64 ? 32 : 28, word);
    const uint64_t programEntry = reader.read(is64 ? 54 : 42, 2);
    const uint64_t programCount = reader.read(is64 ? 56 : 44, 2);
    forEachEntry(reader, programTable, programCount, programEntry, is64 ? 56 : 32, [&](uint64_t entry) {
        if (reader.read(entry, 4) == programNote)
            readNotes(reader, reader.read(entry + (is64 ? 8 : 4), word), reader.read(entry + (is64 ? 32 : 16), word), identity);
    });
    if (!identity.buildId.isEmpty())
        return identity;
    // Without a program header note (an object file), the note sections.
    const uint64_t sectionTable = reader.read(is64 ? 40 : 32, word);
    const uint64_t sectionEntry = reader.read(is64 ? 58 : 46, 2);
    const uint64_t sectionCount = reader.read(is64 ? 60 : 48, 2);
    forEachEntry(reader, sectionTable, sectionCount, sectionEntry, is64 ? 64 : 40, [&](uint64_t entry) {
        if (reader.read(entry + 4, 4) == sectionNote)
            readNotes(reader, reader.read(entry + (is64 ? 24 : 16), word), reader.read(entry + (is64 ? 32 : 20), word), identity);
    });
    return identity;
}
