// The storage section, written in the crash handler: one statfs system call on the path
// the context prepared, nothing allocated.
#include "crashsdk/capture/FLTHost.h"

#include "crashsdk/capture/FLTContext.h"

#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

void FLTHostRecordStorageForPath(FLTFile* file, const char* path) {
    struct statfs facts {};
    const bool read = path && ::syscall(SYS_statfs, path, &facts) == 0;
    FLTFileWriteSectionStart(file, "storage");
    FLTFileWriteHashStart(file);
    if (read) {
        FLTFileWriteHashEntryUInt64(file, "free", uint64_t(facts.f_bsize) * uint64_t(facts.f_bavail));
        FLTFileWriteHashEntryUInt64(file, "total", uint64_t(facts.f_bsize) * uint64_t(facts.f_blocks));
    }
    FLTFileWriteHashEnd(file);
    FLTFileWriteSectionEnd(file);
}

void FLTHostRecordStorage(FLTFile* file) {
    const FLTContextWritable* writable = FLTContextGlobal.writable;
    FLTHostRecordStorageForPath(file, writable && writable->storagePath[0] ? writable->storagePath : nullptr);
}
