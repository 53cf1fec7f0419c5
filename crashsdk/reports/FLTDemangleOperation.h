#pragma once
// Replaces every frame's symbol by its demangled form where one exists; a name that does
// not demangle stays as it is. The class functions are pure and thread-safe; the operation
// runs on the caller's thread, as its base says.

#include "crashsdk/reports/FLTThreadArrayOperation.h"

#include <QString>

#include <optional>

class FLTDemangleOperation : public FLTThreadArrayOperation {
public:
    void main() override;

    // "_Z…" through the C++ ABI demangler, "__Z…" as a block-invoke name, "_T…" as a
    // Swift name; nothing for any other name or a failed demangling.
    [[nodiscard]] static std::optional<QString> demangleSymbol(const char* symbol);
    [[nodiscard]] static std::optional<QString> demangleCppSymbol(const char* symbol);
    // "__Z<mangled>_block_invoke[_N]": the demangled function followed by the marker's tail.
    [[nodiscard]] static std::optional<QString> demangleBlockInvokeCppSymbol(const char* symbol);
    // No Swift demangler is part of this system: always nothing, so such names stay.
    [[nodiscard]] static std::optional<QString> demangleSwiftSymbol(const char* symbol);
};
