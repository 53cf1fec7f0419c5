/*
 * Gathers facts about the machine while the process is healthy, and times blocks of code. The page
 * size and the storage path go into the shared crash context, so that the crash handler finds them
 * ready; the other facts go straight into the "host" section. Each context setter does nothing
 * until the part of the context that it fills exists.
 */
#include "crashsdk/capture/FLTHost.h"

#include "crashsdk/capture/FLTContext.h"
#include "crashsdk/capture/FLTAllocator.h"
#include "crashsdk/keel/KELApplication.h"

#include <QFile>
#include <QLocale>
#include <QStandardPaths>

#include <cstdio>
#include <cstring>
#include <ctime>

#include <sys/utsname.h>

namespace {

constexpr size_t sysctlBufferSize = 128;

// The first processor's name stands for the whole machine. A null array means that no name was
// found, which FLTHostRecordSysctlString writes as "(failed)".
QByteArray cpuBrand() {
    QFile cpuinfo(QStringLiteral("/proc/cpuinfo"));
    if (!cpuinfo.open(QIODevice::ReadOnly))
        return {};
    // Read to its end: a /proc file has size 0, so atEnd() holds before the first read.
    for (const QByteArray& line : cpuinfo.readAll().split('\n')) {
        if (line.startsWith("model name")) {
            const qsizetype colon = line.indexOf(':');
            return colon < 0 ? QByteArray() : line.mid(colon + 1).trimmed();
        }
    }
    return {};
}

} // namespace

uint32_t FLTHostGetPageSize() {
    // The allocator asks first (it sizes the context's guard pages) and logs a failure.
    return uint32_t(FLTAllocatorPageSize());
}

QString FLTHostStoragePath() {
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

void FLTHostInitialize() {
    FLTContextReadonly* readonly = FLTContextGlobal.readonly;
    if (!readonly)
        return;
    readonly->host.pageSize = FLTHostGetPageSize();
}

void FLTHostInitializeStoragePath() {
    FLTContextWritable* writable = FLTContextGlobal.writable;
    if (!writable)
        return;
    const QByteArray storage = QFile::encodeName(FLTHostStoragePath());
    // Strictly less, to leave room for the terminating zero. A path that is too long is dropped
    // rather than cut, since a cut one could name another folder; FLTHostRecordStorage takes the
    // empty string as no path.
    if (size_t(storage.size()) < sizeof(writable->storagePath))
        std::memcpy(writable->storagePath, storage.constData(), size_t(storage.size()) + 1);
    else
        writable->storagePath[0] = 0;
}

void FLTHostRecordSysctlString(FLTFile* file, const char* key, const QByteArray& value) {
    // The value must fit the buffer with its terminating zero, as a sysctl read would.
    const bool fits = !value.isNull() && size_t(value.size()) < sysctlBufferSize;
    // A value of 127 bytes still fits, one of 128 does not.
    FLTFileWriteHashEntryString(file, key, fits ? value.constData() : "(failed)");
}

bool FLTHostRecordInfo(FLTFile* file) {
    struct utsname names {};
    const bool named = ::uname(&names) == 0;
    FLTFileWriteSectionStart(file, "host");
    FLTFileWriteHashStart(file);
    // The temporary UTF-8 array lives until the call returns, so the pointer stays good for the
    // write.
    FLTFileWriteHashEntryString(file, "model", KELHostGetModel().toUtf8().constData());
    FLTHostRecordSysctlString(file, "machine", named ? QByteArray(names.machine) : QByteArray());
    FLTHostRecordSysctlString(file, "cpu", cpuBrand());
    FLTFileWriteHashEntryString(file, "os_build_version", KELHostGetOSBuildVersion().toUtf8().constData());
    FLTFileWriteHashEntryString(file, "os_display_version", KELHostGetOSDisplayVersion().toUtf8().constData());
    // The service sorts reports by this value and knows only its own platform names.
    FLTFileWriteHashEntryString(file, "platform", "mac");
    FLTFileWriteHashEntryString(file, "locale", QLocale().name().toUtf8().constData());
    FLTFileWriteHashEnd(file);
    FLTFileWriteSectionEnd(file);
    return true;
}

FLTProfileMark FLTProfilingStart() {
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000000000ULL + uint64_t(now.tv_nsec);
}

// Multiplies before it divides, which keeps the fraction of the ratio: at 125/3 an elapsed 24000
// gives 1000000 ns, or 1 ms, where 125/3 taken first would be cut to 41. The mark must not be
// later than now, as the unsigned difference would wrap.
double FLTProfileMillisecondsBetween(uint64_t mark, uint64_t now, uint32_t numerator, uint32_t denominator) {
    if (denominator == 0)
        return 0.0;
    const uint64_t nanoseconds = uint64_t(numerator) * (now - mark) / denominator;
    return double(nanoseconds) / 1e6;
}

double FLTProfileEndInterval(FLTProfileMark mark) {
    return FLTProfileMillisecondsBetween(mark, FLTProfilingStart(), 1, 1);
}

void FLTProfileBlock(const char* name, const std::function<void()>& block) {
    const FLTProfileMark mark = FLTProfilingStart();
    block();
    std::fprintf(stderr, "[Profile] %s: %f ms\n", name, FLTProfileEndInterval(mark));
}
