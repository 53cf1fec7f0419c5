// Following loads and unloads while the process is healthy: the start-up scan, the
// periodic refresh on the binary-images queue, the executable's metadata, UUID lookup.
#include "crashsdk/capture/FLTBinaryImage.h"

#include "crashsdk/capture/FLTQueues.h"
#include "crashsdk/capture/FLTSDKLog.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <elf.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct LoadedImage {
    FLTBinaryImageDetails details;
    std::string path;
};

std::atomic<int> refreshInterval{1000};
unsigned long long lastAdds = 0;
unsigned long long lastSubs = 0;

std::string executablePath() {
    return QFile::symLinkTarget(QStringLiteral("/proc/self/exe")).toStdString();
}

// What the kernel says is mapped at each start address: the file's identity (for a
// mapping of a file's start) and its path.
struct MappedFile {
    uint64_t file = 0;
    std::string path;
};
using MappedFiles = std::unordered_map<uint64_t, MappedFile>;

MappedFiles mappedFiles() {
    MappedFiles files;
    std::vector<char> buffer(16384);
    FLTMappingsVisit(
        buffer.data(), buffer.size(),
        [](const FLTMapping& mapping, void* context) {
            MappedFile& entry = (*static_cast<MappedFiles*>(context))[mapping.start];
            if (mapping.offset == 0)
                entry.file = FLTBinaryImageFileIdentity(mapping);
            if (mapping.pathLength && mapping.path[0] == '/')
                entry.path.assign(mapping.path, mapping.pathLength);
            return true;
        },
        &files);
    return files;
}

// The file mapped at `base`, as the kernel names it: a library opened by a relative path
// ("./plugin.so"), or by a bare name found through an empty search-path entry (the
// folder the process started in), keeps that name in the loader's list, which a later
// process would resolve against its own folder. (A name without a file behind it, as
// the vDSO's, stays as it is.)
std::string mappedFileAt(const MappedFiles& files, uint64_t base, const char* given) {
    const auto found = files.find(base);
    if (found != files.end() && !found->second.path.empty())
        return found->second.path;
    if (!std::strchr(given, '/'))
        return given;
    return QFileInfo(QFile::decodeName(given)).absoluteFilePath().toStdString();
}

// The loader's add and remove counters, without describing any image.
void loaderCounters(unsigned long long* adds, unsigned long long* subs) {
    unsigned long long counters[2] = {0, 0};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t size, void* data) {
            auto* counters = static_cast<unsigned long long*>(data);
            if (size >= offsetof(dl_phdr_info, dlpi_subs) + sizeof(info->dlpi_subs)) {
                counters[0] = info->dlpi_adds;
                counters[1] = info->dlpi_subs;
            }
            return 1;
        },
        counters);
    *adds = counters[0];
    *subs = counters[1];
}

// The loaded images; `withFiles` adds what tells apart images that look alike in memory
// (their files), and the kernel's path of one opened by a relative path.
std::vector<LoadedImage> loadedImages(unsigned long long* adds, unsigned long long* subs, bool withFiles) {
    struct Walk {
        std::vector<LoadedImage> images;
        unsigned long long adds = 0;
        unsigned long long subs = 0;
        bool first = true;
        bool withFiles = false;
        bool filesReadAgain = false;
        MappedFiles files;
    } walk;
    walk.withFiles = withFiles;
    if (withFiles)
        walk.files = mappedFiles();
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t size, void* data) {
            auto* walk = static_cast<Walk*>(data);
            if (size >= offsetof(dl_phdr_info, dlpi_subs) + sizeof(info->dlpi_subs)) {
                walk->adds = info->dlpi_adds;
                walk->subs = info->dlpi_subs;
            }
            LoadedImage image;
            if (FLTBinaryImageDescribe(info->dlpi_addr, info->dlpi_phdr, info->dlpi_phnum, &image.details)) {
                // A library loaded after the kernel's list was read is not in it: read it
                // again, once a walk, so that its path and identity are the mapped file's.
                if (walk->withFiles && !walk->filesReadAgain && !walk->files.contains(image.details.baseAddress)) {
                    walk->files = mappedFiles();
                    walk->filesReadAgain = true;
                }
                // The executable comes first, without a name.
                if (walk->first && !*info->dlpi_name)
                    image.path = executablePath();
                else if (*info->dlpi_name && *info->dlpi_name != '/')
                    image.path = mappedFileAt(walk->files, image.details.baseAddress, info->dlpi_name);
                else
                    image.path = info->dlpi_name;
                const auto mapped = walk->files.find(image.details.baseAddress);
                if (mapped != walk->files.end())
                    image.details.file = mapped->second.file;
                walk->images.push_back(std::move(image));
            }
            walk->first = false;
            return 0;
        },
        &walk);
    if (adds)
        *adds = walk.adds;
    if (subs)
        *subs = walk.subs;
    return std::move(walk.images);
}

// Whether two descriptions are of one image: base and identity, and the file where both
// know theirs.
bool sameImage(const FLTBinaryImageDetails& a, const FLTBinaryImageDetails& b) {
    return a.baseAddress == b.baseAddress && a.identity == b.identity && (!a.file || !b.file || a.file == b.file);
}

// Images the table had no room for, written once each rather than again at every
// refresh. On the binary-images queue.
std::vector<FLTBinaryImageDetails> untracked;

bool isUntracked(const FLTBinaryImageDetails& details) {
    return std::any_of(untracked.begin(), untracked.end(),
                       [&details](const FLTBinaryImageDetails& image) { return sameImage(image, details); });
}

// Lines that were not written whole (a full disk, a file that would not open), kept in
// the order they were due and written again, before any later line, at the next refresh:
// an image is in the table from its first try, so no refresh would find it new again.
// On the binary-images queue.
struct PendingLine {
    bool added;
    LoadedImage image;
};
std::deque<PendingLine> pending;

// Writes one line into the open `file`; false when it was not written whole, its torn
// part then taken off again so that the line written later starts a line of its own.
bool writeLine(FLTFile& file, bool added, const LoadedImage& image) {
    struct stat before {};
    const bool sized = ::fstat(file.fd, &before) == 0;
    const bool failedBefore = file.writeFailed;
    file.writeFailed = false;
    FLTBinaryImageDetails details = image.details;
    details.path = image.path.c_str();
    FLTBinaryImageWriteLine(&file, added, &details);
    const bool written = !file.writeFailed;
    file.writeFailed = failedBefore || !written;
    if (!written && (!sized || ::ftruncate(file.fd, before.st_size) != 0))
        FLTSDKLog("%s: Error: unable to take a torn line off the binary image log file\n", "FLTBinaryImageRecordSlice");
    return written;
}

// Writes the line through the file kept open at start-up or through one opened for it.
bool writeSlice(bool added, const LoadedImage& image) {
    FLTFile& file = FLTContextGlobal.writable->binaryImageFile;
    bool opened = false;
    if (!FLTFileIsOpen(&file)) {
        if (!FLTFileInitWithPath(&file, FLTContextGlobal.readonly->binaryImagePath, false)) {
            FLTSDKLog("%s: Error: unable to open binary image log file\n", "FLTBinaryImageOpenIfNeeded");
            return false;
        }
        opened = true;
    }
    const bool written = writeLine(file, added, image);
    if (opened)
        FLTFileClose(&file);
    return written;
}

// On the binary-images queue: writes one line, or keeps it for the next refresh when it
// was not written whole or when lines kept before it still wait.
void recordSlice(bool added, const LoadedImage& image) {
    if (pending.empty() && writeSlice(added, image))
        return;
    if (pending.empty())
        FLTSDKLog("%s: Error: the %s line of %s was not written: it is written again at the next refresh\n",
                  "FLTBinaryImageRecordSlice", added ? "load" : "unload", image.path.c_str());
    pending.push_back({added, image});
}

// Writes the lines kept by recordSlice, in order, until one fails again.
void writePendingLines() {
    if (pending.empty())
        return;
    unsigned written = 0;
    while (!pending.empty() && writeSlice(pending.front().added, pending.front().image)) {
        pending.pop_front();
        ++written;
    }
    if (written)
        FLTSDKLog("%s: wrote %u image lines again after a failed write; %u still wait\n", "FLTBinaryImageRefresh", written,
                  unsigned(pending.size()));
}

void storeAndRecord(bool added, const LoadedImage& image) {
    if (!FLTBinaryImageStoreNode(added, &image.details) && added) {
        untracked.push_back(image.details);
        untracked.back().path = nullptr;
    }
    recordSlice(added, image);
}

void scheduleRefresh() {
    kel::after(std::chrono::milliseconds(refreshInterval.load()), FLTBinaryImagesQueuePointer(), [] {
        FLTBinaryImageRefresh();
        scheduleRefresh();
    });
}

} // namespace

void FLTBinaryImageSetRefreshInterval(int milliseconds) {
    refreshInterval.store(milliseconds);
}

void FLTBinaryImageRefresh() {
    if (!FLTContextGlobal.writable)
        return;
    writePendingLines();
    unsigned long long adds = 0, subs = 0;
    loaderCounters(&adds, &subs);
    if (adds == lastAdds && subs == lastSubs)
        return;
    std::vector<LoadedImage> images = loadedImages(&lastAdds, &lastSubs, true);
    // Unloads first: an image replaced at the same base within one refresh is recorded as
    // the old one's unload, then the new one's load.
    const auto loaded = [&images](const FLTBinaryImageDetails& details) {
        return std::any_of(images.begin(), images.end(),
                           [&details](const LoadedImage& image) { return sameImage(image.details, details); });
    };
    FLTBinaryImageRuntimeNode* const nodes = FLTContextGlobal.writable->binaryImages.load();
    for (int i = 0; nodes && i < FLTBinaryImageCount; ++i) {
        const FLTBinaryImageRuntimeNode& node = nodes[i];
        LoadedImage gone;
        gone.details.baseAddress = node.baseAddress.load();
        gone.details.size = node.size;
        gone.details.identity = node.identity;
        gone.details.file = node.file;
        if (gone.details.baseAddress && gone.details.size != 0 && !loaded(gone.details))
            storeAndRecord(false, gone);
    }
    std::erase_if(untracked, [&](const FLTBinaryImageDetails& image) { return !loaded(image); });
    for (const LoadedImage& image : images) {
        if (!FLTBinaryImageIsTracked(&image.details) && !isUntracked(image.details))
            storeAndRecord(true, image);
    }
}

void FLTBinaryImageInit() {
    FLTContextWritable* writable = FLTContextGlobal.writable;
    writable->binaryImageFile = FLTFile{};
    FLTBinaryImageRuntimeNode* const nodes = writable->binaryImages.load();
    for (int i = 0; nodes && i < FLTBinaryImageCount; ++i) {
        FLTBinaryImageRuntimeNode& node = nodes[i];
        node.baseAddress.store(0);
        node.size = node.identity = node.file = node.ehFrame = node.unwindInfo = node.crashInfo = 0;
    }
    FLTBinaryImagesQueue().sync([] {
        untracked.clear();
        pending.clear();
    });
    FLTBinaryImageTableChanged();
    FLTBinaryImagesQueue().sync([] {
        const char* path = FLTContextGlobal.readonly->binaryImagePath;
        if (!FLTUnlinkIfExists(path))
            FLTSDKLog("%s: Unable to reset the binary image log file %s\n", "FLTBinaryImageInit", path);
        if (!FLTFileInitWithPath(&FLTContextGlobal.writable->binaryImageFile, path, false))
            FLTSDKLog("%s: Error: Unable to open the binary image log file during init\n", "__FLTBinaryImageInit_block_invoke");
        const std::vector<LoadedImage> images = loadedImages(&lastAdds, &lastSubs, true);
        for (const LoadedImage& image : images)
            storeAndRecord(true, image);
        FLTFileClose(&FLTContextGlobal.writable->binaryImageFile);
    });
    // One chain of refreshes for the process, however often the table is set up.
    static std::once_flag refreshing;
    std::call_once(refreshing, scheduleRefresh);
}

bool FLTBinaryImageFindImageForUUID(const char* uuid, FLTBinaryImageDetails* details) {
    if (!uuid || !details) {
        FLTSDKLog("%s: null input\n", __func__);
        return false;
    }
    for (const LoadedImage& image : loadedImages(nullptr, nullptr, false)) {
        if (std::strcmp(image.details.uuid, uuid) == 0) {
            *details = image.details;
            details->path = nullptr;
            return true;
        }
    }
    return false;
}

bool FLTBinaryImageRecordMainExecutable(FLTFile* file) {
    const std::vector<LoadedImage> images = loadedImages(nullptr, nullptr, false);
    if (images.empty())
        return false;
    const FLTBinaryImageDetails& details = images.front().details;
    const auto version = [](const uint32_t (&v)[3]) {
        return QByteArray::number(v[0]) + '.' + QByteArray::number(v[1]) + '.' + QByteArray::number(v[2]);
    };
    FLTFileWriteSectionStart(file, "executable");
    FLTFileWriteHashStart(file);
    FLTFileWriteHashEntryString(file, "architecture", "x86_64");
    FLTBinaryImageRecordDetails(file, &details);
    FLTFileWriteHashEntryBoolean(file, "encrypted", false);
    FLTFileWriteHashEntryString(file, "minimum_sdk_version", version(details.minimumOSVersion).constData());
    FLTFileWriteHashEntryString(file, "built_sdk_version", version(details.builtSDKVersion).constData());
    FLTFileWriteHashEnd(file);
    FLTFileWriteSectionEnd(file);
    return true;
}
