// Facts about the process read from /proc with plain system calls (crash path).
#include "crashsdk/capture/FLTProcess.h"

#include "crashsdk/capture/FLTContext.h"
#include "crashsdk/capture/FLTSDKLog.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Matches the records that the getdents64 system call writes; they vary in size, so the length
// field is the distance to the next one.
struct LinuxDirent64 {
    uint64_t inode;
    int64_t offset;
    unsigned short length;
    unsigned char type;
    char name[];
};

// Accepts digits alone, so the directory's "." and ".." are passed over. The ID is stored only on
// success.
bool parseTid(const char* name, int32_t* tid) {
    int64_t value = 0;
    if (!*name)
        return false;
    for (const char* p = name; *p; ++p) {
        if (*p < '0' || *p > '9' || value > 0x7fffffff)
            return false;
        value = value * 10 + (*p - '0');
    }
    *tid = int32_t(value);
    return true;
}

const char* skipSpaces(const char* p) {
    while (*p == ' ' || *p == '\t')
        ++p;
    return p;
}

// Stops at the first character that is not a digit: "512 kB" gives 512, and text without a leading
// digit gives 0.
uint64_t readNumber(const char* p) {
    uint64_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p)
        value = value * 10 + uint64_t(*p - '0');
    return value;
}

} // namespace

uint32_t FLTProcessListThreads(int32_t* tids, uint32_t capacity) {
    const int fd = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    // The records are read in place through a struct with 64-bit fields, hence the 8-byte
    // alignment.
    alignas(8) char buffer[4096];
    uint32_t count = 0;
    uint32_t extra = 0;
    for (;;) {
        const long read = ::syscall(SYS_getdents64, fd, buffer, sizeof(buffer));
        // Zero is the end of the directory and a negative result an error; either way the IDs
        // gathered so far are returned.
        if (read <= 0)
            break;
        for (long offset = 0; offset < read;) {
            const auto* entry = reinterpret_cast<const LinuxDirent64*>(buffer + offset);
            int32_t tid = 0;
            if (parseTid(entry->name, &tid)) {
                if (count < capacity)
                    tids[count++] = tid;
                else
                    ++extra;
            }
            offset += entry->length;
        }
    }
    ::close(fd);
    if (extra)
        FLTSDKLog("%s: Error: %u threads beyond the %u recorded\n", __func__, extra, capacity);
    return count;
}

// The size must be at least 1, because the terminator is written even when nothing was read. Only
// a failed open gives -1: a read error ends the loop and returns what had arrived, and a longer
// file is cut at size - 1 bytes.
long FLTProcessReadSmallFile(const char* path, char* buffer, size_t size) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    size_t total = 0;
    while (total + 1 < size) {
        const ssize_t got = ::read(fd, buffer + total, size - 1 - total);
        if (got <= 0)
            break;
        total += size_t(got);
    }
    ::close(fd);
    buffer[total] = 0;
    return long(total);
}

// Compares the key only at the start of a line, so "Active:" is not found inside "Inactive:", and
// its colon keeps it from matching "Active(anon):". The comparison stops at the text's terminator,
// which differs from every key character. The value is left alone when the key is missing.
bool FLTProcessFindNumber(const char* text, const char* key, uint64_t* value) {
    const size_t keyLength = FLTStringLength(key);
    for (const char* line = text; line && *line;) {
        size_t i = 0;
        while (i < keyLength && line[i] == key[i])
            ++i;
        if (i == keyLength) {
            *value = readNumber(skipSpaces(line + keyLength));
            return true;
        }
        while (*line && *line != '\n')
            ++line;
        if (*line)
            ++line;
    }
    return false;
}

bool FLTProcessDebuggerAttached() {
    char status[4096];
    uint64_t tracer = 0;
    if (FLTProcessReadSmallFile("/proc/self/status", status, sizeof(status)) < 0) {
        FLTSDKLog("%s: unable to read the process status\n", __func__);
        return false;
    }
    return FLTProcessFindNumber(status, "TracerPid:", &tracer) && tracer != 0;
}

// The outputs are filled one after another, so a key missing late gives false with the earlier
// outputs already changed and still in kB.
bool FLTProcessGetMemoryUsage(uint64_t* active, uint64_t* inactive, uint64_t* wired, uint64_t* freeMemory) {
    if (!active || !inactive || !wired || !freeMemory) {
        FLTSDKLog("%s: Invalid pointers\n", __func__);
        return false;
    }
    char meminfo[8192];
    if (FLTProcessReadSmallFile("/proc/meminfo", meminfo, sizeof(meminfo)) <= 0 ||
        !FLTProcessFindNumber(meminfo, "Active:", active) || !FLTProcessFindNumber(meminfo, "Inactive:", inactive) ||
        !FLTProcessFindNumber(meminfo, "Unevictable:", wired) || !FLTProcessFindNumber(meminfo, "MemFree:", freeMemory)) {
        FLTSDKLog("%s: Failed to get vm statistics\n", __func__);
        return false;
    }
    for (uint64_t* value : {active, inactive, wired, freeMemory})
        *value *= 1024; // kB
    return true;
}

bool FLTProcessGetInfo(uint64_t* virtualSize, uint64_t* residentSize, uint64_t* userTime, uint64_t* systemTime) {
    if (!virtualSize || !residentSize || !userTime || !systemTime) {
        FLTSDKLog("%s: Invalid pointers\n", __func__);
        return false;
    }
    char statm[256];
    rusage usage{};
    if (FLTProcessReadSmallFile("/proc/self/statm", statm, sizeof(statm)) <= 0 || ::getrusage(RUSAGE_SELF, &usage) != 0) {
        FLTSDKLog("%s: Failed to get task info\n", __func__);
        return false;
    }
    // The statm fields count pages, so a page size is needed even before the context exists; 4096
    // stands in then.
    const uint64_t page = FLTContextGlobal.readonly ? FLTContextGlobal.readonly->host.pageSize : 4096;
    // The first two fields are the total and resident pages: with 4096-byte pages, "2500 600"
    // gives 10240000 and 2457600 bytes. The times are in microseconds, so 1 s and 500000 us give
    // 1500000.
    const char* p = statm;
    *virtualSize = readNumber(p) * page;
    while (*p && *p != ' ')
        ++p;
    *residentSize = readNumber(skipSpaces(p)) * page;
    *userTime = uint64_t(usage.ru_utime.tv_sec) * 1000000 + uint64_t(usage.ru_utime.tv_usec);
    *systemTime = uint64_t(usage.ru_stime.tv_sec) * 1000000 + uint64_t(usage.ru_stime.tv_usec);
    return true;
}
