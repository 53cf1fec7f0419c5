#include "crashsdk/reports/FLTThreadArrayOperation.h"

void FLTThreadArrayOperation::enumerateFramesWithBlock(const std::function<void(FLTStackFrame& frame)>& block) {
    for (FLTThreadFrames& frames : threadArray_) {
        for (FLTStackFrame& frame : frames) {
            block(frame);
            if (isCancelled())
                break;
        }
    }
}
