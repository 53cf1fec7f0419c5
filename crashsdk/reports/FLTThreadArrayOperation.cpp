/*
 * Walks the operation's threads and lends each frame to a block by reference, so that a block's
 * changes stay in the operation's own array.
 */
#include "crashsdk/reports/FLTThreadArrayOperation.h"

void FLTThreadArrayOperation::enumerateFramesWithBlock(const std::function<void(FLTStackFrame& frame)>& block) {
    enumerateFramesWithBlock([&](FLTStackFrame& frame, qsizetype) { block(frame); });
}

void FLTThreadArrayOperation::enumerateFramesWithBlock(
    const std::function<void(FLTStackFrame& frame, qsizetype index)>& block) {
    // Non-const access detaches lists still shared with another operation.
    for (FLTThreadFrames& frames : threadArray_) {
        for (qsizetype index = 0; index < frames.size(); ++index) {
            block(frames[index], index);
            if (isCancelled())
                break;
        }
    }
}
