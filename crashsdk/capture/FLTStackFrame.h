#pragma once
// One frame of a stack: an address and, once resolved, its symbol, offset and library.
// Plain value; any thread.

#include <QString>

#include <cstdint>

class FLTStackFrame {
public:
    static FLTStackFrame stackFrame() { return {}; }
    static FLTStackFrame stackFrameWithAddress(uint64_t address);
    static FLTStackFrame stackFrameWithSymbol(const QString& symbol);

    uint64_t address = 0;
    QString symbol;
    uint64_t offset = 0;
    QString library;
    QString fileName;
    uint32_t lineNumber = 0;
    // The signal return trampoline: the frame under it was interrupted, not calling.
    bool signalTrampoline = false;

    [[nodiscard]] QString description() const;
};
