#pragma once
// The common end of every capture path: records the whole process into the crash record
// that the caller opened, with every other thread held still meanwhile. Runs on the
// crashing thread (signal or terminate handler); allocates nothing, takes no lock.

#include "crashsdk/capture/FLTFile.h"

#include <cstdint>

#include <sys/ucontext.h>

void FLTHandler(FLTFile* file, int32_t crashedThread, const ucontext_t* userContext);
void FLTHandlerAttemptImmediateSubmission();
