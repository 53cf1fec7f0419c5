#include "crashsdk/reports/FLTSymbolicationOperation.h"

void FLTSymbolicationOperation::main() {
    const std::shared_ptr<FLTSymbolResolver> resolver = symbolResolver_;
    if (!resolver)
        return;
    enumerateFramesWithBlock([&](FLTStackFrame& frame) { resolver->updateStackFrame(frame); });
}
