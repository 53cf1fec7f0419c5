// The image table and the ELF facts of loaded images (crash path: guarded reads only).
#include "crashsdk/capture/FLTBinaryImage.h"

#include "crashsdk/capture/FLTSDKLog.h"

#include <atomic>

#include <elf.h>

namespace {

constexpr int maxProgramHeaders = 64;

template <typename T>
bool readValue(uint64_t address, T* value) {
    return FLTReadMemory(reinterpret_cast<const void*>(address), value, sizeof(T));
}

void hexInto(const uint8_t* bytes, size_t length, char* out, size_t capacity) {
    constexpr char digits[] = "0123456789abcdef";
    size_t o = 0;
    for (size_t i = 0; i < length && o + 2 < capacity; ++i) {
        out[o++] = digits[bytes[i] >> 4];
        out[o++] = digits[bytes[i] & 15];
    }
    out[o] = 0;
}

// The GNU notes of one PT_NOTE segment: build-id and ABI tag.
void readNotes(uint64_t address, uint64_t size, FLTBinaryImageDetails* details) {
    uint8_t notes[2048];
    if (size > sizeof(notes))
        size = sizeof(notes);
    if (!FLTReadMemory(reinterpret_cast<const void*>(address), notes, size))
        return;
    for (uint64_t offset = 0; offset + 12 <= size;) {
        uint32_t header[3];
        __builtin_memcpy(header, notes + offset, 12);
        const uint64_t name = offset + 12;
        const uint64_t desc = name + ((uint64_t(header[0]) + 3) & ~uint64_t(3));
        if (desc > size || header[1] > size - desc)
            return;
        const bool gnu = header[0] == 4 && notes[name] == 'G' && notes[name + 1] == 'N' && notes[name + 2] == 'U';
        if (gnu && header[2] == NT_GNU_BUILD_ID && !details->uuid[0])
            hexInto(notes + desc, header[1], details->uuid, sizeof(details->uuid));
        if (gnu && header[2] == NT_GNU_ABI_TAG && header[1] >= 16)
            __builtin_memcpy(details->minimumOSVersion, notes + desc + 4, 12);
        offset = desc + ((uint64_t(header[1]) + 3) & ~uint64_t(3));
    }
}

// .eh_frame_hdr names .eh_frame by an encoded pointer right after its four header bytes.
uint64_t ehFrameFromHeader(uint64_t header) {
    uint8_t head[4];
    if (!FLTReadMemory(reinterpret_cast<const void*>(header), head, sizeof(head)) || head[0] != 1)
        return 0;
    const uint64_t field = header + 4;
    const uint8_t encoding = head[1];
    uint64_t value = 0;
    switch (encoding & 0x0f) {
    case 0x03: { uint32_t v; if (!readValue(field, &v)) return 0; value = v; break; }
    case 0x0b: { int32_t v; if (!readValue(field, &v)) return 0; value = uint64_t(int64_t(v)); break; }
    case 0x04:
    case 0x0c: { if (!readValue(field, &value)) return 0; break; }
    default: return 0;
    }
    if ((encoding & 0x70) == 0x10) // pc-relative
        value += field;
    else if ((encoding & 0x70) == 0x30) // data-relative: relative to the header
        value += header;
    return value;
}

FLTBinaryImageRuntimeNode* table() {
    return FLTContextGlobal.writable ? FLTContextGlobal.writable->binaryImages.load() : nullptr;
}

std::atomic<uint64_t> tableGeneration{1};

} // namespace

bool FLTBinaryImageDescribe(uint64_t bias, const ElfW(Phdr) * phdr, int phnum, FLTBinaryImageDetails* details) {
    if (phnum <= 0 || phnum > maxProgramHeaders)
        return false;
    ElfW(Phdr) headers[maxProgramHeaders];
    if (!FLTReadMemory(phdr, headers, sizeof(ElfW(Phdr)) * size_t(phnum)))
        return false;
    uint64_t lowest = ~uint64_t(0);
    uint64_t executableEnd = 0;
    for (int i = 0; i < phnum; ++i) {
        const ElfW(Phdr)& h = headers[i];
        if (h.p_type == PT_LOAD && h.p_offset == 0 && h.p_vaddr < lowest)
            lowest = h.p_vaddr;
        if (h.p_type == PT_LOAD && (h.p_flags & PF_X) && h.p_vaddr + h.p_memsz > executableEnd)
            executableEnd = h.p_vaddr + h.p_memsz;
        if (h.p_type == PT_GNU_EH_FRAME) {
            details->unwindInfo = bias + h.p_vaddr;
            details->ehFrame = ehFrameFromHeader(details->unwindInfo);
        }
        if (h.p_type == PT_NOTE)
            readNotes(bias + h.p_vaddr, h.p_memsz, details);
    }
    if (lowest == ~uint64_t(0))
        return false;
    // FNV-1a over the build-id and the program headers.
    uint64_t identity = 0xcbf29ce484222325ull;
    const auto mix = [&identity](const void* bytes, size_t length) {
        for (size_t i = 0; i < length; ++i)
            identity = (identity ^ static_cast<const uint8_t*>(bytes)[i]) * 0x100000001b3ull;
    };
    mix(details->uuid, sizeof(details->uuid));
    mix(headers, sizeof(ElfW(Phdr)) * size_t(phnum));
    details->identity = identity;
    details->slide = bias;
    details->baseAddress = bias + lowest;
    details->size = executableEnd > lowest ? executableEnd - lowest : 0;
    details->crashInfo = 0;
    return true;
}

uint64_t FLTBinaryImageTableGeneration() {
    return table() ? tableGeneration.load(std::memory_order_acquire) : 0;
}

void FLTBinaryImageTableChanged() {
    tableGeneration.fetch_add(1, std::memory_order_acq_rel);
}

bool FLTBinaryImageStoreNode(bool added, const FLTBinaryImageDetails* details) {
    FLTBinaryImageRuntimeNode* nodes = table();
    if (!nodes) {
        FLTSDKLog("%s: Error: Writable context is NULL\n", __func__);
        return false;
    }
    const uint64_t base = details->baseAddress;
    for (int i = 0; i < FLTBinaryImageCount; ++i) {
        FLTBinaryImageRuntimeNode& node = nodes[i];
        if (added) {
            uint64_t free = 0;
            if (!node.baseAddress.compare_exchange_strong(free, base))
                continue;
            node.identity = details->identity;
            node.size = details->size;
            node.ehFrame = details->ehFrame;
            node.unwindInfo = details->unwindInfo;
            node.crashInfo = details->crashInfo;
            FLTBinaryImageTableChanged();
            return true;
        }
        if (node.baseAddress.load() == base && node.size != 0 && node.identity == details->identity) {
            uint64_t expected = base;
            if (!node.baseAddress.compare_exchange_strong(expected, base)) {
                FLTSDKLog("%s: Error: Failed to swap during image unload\n", __func__);
                continue;
            }
            node.size = 0;
            node.identity = 0;
            node.ehFrame = node.unwindInfo = node.crashInfo = 0;
            FLTBinaryImageTableChanged();
            return true;
        }
    }
    FLTSDKLog("%s: Error: Unable to track a %s node %p\n", __func__, added ? "loaded" : "unloaded",
              reinterpret_cast<const void*>(base));
    return false;
}

bool FLTBinaryImageIsTracked(const FLTBinaryImageDetails* details) {
    const FLTBinaryImageRuntimeNode* nodes = table();
    for (int i = 0; nodes && i < FLTBinaryImageCount; ++i) {
        if (nodes[i].baseAddress.load() == details->baseAddress && nodes[i].size != 0 &&
            nodes[i].identity == details->identity)
            return true;
    }
    return false;
}

bool FLTBinaryImageSafeFindImageForAddress(uint64_t address, FLTBinaryImageRuntimeNode* out) {
    const FLTBinaryImageRuntimeNode* nodes = table();
    if (!nodes || address == 0 || uintptr_t(out) < 4096)
        return false;
    for (int i = 0; i < FLTBinaryImageCount; ++i) {
        const uint64_t base = nodes[i].baseAddress.load(std::memory_order_acquire);
        if (base && base <= address && address < base + nodes[i].size) {
            out->baseAddress.store(base);
            out->size = nodes[i].size;
            out->ehFrame = nodes[i].ehFrame;
            out->unwindInfo = nodes[i].unwindInfo;
            out->crashInfo = nodes[i].crashInfo;
            return true;
        }
    }
    return false;
}

bool FLTBinaryImageNodeHasUnwindInfo(const FLTBinaryImageRuntimeNode* node) {
    return node && node->unwindInfo >= 4096;
}

void FLTBinaryImageRecordDetails(FLTFile* file, const FLTBinaryImageDetails* details) {
    if (!file) {
        FLTSDKLog("%s: Error: file is invalid\n", __func__);
        return;
    }
    FLTFileWriteHashEntryString(file, "uuid", details->uuid);
    FLTFileWriteHashEntryUInt64(file, "base", details->baseAddress);
    FLTFileWriteHashEntryUInt64(file, "size", details->size);
}

void FLTBinaryImageWriteLine(FLTFile* file, bool added, const FLTBinaryImageDetails* details) {
    FLTFileWriteSectionStart(file, added ? "load" : "unload");
    FLTFileWriteHashStart(file);
    FLTFileWriteHashEntryString(file, "path", details->path);
    FLTBinaryImageRecordDetails(file, details);
    FLTFileWriteHashEnd(file);
    FLTFileWriteSectionEnd(file);
}

void FLTBinaryImageRecordLoaderImages() {
    const FLTContextReadonly* readonly = FLTContextGlobal.readonly;
    FLTBinaryImageRuntimeNode* nodes = table();
    if (!readonly || !nodes || !readonly->binaryImagePath)
        return;
    r_debug debug{};
    if (!readValue(uint64_t(uintptr_t(&_r_debug)), &debug))
        return;
    FLTFile file;
    char buffer[FLTFileBufferSize];
    bool opened = false;
    uint64_t next = uint64_t(uintptr_t(debug.r_map));
    for (int guard = 0; next && guard < 4096; ++guard) {
        link_map entry{};
        if (!readValue(next, &entry))
            break;
        next = uint64_t(uintptr_t(entry.l_next));
        // A shared object's ELF header sits at its bias (its first segment maps offset 0
        // at address 0); the executable is in the table from the start.
        ElfW(Ehdr) header{};
        if (!entry.l_addr || !readValue(uint64_t(entry.l_addr), &header) || header.e_ident[0] != ELFMAG0 ||
            header.e_ident[1] != ELFMAG1 || header.e_ident[2] != ELFMAG2 || header.e_ident[3] != ELFMAG3)
            continue;
        FLTBinaryImageDetails details;
        const auto* phdr = reinterpret_cast<const ElfW(Phdr)*>(entry.l_addr + header.e_phoff);
        if (!FLTBinaryImageDescribe(entry.l_addr, phdr, header.e_phnum, &details))
            continue;
        if (FLTBinaryImageIsTracked(&details))
            continue;
        if (!opened)
            opened = FLTFileInitWithPathAndBuffer(&file, readonly->binaryImagePath, buffer);
        // Another image held this base before (replaced within one refresh): its unload
        // goes first, so that the range is named from this one.
        for (int i = 0; i < FLTBinaryImageCount; ++i) {
            if (nodes[i].baseAddress.load() != details.baseAddress || nodes[i].size == 0)
                continue;
            FLTBinaryImageDetails gone;
            gone.baseAddress = details.baseAddress;
            gone.size = nodes[i].size;
            gone.identity = nodes[i].identity;
            FLTBinaryImageStoreNode(false, &gone);
            if (opened)
                FLTBinaryImageWriteLine(&file, false, &gone);
        }
        const char* name = nullptr;
        details.path = FLTReadString(entry.l_name, &name, 4096) ? name : nullptr;
        FLTBinaryImageStoreNode(true, &details);
        if (opened)
            FLTBinaryImageWriteLine(&file, true, &details);
    }
    if (opened)
        FLTFileClose(&file);
}
