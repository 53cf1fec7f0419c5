#include "crashsdk/unwind/FLTCompactUnwind.h"

#include "crashsdk/capture/FLTSDKLog.h"
#include "crashsdk/unwind/FLTUnwind.h"

bool FLTCompactUnwindBPFrame(FLTUnwindContext* cursor) {
    const uint64_t frame = FLTThreadContextGetFramePointer(&cursor->context);
    uint64_t record[2] = {0, 0};
    if (!FLTReadMemory(reinterpret_cast<const void*>(frame), record, sizeof(record))) {
        FLTSDKLog("%s: Error: failed to read memory at address %p\n", __func__, reinterpret_cast<const void*>(frame));
        return false;
    }
    FLTThreadContextSetPC(&cursor->context, record[1]);
    FLTThreadContextSetFramePointer(&cursor->context, record[0]);
    FLTThreadContextSetStackPointer(&cursor->context, FLTUnwindStackPointerFromFramePointer(frame));
    return true;
}
