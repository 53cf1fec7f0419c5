#include "crashsdk/reports/FLTSymbolicationOperation.h"

void FLTSymbolicationOperation::main() {
    const std::shared_ptr<FLTSymbolResolver> resolver = symbolResolver_;
    if (!resolver)
        return;
    // A thread's first frame and a frame right under a signal frame hold where the thread
    // was, not where a call returns to.
    bool programCounter = false;
    enumerateFramesWithBlock([&](FLTStackFrame& frame, qsizetype index) {
        resolver->updateStackFrame(frame, !(index == 0 || programCounter));
        programCounter = frame.signalTrampoline;
    });
}
