#pragma once
// Facts about the computer for the crash reporter, and timing marks of the kit's start.
// The page size and the storage path (the user's documents folder, whose volume's free
// space a crash states) are kept in the crash context when it is set up; the "host"
// section goes into the metadata record, the "storage" section into a crash record.
//
// FLTHostRecordStorage runs in the crash handler (one statfs system call, nothing
// allocated); the rest runs while the process is healthy, on any thread.

#include "crashsdk/capture/FLTFile.h"

#include <QString>

#include <cstdint>
#include <functional>

uint32_t FLTHostGetPageSize();
// Stores the page size in the context (during its start-up, on the starting thread).
void FLTHostInitialize();
// Stores the storage path in the context (the start-up's background part).
void FLTHostInitializeStoragePath();
// The documents folder that the storage section describes, or empty without one.
QString FLTHostStoragePath();
bool FLTHostRecordInfo(FLTFile* file);
void FLTHostRecordStorage(FLTFile* file);
// The "storage" object for the file system of `path`; empty when it cannot be read.
void FLTHostRecordStorageForPath(FLTFile* file, const char* path);
// Writes `value` under `key`, or "(failed)" when it is missing or longer than the
// 128-byte buffer the value would be read into.
void FLTHostRecordSysctlString(FLTFile* file, const char* key, const QByteArray& value);

using FLTProfileMark = uint64_t;
FLTProfileMark FLTProfilingStart();
// Milliseconds since the mark (monotonic clock, timebase 1/1).
double FLTProfileEndInterval(FLTProfileMark mark);
// (numerator × elapsed ÷ denominator) nanoseconds as milliseconds; 0 for a zero denominator.
double FLTProfileMillisecondsBetween(uint64_t mark, uint64_t now, uint32_t numerator, uint32_t denominator);
// Runs `block` and prints "[Profile] <name>: <ms> ms" to standard error.
void FLTProfileBlock(const char* name, const std::function<void()>& block);
