// The image table and the ELF facts of loaded images (crash path: guarded reads only).
#include "crashsdk/capture/FLTBinaryImage.h"

#include "crashsdk/capture/FLTSDKLog.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int maxProgramHeaders = 64;

template <typename T>
bool readValue(uint64_t address, T* value) {
    return FLTReadMemory(reinterpret_cast<const void*>(address), value, sizeof(T));
}

void hexInto(const uint8_t* bytes, size_t length, char* out, size_t capacity) {
    constexpr char digits[] = "0123456789abcdef";
    size_t o = 0;
    // Writes whole bytes only and keeps one place for the final zero: a capacity of 41 takes 20
    // bytes as 40 digits, and longer input is cut there. The capacity must be at least 1.
    for (size_t i = 0; i < length && o + 2 < capacity; ++i) {
        out[o++] = digits[bytes[i] >> 4];
        out[o++] = digits[bytes[i] & 15];
    }
    out[o] = 0;
}

// The GNU notes of one PT_NOTE segment: build-id and ABI tag.
void readNotes(uint64_t address, uint64_t size, FLTBinaryImageDetails* details) {
    uint8_t notes[2048];
    // Notes past the first 2048 bytes of the segment are ignored.
    if (size > sizeof(notes))
        size = sizeof(notes);
    if (!FLTReadMemory(reinterpret_cast<const void*>(address), notes, size))
        return;
    // Each note is three 32-bit words (name length, descriptor length, type), then the name and
    // the descriptor, each padded to 4 bytes. A "GNU" build-id of 20 bytes at offset 0 has its
    // name at 12 and its descriptor at 16, and the next note starts at 36.
    for (uint64_t offset = 0; offset + 12 <= size;) {
        uint32_t header[3];
        __builtin_memcpy(header, notes + offset, 12);
        const uint64_t name = offset + 12;
        const uint64_t desc = name + ((uint64_t(header[0]) + 3) & ~uint64_t(3));
        // Testing desc first keeps the subtraction from wrapping. It also covers the name bytes
        // read below: with a name length of 4, they end exactly at desc.
        if (desc > size || header[1] > size - desc)
            return;
        const bool gnu = header[0] == 4 && notes[name] == 'G' && notes[name + 1] == 'N' && notes[name + 2] == 'U';
        // The first build-id found wins, so the caller must pass details with an empty uuid.
        if (gnu && header[2] == NT_GNU_BUILD_ID && !details->uuid[0])
            hexInto(notes + desc, header[1], details->uuid, sizeof(details->uuid));
        // The descriptor's first word names the operating system and is skipped; the three words
        // after it are the version.
        if (gnu && header[2] == NT_GNU_ABI_TAG && header[1] >= 16)
            __builtin_memcpy(details->minimumOSVersion, notes + desc + 4, 12);
        offset = desc + ((uint64_t(header[1]) + 3) & ~uint64_t(3));
    }
}

// .eh_frame_hdr names .eh_frame by an encoded pointer right after its four header bytes.
uint64_t ehFrameFromHeader(uint64_t header) {
    uint8_t head[4];
    // Only version 1 of the header is understood. Here and below, 0 stands for "no .eh_frame
    // found".
    if (!FLTReadMemory(reinterpret_cast<const void*>(header), head, sizeof(head)) || head[0] != 1)
        return 0;
    const uint64_t field = header + 4;
    const uint8_t encoding = head[1];
    uint64_t value = 0;
    // The low four bits give the width and sign of the stored value, the next three what it is
    // relative to.
    switch (encoding & 0x0f) {
    case 0x03: { uint32_t v; if (!readValue(field, &v)) return 0; value = v; break; }
    // Sign extension lets a negative distance work in unsigned arithmetic: with the field at
    // 0x5004, a pc-relative -0x1004 gives 0x4000.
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

// Adds one digit to the value, or leaves the value alone and returns false. Upper case is refused;
// the kernel prints these fields in lower case.
bool hexDigit(char c, uint64_t* value) {
    if (c >= '0' && c <= '9')
        *value = *value * 16 + uint64_t(c - '0');
    else if (c >= 'a' && c <= 'f')
        *value = *value * 16 + uint64_t(c - 'a' + 10);
    else
        return false;
    return true;
}

// Reads digits of `base` (16 or 10) at `*p` up to `end`; false when there is none.
bool number(const char** p, const char* end, int base, uint64_t* value) {
    *value = 0;
    const char* start = *p;
    for (; *p < end; ++*p) {
        if (base == 16 ? !hexDigit(**p, value) : (**p < '0' || **p > '9'))
            break;
        // For base 16, hexDigit has already added the digit in the test above.
        if (base == 10)
            *value = *value * 10 + uint64_t(**p - '0');
    }
    return *p > start;
}

bool expect(const char** p, const char* end, char c) {
    if (*p >= end || **p != c)
        return false;
    ++*p;
    return true;
}

// "start-end perms offset major:minor inode   path"
bool parseMapping(const char* p, const char* end, FLTMapping* mapping) {
    uint64_t major = 0;
    uint64_t minor = 0;
    if (!number(&p, end, 16, &mapping->start) || !expect(&p, end, '-') || !number(&p, end, 16, &mapping->end) ||
        !expect(&p, end, ' '))
        return false;
    // The permissions are passed over without being kept.
    while (p < end && *p != ' ')
        ++p;
    if (!expect(&p, end, ' ') || !number(&p, end, 16, &mapping->offset) || !expect(&p, end, ' ') ||
        !number(&p, end, 16, &major) || !expect(&p, end, ':') || !number(&p, end, 16, &minor) ||
        !expect(&p, end, ' ') || !number(&p, end, 10, &mapping->inode))
        return false;
    // The path is preceded by padding. An anonymous mapping has nothing after it, which gives a
    // pathLength of 0.
    while (p < end && *p == ' ')
        ++p;
    // Device 08:02 becomes 0x800000002.
    mapping->device = major << 32 | minor;
    // Points into the caller's buffer and has no final zero. FLTMappingsVisit moves that buffer's
    // contents on, so a visitor must copy a path it wants to keep.
    mapping->path = p;
    mapping->pathLength = size_t(end - p);
    return true;
}

// Null as long as there is no writable context; callers have to test for it.
FLTBinaryImageRuntimeNode* table() {
    return FLTContextGlobal.writable ? FLTContextGlobal.writable->binaryImages.load() : nullptr;
}

// Starts at 1, so that FLTBinaryImageTableGeneration can return 0 for "no table".
std::atomic<uint64_t> tableGeneration{1};

} // namespace

// Fills the details from the program headers as they lie in memory; file and path are left to the
// caller. On false, some fields may already have been written, so the details must not be used.
bool FLTBinaryImageDescribe(uint64_t bias, const ElfW(Phdr) * phdr, int phnum, FLTBinaryImageDetails* details) {
    // The bound keeps the copy below within the array on the stack.
    if (phnum <= 0 || phnum > maxProgramHeaders)
        return false;
    ElfW(Phdr) headers[maxProgramHeaders];
    if (!FLTReadMemory(phdr, headers, sizeof(ElfW(Phdr)) * size_t(phnum)))
        return false;
    uint64_t lowest = ~uint64_t(0);
    uint64_t executableEnd = 0;
    for (int i = 0; i < phnum; ++i) {
        const ElfW(Phdr)& h = headers[i];
        // The segment that maps file offset 0 holds the ELF header, so its address is the image's
        // base.
        if (h.p_type == PT_LOAD && h.p_offset == 0 && h.p_vaddr < lowest)
            lowest = h.p_vaddr;
        // The size runs from the base to the end of the last executable segment. With a base at 0
        // and code at 0x1000 of length 0x2500, it is 0x3500; data mapped after the code is not
        // counted.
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
    // The whole array is hashed, also the bytes after the text's end. They must be the same at
    // each description, or one image would get two identities.
    mix(details->uuid, sizeof(details->uuid));
    mix(headers, sizeof(ElfW(Phdr)) * size_t(phnum));
    details->identity = identity;
    details->slide = bias;
    details->baseAddress = bias + lowest;
    details->size = executableEnd > lowest ? executableEnd - lowest : 0;
    details->crashInfo = 0;
    return true;
}

// Reads the list piece by piece through the caller's buffer and hands each parsed line to the
// visitor, until it returns false. It allocates nothing itself, so the crash path can use it.
bool FLTMappingsVisit(char* buffer, size_t size, FLTMappingVisitor visit, void* context) {
    const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    size_t filled = 0;
    bool skipping = false; // the rest of a line longer than the buffer
    bool stopped = false;
    while (!stopped) {
        const ssize_t count = ::read(fd, buffer + filled, size - filled);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        filled += size_t(count);
        size_t line = 0;
        for (size_t i = 0; i < filled && !stopped; ++i) {
            if (buffer[i] != '\n')
                continue;
            FLTMapping mapping;
            if (!skipping && parseMapping(buffer + line, buffer + i, &mapping))
                stopped = !visit(mapping, context);
            skipping = false;
            line = i + 1;
        }
        // The unfinished line at the end moves to the front, and the next read appends the rest of
        // it.
        std::memmove(buffer, buffer + line, filled - line);
        filled -= line;
        // A full buffer without a line end can never complete its line, so the line is dropped: of
        // 9000 bytes in a buffer of 8192, the first 8192 go here and the remainder is skipped up
        // to its newline. Emptying the buffer also keeps the next read from asking for 0 bytes,
        // which would look like the end of the list.
        if (filled == size) {
            skipping = true;
            filled = 0;
        }
    }
    ::close(fd);
    // True says that the list could be opened, not that the visitor found what it sought or that
    // reading reached the end.
    return true;
}

// Hashes device and inode byte by byte, lowest byte first, with FNV-1a. 0 is kept for "no file
// known", so a hash that comes out as 0 is returned as 1.
uint64_t FLTBinaryImageFileIdentity(const FLTMapping& mapping) {
    if (mapping.inode == 0)
        return 0;
    uint64_t identity = 0xcbf29ce484222325ull;
    for (const uint64_t value : {mapping.device, mapping.inode}) {
        for (int shift = 0; shift < 64; shift += 8)
            identity = (identity ^ ((value >> shift) & 0xff)) * 0x100000001b3ull;
    }
    return identity ? identity : 1;
}

bool FLTBinaryImageNodeIsImage(const FLTBinaryImageRuntimeNode& node, const FLTBinaryImageDetails* details) {
    // Base and identity must agree. The file decides only when both sides know theirs, so that an
    // image described without it still matches. A size of 0 marks an entry that holds no image.
    return node.baseAddress.load() == details->baseAddress && node.size != 0 && node.identity == details->identity &&
           (node.file == 0 || details->file == 0 || node.file == details->file);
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
            // The swap from 0 claims the slot, so two threads adding images cannot take the same
            // one. The other fields are filled in after the claim.
            if (!node.baseAddress.compare_exchange_strong(free, base))
                continue;
            node.identity = details->identity;
            node.file = details->file;
            node.size = details->size;
            node.ehFrame = details->ehFrame;
            node.unwindInfo = details->unwindInfo;
            node.crashInfo = details->crashInfo;
            // Counted after the fields are written, so that whoever sees the new generation also
            // sees the entry behind it.
            FLTBinaryImageTableChanged();
            return true;
        }
        if (FLTBinaryImageNodeIsImage(node, details)) {
            uint64_t expected = base;
            if (!node.baseAddress.compare_exchange_strong(expected, base)) {
                FLTSDKLog("%s: Error: Failed to swap during image unload\n", __func__);
                continue;
            }
            node.size = 0;
            node.identity = node.file = 0;
            node.ehFrame = node.unwindInfo = node.crashInfo = 0;
            FLTBinaryImageTableChanged();
            return true;
        }
    }
    // An add gets here when no slot is free, an unload when no entry was matched and cleared.
    FLTSDKLog("%s: Error: Unable to track a %s node %p\n", __func__, added ? "loaded" : "unloaded",
              reinterpret_cast<const void*>(base));
    return false;
}

bool FLTBinaryImageIsTracked(const FLTBinaryImageDetails* details) {
    const FLTBinaryImageRuntimeNode* nodes = table();
    // Without a table the loop does not run, and the image counts as untracked.
    for (int i = 0; nodes && i < FLTBinaryImageCount; ++i) {
        if (FLTBinaryImageNodeIsImage(nodes[i], details))
            return true;
    }
    return false;
}

bool FLTBinaryImageSafeFindImageForAddress(uint64_t address, FLTBinaryImageRuntimeNode* out) {
    const FLTBinaryImageRuntimeNode* nodes = table();
    // The test on `out` refuses null and other addresses within the first 4096 bytes.
    if (!nodes || address == 0 || uintptr_t(out) < 4096)
        return false;
    for (int i = 0; i < FLTBinaryImageCount; ++i) {
        const uint64_t base = nodes[i].baseAddress.load(std::memory_order_acquire);
        // The end is exclusive: base 0x7000 with size 0x3500 covers up to 0xa4ff. A base of 0 is a
        // free slot, and a size of 0 covers nothing.
        if (base && base <= address && address < base + nodes[i].size) {
            // Identity and file are not copied, so the result serves for naming and unwinding an
            // address, not for FLTBinaryImageNodeIsImage.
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
    // An address below 4096, among them the 0 of an image without PT_GNU_EH_FRAME, counts as no
    // unwind information.
    return node && node->unwindInfo >= 4096;
}

// Writes bare hash entries, so the caller must have a hash open, as FLTBinaryImageWriteLine does.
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

namespace {

// What the crash-time pass learns from the kernel's list of mappings, on memory of its own:
// the pass runs only on the thread that records the crash.
struct CrashMappings {
    struct File {
        uint64_t start;
        uint64_t file;
    };
    File files[FLTBinaryImageCount];
    int count = 0;
    char buffer[8192];
    char path[4096];
};
// Static, so that these arrays take no room on the crashing thread's stack. Each pass starts by
// resetting the count.
CrashMappings crashMappings;

bool collectFile(const FLTMapping& mapping, void*) {
    // Only the mapping of a file's offset 0 starts at an image's base. Files beyond the array's
    // end are left out; their images then match by memory alone.
    if (mapping.offset == 0 && mapping.inode != 0 && crashMappings.count < FLTBinaryImageCount)
        crashMappings.files[crashMappings.count++] = {mapping.start, FLTBinaryImageFileIdentity(mapping)};
    // Goes on to the end of the list, since every image's file is wanted.
    return true;
}

uint64_t crashFileAt(uint64_t base) {
    for (int i = 0; i < crashMappings.count; ++i) {
        if (crashMappings.files[i].start == base)
            return crashMappings.files[i].file;
    }
    return 0;
}

// The path of the file mapped at `*context`'s base, into crashMappings.path.
bool findPath(const FLTMapping& mapping, void* context) {
    // Returning true moves on to the next mapping. A name such as "[vdso]" fails the '/' test, and
    // a path too long for the array with its final zero is passed over, so crashMappings.path
    // stays empty.
    if (mapping.start != *static_cast<const uint64_t*>(context) || mapping.pathLength == 0 ||
        mapping.path[0] != '/' || mapping.pathLength >= sizeof(crashMappings.path))
        return true;
    std::memcpy(crashMappings.path, mapping.path, mapping.pathLength);
    crashMappings.path[mapping.pathLength] = 0;
    return false;
}

// A loader name that a later launch could not open as it stands: a relative path
// ("./plugin.so"), or a bare name that the loader found through an empty search-path
// entry, that is in the folder the process started in.
bool isRelativePath(const char* name) {
    // A null or empty name is not relative: it is recorded as it is, without a search in the
    // mappings.
    return name && name[0] && name[0] != '/';
}

} // namespace

// Walks the loader's list and brings the table and the image file up to date with what was loaded
// since they were last written. Images already tracked are skipped. For a new one, an older entry
// at the same base is unloaded first, then the new image is stored and its line written.
void FLTBinaryImageRecordLoaderImages() {
    const FLTContextReadonly* readonly = FLTContextGlobal.readonly;
    FLTBinaryImageRuntimeNode* nodes = table();
    if (!readonly || !nodes || !readonly->binaryImagePath)
        return;
    // The files behind the images: one whose file changed at a base is another image,
    // however alike the two are in memory. (Unread, every image matches by memory alone.)
    crashMappings.count = 0;
    FLTMappingsVisit(crashMappings.buffer, sizeof(crashMappings.buffer), collectFile, nullptr);
    r_debug debug{};
    if (!readValue(uint64_t(uintptr_t(&_r_debug)), &debug))
        return;
    FLTFile file;
    char buffer[FLTFileBufferSize];
    bool opened = false;
    uint64_t next = uint64_t(uintptr_t(debug.r_map));
    // The count ends the walk if damaged links form a loop.
    for (int guard = 0; next && guard < 4096; ++guard) {
        link_map entry{};
        if (!readValue(next, &entry))
            break;
        // Taken before the checks below, whose `continue` would otherwise repeat the same entry
        // for ever.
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
        details.file = crashFileAt(details.baseAddress);
        if (FLTBinaryImageIsTracked(&details))
            continue;
        // Opened at the first untracked image, so a pass that finds nothing new leaves the file
        // alone. If opening fails, the table is still updated, and the next untracked image tries
        // again.
        if (!opened)
            opened = FLTFileInitWithPathAndBuffer(&file, readonly->binaryImagePath, buffer);
        // Another image held this base before (replaced within one refresh): its unload
        // goes first, so that the range is named from this one.
        for (int i = 0; i < FLTBinaryImageCount; ++i) {
            if (nodes[i].baseAddress.load() != details.baseAddress || nodes[i].size == 0)
                continue;
            // An entry holds no path or build-id to copy, so the unload line identifies the image
            // by base and size. Identity and file are needed for FLTBinaryImageStoreNode to match
            // the entry.
            FLTBinaryImageDetails gone;
            gone.baseAddress = details.baseAddress;
            gone.size = nodes[i].size;
            gone.identity = nodes[i].identity;
            gone.file = nodes[i].file;
            FLTBinaryImageStoreNode(false, &gone);
            if (opened)
                FLTBinaryImageWriteLine(&file, false, &gone);
        }
        const char* name = nullptr;
        details.path = FLTReadString(entry.l_name, &name, 4096) ? name : nullptr;
        // A library opened by a relative path or a bare name keeps it in the loader's list,
        // which a later launch would resolve against its own folder: the kernel's name of
        // the mapped file is recorded instead, as the refresh does. (A name without a file,
        // as the vDSO's, stays as it is.)
        uint64_t base = details.baseAddress;
        crashMappings.path[0] = 0;
        // This second visit reuses the buffer but leaves the collected files alone, so crashFileAt
        // still works for the images that follow. The path is tested again because the visit also
        // returns true when nothing was found.
        if (isRelativePath(details.path) &&
            FLTMappingsVisit(crashMappings.buffer, sizeof(crashMappings.buffer), findPath, &base) &&
            crashMappings.path[0] == '/')
            details.path = crashMappings.path;
        FLTBinaryImageStoreNode(true, &details);
        if (opened)
            FLTBinaryImageWriteLine(&file, true, &details);
    }
    if (opened)
        FLTFileClose(&file);
}
