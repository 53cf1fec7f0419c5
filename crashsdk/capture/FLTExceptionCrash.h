#pragma once
// The crash part of exception capture (crash path): the terminate handler
// (FLTTerminateHandler, declared in FLTException.h) and the record of an uncaught
// exception that it writes on the throwing thread through the signal path's lock-free
// gate and preallocated buffers. No allocation, no lock.

#include "crashsdk/capture/FLTFile.h"

// The type text of the record: "objective-c", "c++", "javascript", "custom", "unknown".
const char* FLTExceptionTypeName(int type);
// The "exception" line up to its reason and time; FLTExceptionWriteLineEnd closes it
// (frames, when there are any, go between the two).
void FLTExceptionWriteLineStart(FLTFile* file, int type, const char* name, const char* reason);
void FLTExceptionWriteLineEnd(FLTFile* file);
// The key of the exception line that holds the thrown type's mangled name (hex, as "name").
inline constexpr char FLTExceptionMangledNameKey[] = "mangled_name";

// Records a crash exception (types 1 and 2) with the whole process into
// "exception.clsrecord". With `demangle`, the name is a mangled type name
// (std::type_info::name()), written demangled when FLTDemangleTypeName knows its form,
// else as given, and written as given under FLTExceptionMangledNameKey too (processing
// on a later launch demangles what was left mangled). A thread that comes while another records a crash waits for that record and
// ends the process (as a second crashing signal does); one that comes back here while
// recording returns at once.
void FLTExceptionRecordCrash(int type, const char* name, bool demangle, const char* reason);
