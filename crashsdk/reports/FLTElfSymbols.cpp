/*
 * Turns the bytes of an ELF file into a symbol list that can be searched by link-time address.
 * Reading checks the header, notes the loadable segments, picks one symbol table with its strings,
 * and keeps the usable symbols sorted by start. A lookup then does a binary search and walks back
 * from there. The sort order, the largest symbol size and the terminated string block are all set
 * up while reading, and the lookup depends on them.
 */
#include "crashsdk/reports/FLTElfSymbols.h"

#include "crashsdk/keel/KELElfIdentity.h"

#include <algorithm>
#include <cstring>

#include <elf.h>

namespace {

template <typename T>
std::optional<T> at(const QByteArray& file, uint64_t offset) {
    return FLTElfReadAt<T>(file, offset);
}

// The size is compared with what remains after the offset, because offset + size could wrap
// around. With 100 bytes, offset 90 and size 20, the check is 20 <= 10 and fails.
bool fits(const QByteArray& file, uint64_t offset, uint64_t size) {
    return offset <= uint64_t(file.size()) && size <= uint64_t(file.size()) - offset;
}

std::optional<Elf64_Shdr> sectionAt(const QByteArray& file, const Elf64_Ehdr& header, uint64_t index) {
    if (header.e_shentsize != sizeof(Elf64_Shdr) || index >= header.e_shnum)
        return std::nullopt;
    return at<Elf64_Shdr>(file, header.e_shoff + index * sizeof(Elf64_Shdr));
}

// The section of that type (SHT_SYMTAB or SHT_DYNSYM) and its string table.
bool findTable(const QByteArray& file, const Elf64_Ehdr& header, uint32_t type, Elf64_Shdr* table,
               Elf64_Shdr* strings) {
    // The first section of the wanted type decides: if its string table is unusable the search
    // ends there. The outputs are written only on success, so a caller can reuse them for a second
    // try.
    for (uint64_t i = 0; i < header.e_shnum; ++i) {
        const std::optional<Elf64_Shdr> section = sectionAt(file, header, i);
        if (!section || section->sh_type != type)
            continue;
        const std::optional<Elf64_Shdr> link = sectionAt(file, header, section->sh_link);
        if (!link || link->sh_type != SHT_STRTAB || !fits(file, section->sh_offset, section->sh_size) ||
            !fits(file, link->sh_offset, link->sh_size))
            return false;
        *table = *section;
        *strings = *link;
        return true;
    }
    return false;
}

// What dladdr would consider: defined, not absolute, not thread-local, not a section or file.
bool nameable(const Elf64_Sym& symbol) {
    const unsigned type = ELF64_ST_TYPE(symbol.st_info);
    return symbol.st_shndx != SHN_UNDEF && symbol.st_shndx != SHN_ABS && symbol.st_name != 0 && type != STT_TLS &&
           type != STT_SECTION && type != STT_FILE;
}

// Only a segment that maps file offset 0 counts, since that one holds the file's first byte. A
// file linked at 0x400000 gives 0x400000; one without such a segment gives 0.
uint64_t lowestLoadAddress(const QByteArray& file, const Elf64_Ehdr& header) {
    uint64_t lowest = ~uint64_t(0);
    if (header.e_phentsize != sizeof(Elf64_Phdr))
        return 0;
    for (uint64_t i = 0; i < header.e_phnum; ++i) {
        const auto program = at<Elf64_Phdr>(file, header.e_phoff + i * sizeof(Elf64_Phdr));
        if (program && program->p_type == PT_LOAD && program->p_offset == 0 && program->p_vaddr < lowest)
            lowest = program->p_vaddr;
    }
    return lowest == ~uint64_t(0) ? 0 : lowest;
}

} // namespace

std::optional<FLTElfSection> FLTElfFindSection(const QByteArray& file, const char* name) {
    const std::optional<Elf64_Ehdr> header = at<Elf64_Ehdr>(file, 0);
    if (!header || std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0)
        return std::nullopt;
    const std::optional<Elf64_Shdr> names = sectionAt(file, *header, header->e_shstrndx);
    // The terminator is part of the comparison, so ".text" does not match a section called
    // ".text.hot".
    const size_t length = std::strlen(name) + 1;
    for (uint64_t i = 0; names && i < header->e_shnum; ++i) {
        const std::optional<Elf64_Shdr> section = sectionAt(file, *header, i);
        // The fallback to 0 only keeps this expression valid for an unreadable section, which the
        // next condition skips. SHT_NOBITS sections are skipped too, as they have no bytes in the
        // file.
        const uint64_t at = names->sh_offset + uint64_t(section ? section->sh_name : 0);
        if (!section || section->sh_type == SHT_NOBITS || !fits(file, at, length) ||
            std::memcmp(file.constData() + at, name, length) != 0)
            continue;
        if (!fits(file, section->sh_offset, section->sh_size))
            return std::nullopt;
        return FLTElfSection{section->sh_offset, section->sh_size, section->sh_addr};
    }
    return std::nullopt;
}

std::optional<FLTElfSymbols> FLTElfSymbols::read(const QByteArray& file) {
    const std::optional<Elf64_Ehdr> header = at<Elf64_Ehdr>(file, 0);
    if (!header || std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 || header->e_ident[EI_CLASS] != ELFCLASS64 ||
        header->e_ident[EI_DATA] != ELFDATA2LSB)
        return std::nullopt;
    FLTElfSymbols result;
    if (const auto identity = KELElfReadIdentity(reinterpret_cast<const uint8_t*>(file.constData()), size_t(file.size())))
        result.buildId_ = identity->buildId.toHex();
    result.firstLoadAddress_ = lowestLoadAddress(file, *header);
    for (uint64_t i = 0; header->e_phentsize == sizeof(Elf64_Phdr) && i < header->e_phnum; ++i) {
        const auto program = at<Elf64_Phdr>(file, header->e_phoff + i * sizeof(Elf64_Phdr));
        // A segment reaching past the end of the file is dropped. The file size is kept rather
        // than the memory size, so zero-filled memory after the file contents has no file offset.
        if (program && program->p_type == PT_LOAD && fits(file, program->p_offset, program->p_filesz))
            result.loads_.push_back({program->p_vaddr, program->p_offset, program->p_filesz});
    }
    Elf64_Shdr table{};
    Elf64_Shdr strings{};
    // The dynamic table is tried only when no usable full table was found. With neither, the
    // result still carries the build-id and the segments, just no symbols.
    result.hasSymtab_ = findTable(file, *header, SHT_SYMTAB, &table, &strings);
    if (!result.hasSymtab_ && !findTable(file, *header, SHT_DYNSYM, &table, &strings))
        return result;
    result.strings_ = file.mid(qsizetype(strings.sh_offset), qsizetype(strings.sh_size));
    // Names are later read as C strings from an offset into this block, so the last byte has to be
    // a terminator. The offset check below uses the size after this step.
    if (result.strings_.isEmpty() || result.strings_.back() != '\0')
        result.strings_.append('\0');
    // The table was checked to lie inside the file, which bounds this count and the reservation.
    // The division drops an incomplete last entry.
    const uint64_t count = table.sh_size / sizeof(Elf64_Sym);
    result.symbols_.reserve(size_t(count));
    for (uint64_t i = 0; i < count; ++i) {
        const auto symbol = at<Elf64_Sym>(file, table.sh_offset + i * sizeof(Elf64_Sym));
        if (!symbol || !nameable(*symbol) || symbol->st_name >= uint64_t(result.strings_.size()))
            continue;
        result.symbols_.push_back({symbol->st_value, symbol->st_size, symbol->st_name,
                                   ELF64_ST_BIND(symbol->st_info) != STB_LOCAL});
        result.largestSize_ = std::max(result.largestSize_, symbol->st_size);
    }
    // Stable, because the lookup settles ties between symbols of one start by their order in the
    // table.
    std::stable_sort(result.symbols_.begin(), result.symbols_.end(),
                     [](const FLTElfSymbol& a, const FLTElfSymbol& b) { return a.start < b.start; });
    return result;
}

std::optional<uint64_t> FLTElfSymbols::fileOffsetOf(uint64_t address) const {
    for (const Segment& segment : loads_) {
        // For a segment at 0x1000 with file offset 0x400 and size 0x200, address 0x1010 gives
        // 0x410, while 0x1200 is just outside.
        if (address >= segment.address && address - segment.address < segment.size)
            return segment.offset + (address - segment.address);
    }
    return std::nullopt;
}

std::optional<FLTElfSymbols::Match> FLTElfSymbols::symbolContaining(uint64_t address) const {
    auto it = std::upper_bound(symbols_.begin(), symbols_.end(), address,
                               [](uint64_t value, const FLTElfSymbol& symbol) { return value < symbol.start; });
    // Walking back meets symbols of one start in reverse table order, so the >= below lets an
    // earlier equal replace a later one, and a global replace a local, but not a local replace a
    // global.
    const FLTElfSymbol* best = nullptr;
    // Candidates start at or below the address and no further back than the largest size.
    while (it != symbols_.begin()) {
        --it;
        // The start is at or below the address here, so the subtraction cannot wrap. With a
        // largest size of 0x100, address 0x1180 ends the walk at a symbol starting at 0x1000.
        if (address - it->start > largestSize_)
            break;
        // A symbol without a size matches only its own start address.
        const bool contains = address < it->start + it->size || (it->size == 0 && address == it->start);
        // Among symbols of one start, a global one (a local alias such as "f.localalias"
        // names the same code), else the first in the table, as dladdr answers.
        if (contains && (!best || (it->start == best->start && it->global >= best->global)))
            best = &*it;
        // Any further candidate starts lower, and the highest start wins.
        if (best && it->start < best->start)
            break;
    }
    if (!best)
        return std::nullopt;
    // A versioned definition's name carries its version ("f@@GLIBC_2.34") in .symtab.
    QByteArray name(strings_.constData() + best->nameOffset);
    if (const qsizetype at = name.indexOf('@'); at > 0)
        name.truncate(at);
    return Match{name, best->start};
}
