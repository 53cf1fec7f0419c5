/*
 * Rewrites each frame's symbol in place: the prefix picks a demangler, and an empty result leaves
 * the frame's name untouched. A block-invoke name loses one leading underscore and goes through
 * the same prefix choice again, so the recursion works on an ever shorter name and ends.
 */
#include "crashsdk/reports/FLTDemangleOperation.h"

#include <cstdlib>
#include <cstring>

#include <cxxabi.h>

namespace {

bool startsWith(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

constexpr char blockInvokeMarker[] = "_block_invoke";

} // namespace

void FLTDemangleOperation::main() {
    enumerateFramesWithBlock([](FLTStackFrame& frame) {
        const QByteArray symbol = frame.symbol.toUtf8();
        if (const std::optional<QString> demangled = demangleSymbol(symbol.constData()))
            frame.symbol = *demangled;
    });
}

std::optional<QString> FLTDemangleOperation::demangleSymbol(const char* symbol) {
    if (!symbol)
        return std::nullopt;
    if (startsWith(symbol, "_Z"))
        return demangleCppSymbol(symbol);
    if (startsWith(symbol, "__Z"))
        return demangleBlockInvokeCppSymbol(symbol);
    if (startsWith(symbol, "_T"))
        return demangleSwiftSymbol(symbol);
    return std::nullopt;
}

std::optional<QString> FLTDemangleOperation::demangleCppSymbol(const char* symbol) {
    int status = 0;
    // Given a null output buffer, the demangler allocates the result with malloc, so both paths
    // below release it with free, which accepts null.
    char* buffer = abi::__cxa_demangle(symbol, nullptr, nullptr, &status);
    if (!buffer || status != 0) {
        std::free(buffer);
        return std::nullopt;
    }
    QString result = QString::fromUtf8(buffer);
    std::free(buffer);
    return result;
}

std::optional<QString> FLTDemangleOperation::demangleBlockInvokeCppSymbol(const char* symbol) {
    const QByteArray name(symbol);
    const qsizetype marker = name.lastIndexOf(blockInvokeMarker);
    // This also catches -1, a missing marker. In "__Z3foov_block_invoke_2" the marker is at 8,
    // inner is "_Z3foov" and the result is "foo()_block_invoke_2".
    if (marker < 5)
        return std::nullopt;
    const QByteArray inner = name.mid(1, marker - 1);
    const std::optional<QString> demangled = demangleSymbol(inner.constData());
    if (!demangled)
        return std::nullopt;
    return *demangled + QString::fromUtf8(name.mid(marker));
}

std::optional<QString> FLTDemangleOperation::demangleSwiftSymbol(const char*) {
    return std::nullopt;
}
