/*
 * Builds frame values from an address or a symbol and formats them as text, choosing the layout by
 * whether a file name is known.
 */
#include "crashsdk/capture/FLTStackFrame.h"

FLTStackFrame FLTStackFrame::stackFrameWithAddress(uint64_t address) {
    FLTStackFrame frame;
    frame.address = address;
    return frame;
}

FLTStackFrame FLTStackFrame::stackFrameWithSymbol(const QString& symbol) {
    FLTStackFrame frame;
    frame.symbol = symbol;
    return frame;
}

// The address is printed in hexadecimal, so 4096 appears as 0x1000.
QString FLTStackFrame::description() const {
    const QString hex = QString::number(address, 16);
    if (!fileName.isEmpty())
        return QStringLiteral("{[0x%1] %2 - %3:%4}").arg(hex, fileName, symbol).arg(lineNumber);
    return QStringLiteral("{[0x%1 + %2] %3}").arg(hex).arg(lineNumber).arg(symbol);
}
