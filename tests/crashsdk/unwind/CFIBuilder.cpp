/*
 * Encodes a call-frame description as bytes: a length-prefixed CIE, an FDE that points back at it
 * and a zero terminator, laid end to end in one heap buffer. Both bodies are first grown as byte
 * arrays. The FDE's PC field is filled in late, since its value depends on where the buffer
 * landed.
 */
#include "CFIBuilder.h"

#include <cstring>

namespace unwindtest {

namespace {

void append32(QByteArray& bytes, uint32_t value) {
    bytes.append(reinterpret_cast<const char*>(&value), 4);
}

void padTo8(QByteArray& record) {
    // The 4 stands for the length word that goes in front of the record, so length and body
    // together fill whole 8-byte units.
    while ((record.size() + 4) % 8 != 0)
        record.append(char(0)); // DW_CFA_nop
}

} // namespace

QByteArray uleb(uint64_t value) {
    QByteArray out;
    do {
        uint8_t byte = value & 0x7F;
        value >>= 7;
        if (value)
            byte |= 0x80;
        out.append(char(byte));
    } while (value);
    return out;
}

QByteArray sleb(int64_t value) {
    QByteArray out;
    for (bool more = true; more;) {
        uint8_t byte = value & 0x7F;
        value >>= 7;
        // Stops once the bits left are plain sign extension of bit 6 of this byte: -8 gives 0x78
        // alone, while 64 needs 0xC0 0x00, because 0x40 by itself would read back as -64.
        more = !((value == 0 && !(byte & 0x40)) || (value == -1 && (byte & 0x40)));
        out.append(char(more ? byte | 0x80 : byte));
    }
    return out;
}

CFIRecords makeCFI(const QByteArray& fdeProgram, const QByteArray& cieProgram, const QByteArray& augmentation,
                   uint64_t pcRange) {
    QByteArray cie;
    append32(cie, 0); // CIE id
    cie.append(char(1)); // version
    cie.append(augmentation).append(char(0));
    cie.append(uleb(1)).append(sleb(-8)).append(char(16));
    if (augmentation.startsWith('z')) {
        const bool hasR = augmentation.contains('R');
        cie.append(uleb(hasR ? 1 : 0));
        if (hasR)
            cie.append(char(0x1B));
    }
    cie.append(cieProgram);
    padTo8(cie);

    CFIRecords records;
    const uint64_t fdeOffset = 4 + uint64_t(cie.size());
    QByteArray fde;
    append32(fde, uint32_t(fdeOffset + 4)); // back to the CIE from this field
    const qsizetype pcField = fde.size();
    append32(fde, 0); // PC begin, patched below
    append32(fde, uint32_t(pcRange));
    fde.append(uleb(0)); // no augmentation data
    fde.append(fdeProgram);
    padTo8(fde);

    records.size = fdeOffset + 4 + uint64_t(fde.size()) + 4;
    records.bytes = std::make_unique<uint8_t[]>(records.size);
    uint8_t* base = records.bytes.get();
    const uint32_t cieLength = uint32_t(cie.size());
    const uint32_t fdeLength = uint32_t(fde.size());
    records.cie = uint64_t(uintptr_t(base));
    records.fde = records.cie + fdeOffset;
    // The code the FDE covers: anywhere PC-relative 32 bits reach; nothing runs there.
    records.pcBegin = records.cie + 0x10000;
    // The distance counts from the field's own address, past the length word and the 4-byte CIE
    // pointer. With the default CIE fdeOffset is 24, so this is 0x10000 - 24 - 8 = 0xFFE0.
    const int32_t relative = int32_t(int64_t(records.pcBegin) - int64_t(records.fde + 4 + uint64_t(pcField)));
    std::memcpy(fde.data() + pcField, &relative, 4);
    std::memcpy(base, &cieLength, 4);
    std::memcpy(base + 4, cie.constData(), size_t(cie.size()));
    std::memcpy(base + fdeOffset, &fdeLength, 4);
    std::memcpy(base + fdeOffset + 4, fde.constData(), size_t(fde.size()));
    std::memset(base + fdeOffset + 4 + fde.size(), 0, 4); // terminator
    return records;
}

} // namespace unwindtest
