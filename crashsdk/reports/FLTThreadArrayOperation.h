#pragma once
// The base of the operations that walk the recorded threads of a crash report
// (symbolication, demangling, serialisation): an operation holding one list of frames per
// thread, threads in record order and frames innermost first.
//
// Frames are values: an operation changes its own copy, and whoever runs several of them
// in turn hands each the previous one's threadArray() (cheap: the lists are shared until
// written). Thread rules: run on one thread at a time; cancel() and isCancelled() may be
// called from any thread, and that is the only state another thread may change meanwhile.

#include "crashsdk/base/KELOperationQueue.h"
#include "crashsdk/capture/FLTStackFrame.h"

#include <QList>

#include <functional>

using FLTThreadFrames = QList<FLTStackFrame>;
using FLTThreadArray = QList<FLTThreadFrames>;

class FLTThreadArrayOperation : public kel::Operation {
public:
    [[nodiscard]] const FLTThreadArray& threadArray() const { return threadArray_; }
    void setThreadArray(FLTThreadArray threadArray) { threadArray_ = std::move(threadArray); }

    // Calls `block` with each frame of each thread in order. Once the operation is
    // cancelled, the rest of the current thread is skipped and the walk goes on with the
    // next thread, where the same check follows its first frame: at most one more frame
    // of each remaining thread is delivered.
    void enumerateFramesWithBlock(const std::function<void(FLTStackFrame& frame)>& block);
    // The same walk, with each frame's index in its thread (0: the innermost).
    void enumerateFramesWithBlock(const std::function<void(FLTStackFrame& frame, qsizetype index)>& block);

private:
    FLTThreadArray threadArray_;
};
