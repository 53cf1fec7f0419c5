#pragma once
// Binary-image tracking: a fixed table of the loaded images (512 nodes in the writable
// context) that the unwinder and crash recorder read without allocation, and the record
// file "binary_images.clsrecord" of every load and unload, for symbolication later.
//
// glibc has no load callback: the table is filled at start from dl_iterate_phdr and
// refreshed each second on the binary-images queue when the loader's add/remove counters
// moved; a crash adds what the loader's _r_debug list holds beyond the table. ELF facts
// of an image are read through guarded reads, so the same code serves a crash handler.

#include "crashsdk/capture/FLTContext.h"

#include <cstdint>

#include <link.h>

struct FLTBinaryImageDetails {
    char uuid[129] = {};   // GNU build-id as lower-case hex
    bool encrypted = false;
    uint32_t builtSDKVersion[3] = {0, 0, 0};
    uint32_t minimumOSVersion[3] = {0, 0, 0};
    uint64_t baseAddress = 0;
    uint64_t size = 0;
    uint64_t ehFrame = 0;
    uint64_t unwindInfo = 0;
    uint64_t crashInfo = 0;
    uint64_t slide = 0; // the loader's bias
    // Tells apart two images loaded one after the other at the same base: a hash of the
    // build-id and the program headers, and the mapped file's device and inode
    // (FLTBinaryImageFileIdentity; 0 when not known). Two builds without a build-id and
    // with one layout differ only by their files.
    uint64_t identity = 0;
    uint64_t file = 0;
    const char* path = nullptr;
};

// One line of /proc/self/maps. `path` is not terminated: `pathLength` bytes, none for an
// anonymous mapping.
struct FLTMapping {
    uint64_t start = 0;
    uint64_t end = 0;
    uint64_t offset = 0;
    uint64_t device = 0;
    uint64_t inode = 0;
    const char* path = nullptr;
    size_t pathLength = 0;
};
using FLTMappingVisitor = bool (*)(const FLTMapping& mapping, void* context);

// Reads /proc/self/maps through the caller's `buffer` (a line longer than it is skipped)
// and hands each line to `visit` until it answers false; false when the file cannot be
// read. Crash path: open, read and close only.
bool FLTMappingsVisit(char* buffer, size_t size, FLTMappingVisitor visit, void* context);
// What tells apart the files mapped at one address in turn: a hash of a mapping's device
// and inode, 0 for a mapping of no file.
uint64_t FLTBinaryImageFileIdentity(const FLTMapping& mapping);
// Whether the table's node and `details` describe the same image: the same base and
// identity, and the same file where both know theirs.
bool FLTBinaryImageNodeIsImage(const FLTBinaryImageRuntimeNode& node, const FLTBinaryImageDetails* details);

// Describes the image loaded with `bias` whose program headers are at `phdr`. Guarded.
bool FLTBinaryImageDescribe(uint64_t bias, const ElfW(Phdr) * phdr, int phnum, FLTBinaryImageDetails* details);

void FLTBinaryImageInit();
// Claims or releases the image's node. Lock-free; false (logged) when no node was found.
bool FLTBinaryImageStoreNode(bool added, const FLTBinaryImageDetails* details);
// Whether the table holds this very image (its base and its identity); what the refresh
// and the crash-time pass both go by. Lock-free.
bool FLTBinaryImageIsTracked(const FLTBinaryImageDetails* details);
// A number that changes whenever the table does (a node stored or released, the table
// reset), read after the change; 0 while there is no table. What was learnt from the
// table under one generation holds while the generation stays. Lock-free.
uint64_t FLTBinaryImageTableGeneration();
void FLTBinaryImageTableChanged();
bool FLTBinaryImageSafeFindImageForAddress(uint64_t address, FLTBinaryImageRuntimeNode* node);
bool FLTBinaryImageNodeHasUnwindInfo(const FLTBinaryImageRuntimeNode* node);
bool FLTBinaryImageFindImageForUUID(const char* uuid, FLTBinaryImageDetails* details);
bool FLTBinaryImageRecordMainExecutable(FLTFile* file);
void FLTBinaryImageRecordDetails(FLTFile* file, const FLTBinaryImageDetails* details);
// Writes one "load" or "unload" line into `file`.
void FLTBinaryImageWriteLine(FLTFile* file, bool added, const FLTBinaryImageDetails* details);
// Crash time: images on the loader's list that the table lacks are stored and written.
void FLTBinaryImageRecordLoaderImages();
// Compares the loader's list with the table now (the timer's work; tests call it).
void FLTBinaryImageRefresh();
void FLTBinaryImageSetRefreshInterval(int milliseconds);
