#pragma once
// Reading Mach-O images over bytes: universal and thin files, slices, load commands, UUIDs
// and version commands, sections. Every read is bounded by the bytes mapped and, within a
// slice, by its header's "sizeofcmds"; a load command shorter than 8 bytes ends the walk,
// so a truncated or corrupt file is read safely. Pure functions; any thread.

#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

struct FLTMachOSlice {
    const uint8_t* header = nullptr; // the Mach-O header in memory
    int32_t cpuType = 0;
    int32_t cpuSubtype = 0;
    size_t available = 0; // bytes readable from `header` on
};

struct FLTMachOFile {
    int fd = -1;
    uint64_t size = 0;
    const uint8_t* base = nullptr;
};

struct FLTMachOVersion {
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t bugfix = 0;
    bool operator==(const FLTMachOVersion&) const = default;
};

struct FLTMachOSegment {
    char name[17] = {};
    uint64_t address = 0;
    uint64_t size = 0;
};

struct FLTMachOSection {
    uint64_t address = 0;
    uint64_t size = 0;
    uint32_t offset = 0;
};

// A load command: its type, its size and where it lies (at least 8 bytes readable,
// and `cmdsize` bytes within the slice).
struct FLTMachOLoadCommand {
    uint32_t cmd = 0;
    uint32_t cmdsize = 0;
    const uint8_t* command = nullptr;
};

constexpr uint32_t FLTMachOLoadCommandUUID = 0x1B;
constexpr uint32_t FLTMachOLoadCommandVersionMinMacOSX = 0x24;
constexpr uint32_t FLTMachOLoadCommandVersionMinIPhoneOS = 0x25;

bool FLTMachOSliceIs64Bit(const FLTMachOSlice& slice);
const char* FLTMachOSliceGetArchitectureName(const FLTMachOSlice& slice);
// Calls `block` for each load command in file order; false when the slice is not a Mach-O
// header. The slice's CPU type and subtype are set from its header.
bool FLTMachOSliceEnumerateLoadCommands(FLTMachOSlice& slice, const std::function<void(const FLTMachOLoadCommand&)>& block);
// These read within the command: nothing when it is too short.
std::optional<QString> FLTMachOGetUUID(const FLTMachOLoadCommand& command); // 32 lower-case digits
bool FLTMachOIsEncrypted(const FLTMachOLoadCommand& command);
std::optional<FLTMachOVersion> FLTMachOGetMinimumOSVersion(const FLTMachOLoadCommand& command);
std::optional<FLTMachOVersion> FLTMachOGetSDKVersion(const FLTMachOLoadCommand& command);
std::optional<QString> FLTMachOGetDylibName(const FLTMachOLoadCommand& command);
FLTMachOSegment FLTMachOGetSegment(const FLTMachOLoadCommand& command);
FLTMachOVersion FLTMachODecodeVersion(uint32_t value);
QString FLTMachOVersionString(const std::optional<FLTMachOVersion>& version); // empty for none
QString FLTMachOFormatUUID(const uint8_t* bytes);

bool FLTMachOFileOpen(FLTMachOFile* file, const char* path);
void FLTMachOFileClose(FLTMachOFile* file);
// The slices of an image of `size` bytes: each architecture of a universal file whose
// range lies within the bytes, else the whole image.
void FLTMachOEnumerateSlices(const uint8_t* base, size_t size, const std::function<void(FLTMachOSlice&)>& block);
void FLTMachOFileEnumerateSlices(const FLTMachOFile& file, const std::function<void(FLTMachOSlice&)>& block);
FLTMachOSlice FLTMachOFileSliceForArchitecture(const FLTMachOFile& file, const char* name);
bool FLTMachOSliceGetSection(FLTMachOSlice& slice, const char* segment, const char* section, FLTMachOSection* out);
bool FLTMachOSliceGetSectionData(FLTMachOSlice& slice, const char* segment, const char* section, const uint8_t** out);
