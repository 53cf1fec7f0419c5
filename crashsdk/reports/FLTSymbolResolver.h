#pragma once
// Turns the return addresses of an earlier run's crash record into symbols, offsets and
// library names, on a later launch (never in a crash handler).
//
// The record's "load" lines give each image's base, size, build-id ("uuid") and path. An
// address is moved into the image's own address space and named from the ELF file at the
// recorded path, but only while that file still carries the recorded build-id: its
// .symtab, else the .symtab of its debug file under the debug root's ".build-id" folder,
// else its .dynsym. A rebuilt, truncated or removed file leaves the frame bare. Every
// offset read from a file is bounded by the file's size.
//
// Thread rules: not thread-safe; one resolver belongs to the thread that uses it.

#include "crashsdk/capture/FLTStackFrame.h"

#include <QList>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <memory>
#include <optional>

class FLTSymbolResolver {
public:
    FLTSymbolResolver();
    ~FLTSymbolResolver();
    FLTSymbolResolver(const FLTSymbolResolver&) = delete;
    FLTSymbolResolver& operator=(const FLTSymbolResolver&) = delete;

    // Reads the binary images file of a record: keeps each "load" with a "base" and a
    // "size", drops one followed by an "unload" or another "load" of the same base (its
    // range went to another image), and sorts the rest by base. False for an empty path
    // or a file without a line.
    bool loadBinaryImagesFromFile(const QString& path);
    [[nodiscard]] const QList<QVariantMap>& binaryImages() const;

    // The first image with base ≤ address < base + size.
    [[nodiscard]] std::optional<QVariantMap> loadedBinaryImageForPC(uint64_t address) const;

    // Names `frame` from its address: the library always, the symbol and offset when a
    // symbol holds the address. False (frame unchanged) when no recorded image holds it or
    // its file is gone or another build. A return address is named after the call that
    // precedes it; a program counter (`returnAddress` false) at its own address. The
    // signal return trampoline is named "__restore_rt" and marked as the signal frame.
    bool updateStackFrame(FLTStackFrame& frame, bool returnAddress = true);
    [[nodiscard]] std::optional<FLTStackFrame> frameForAddress(uint64_t address);

    // Where debug files are looked for ("/usr/lib/debug" unless a test sets another).
    void setDebugFileRoot(const QString& root);

private:
    struct Private;
    std::unique_ptr<Private> d;
};
