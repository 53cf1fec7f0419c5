#pragma once
// Call-frame records made by hand for the interpreter's tests: one CIE ("zR", code
// alignment 1, data alignment -8, return address register 16, FDE pointers PC-relative
// signed 32-bit) and one FDE after it, in one buffer whose address stays put.

#include <QByteArray>

#include <cstdint>
#include <memory>

namespace unwindtest {

// The CIE program every record starts with: CFA = rsp + 8, return address at CFA - 8.
inline const QByteArray standardCIEProgram = QByteArray::fromHex("0c0708" "9001");

struct CFIRecords {
    std::unique_ptr<uint8_t[]> bytes;
    uint64_t size = 0;
    uint64_t cie = 0; // addresses
    uint64_t fde = 0;
    uint64_t pcBegin = 0;
};

CFIRecords makeCFI(const QByteArray& fdeProgram, const QByteArray& cieProgram = standardCIEProgram,
                   const QByteArray& augmentation = QByteArrayLiteral("zR"), uint64_t pcRange = 0x100);

// ULEB128 and SLEB128 encodings, for building programs.
QByteArray uleb(uint64_t value);
QByteArray sleb(int64_t value);

} // namespace unwindtest
