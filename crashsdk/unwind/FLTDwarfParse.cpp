// Reading `.eh_frame` records: bounded readers, pointer encodings, CIEs and FDEs.
#include "crashsdk/unwind/FLTDwarfUnwind.h"

#include "crashsdk/capture/FLTSDKLog.h"

#include <cstring>

namespace {

template <typename T>
T readRaw(FLTDwarfReader* reader) {
    if (reader->failed || reader->remaining() < sizeof(T)) {
        reader->failed = true;
        return T(0);
    }
    T value;
    std::memcpy(&value, reader->position, sizeof(T));
    reader->position += sizeof(T);
    return value;
}

bool valid(uint64_t address) {
    return address >= 4096;
}

// Reads the length field at `address` and, when the whole record fits `capacity`,
// copies it into `buffer`; the reader then covers the record.
bool copyRecord(uint64_t address, uint8_t* buffer, size_t capacity, FLTDwarfReader* reader) {
    uint32_t shortLength = 0;
    if (!valid(address) || !FLTReadMemory(reinterpret_cast<const void*>(address), &shortLength, 4))
        return false;
    uint64_t total = 4 + uint64_t(shortLength);
    if (shortLength == 0xFFFFFFFF) {
        uint64_t longLength = 0;
        if (!FLTReadMemory(reinterpret_cast<const void*>(address + 4), &longLength, 8) || longLength > capacity)
            return false;
        total = 12 + longLength;
    }
    if (shortLength == 0 || total > capacity) {
        FLTSDKLog("%s: Error: record at %p of %u bytes does not fit\n", __func__, reinterpret_cast<const void*>(address),
                  uint32_t(total > 0xFFFFFFFF ? 0xFFFFFFFF : total));
        return false;
    }
    if (!FLTReadMemory(reinterpret_cast<const void*>(address), buffer, size_t(total)))
        return false;
    *reader = FLTDwarfReaderMake(buffer, size_t(total), address);
    return true;
}

bool processAugmentation(FLTDwarfCIERecord* cie, FLTDwarfReader* reader) {
    const char* augmentation = cie->augmentation;
    if (augmentation[0] == 0)
        return true;
    if (augmentation[0] != 'z') {
        FLTSDKLog("%s: Error: Unimplemented: augmentation string %s\n", __func__, augmentation);
        return false;
    }
    const uint64_t dataLength = FLTParseULEB128(reader);
    if (reader->failed || dataLength > reader->remaining())
        return false;
    const uint8_t* dataEnd = reader->position + dataLength;
    for (const char* letter = augmentation + 1; *letter; ++letter) {
        switch (*letter) {
        case 'L':
            cie->lsdaEncoding = FLTParseUInt8(reader);
            break;
        case 'P':
            cie->personalityEncoding = FLTParseUInt8(reader);
            cie->personality = FLTParseAddressWithEncodingAndAdvance(reader, cie->personalityEncoding);
            if (cie->personality == FLTDwarfInvalidAddress) {
                FLTSDKLog("%s: Error: Found an invalid start address\n", __func__);
                return false;
            }
            break;
        case 'R':
            cie->fdeEncoding = FLTParseUInt8(reader);
            break;
        case 'S':
            cie->signalFrame = true;
            break;
        default:
            FLTSDKLog("%s: Error: Unhandled augmentation string entry %c\n", __func__, int(*letter));
            return false;
        }
        if (reader->failed || reader->position > dataEnd)
            return false;
    }
    reader->position = dataEnd;
    return true;
}

} // namespace

FLTDwarfReader FLTDwarfReaderMake(const uint8_t* bytes, size_t length, uint64_t origin) {
    FLTDwarfReader reader;
    reader.base = reader.position = bytes;
    reader.end = bytes + length;
    reader.origin = origin;
    return reader;
}

uint8_t FLTParseUInt8(FLTDwarfReader* reader) { return readRaw<uint8_t>(reader); }
uint16_t FLTParseUInt16(FLTDwarfReader* reader) { return readRaw<uint16_t>(reader); }
int16_t FLTParseInt16(FLTDwarfReader* reader) { return readRaw<int16_t>(reader); }
uint32_t FLTParseUInt32(FLTDwarfReader* reader) { return readRaw<uint32_t>(reader); }
int32_t FLTParseInt32(FLTDwarfReader* reader) { return readRaw<int32_t>(reader); }
uint64_t FLTParseUInt64(FLTDwarfReader* reader) { return readRaw<uint64_t>(reader); }
int64_t FLTParseInt64(FLTDwarfReader* reader) { return readRaw<int64_t>(reader); }

uint64_t FLTParseULEB128(FLTDwarfReader* reader) {
    uint64_t result = 0;
    for (int i = 0, shift = 0; i < 8; ++i, shift += 7) {
        const uint8_t byte = FLTParseUInt8(reader);
        result |= uint64_t(byte & 0x7F) << shift;
        if (!(byte & 0x80) || reader->failed)
            break;
    }
    return result;
}

int64_t FLTParseSLEB128(FLTDwarfReader* reader) {
    uint64_t result = 0;
    int shift = 0;
    uint8_t byte = 0;
    for (int i = 0; i < 8; ++i) {
        byte = FLTParseUInt8(reader);
        result |= uint64_t(byte & 0x7F) << shift;
        shift += 7;
        if (!(byte & 0x80) || reader->failed)
            break;
    }
    if (shift < 64 && (byte & 0x40))
        result |= ~uint64_t(0) << shift;
    return int64_t(result);
}

const char* FLTParseString(FLTDwarfReader* reader) {
    const uint8_t* nul = reader->failed ? nullptr
                                        : static_cast<const uint8_t*>(std::memchr(reader->position, 0, reader->remaining()));
    if (!nul) {
        reader->failed = true;
        return nullptr;
    }
    const char* text = reinterpret_cast<const char*>(reader->position);
    reader->position = nul + 1;
    return text;
}

uint64_t FLTParseRecordLength(FLTDwarfReader* reader) {
    const uint32_t length = FLTParseUInt32(reader);
    return length == 0xFFFFFFFF ? FLTParseUInt64(reader) : length;
}

uint64_t FLTParseAddressWithEncodingAndAdvance(FLTDwarfReader* reader, uint8_t encoding) {
    if (encoding == 0xFF)
        return 0;
    if (!reader || !reader->position)
        return FLTDwarfInvalidAddress;
    const uint64_t start = reader->addressOf(reader->position);
    uint64_t value = 0;
    switch (encoding & 0x0F) {
    case 0x0: case 0x4: case 0xC: value = FLTParseUInt64(reader); break;
    case 0x1: value = FLTParseULEB128(reader); break;
    case 0x2: value = FLTParseUInt16(reader); break;
    case 0x3: value = FLTParseUInt32(reader); break;
    case 0x9: value = uint64_t(FLTParseSLEB128(reader)); break;
    case 0xA: value = uint64_t(int64_t(FLTParseInt16(reader))); break;
    case 0xB: value = uint64_t(int64_t(FLTParseInt32(reader))); break;
    default:
        FLTSDKLog("%s: Unhandled: encoding 0x%02x\n", __func__, uint32_t(encoding));
        return FLTDwarfInvalidAddress;
    }
    if (reader->failed)
        return FLTDwarfInvalidAddress;
    switch (encoding & 0x70) {
    case 0x00: break;
    case 0x10: value += start; break;
    default:
        FLTSDKLog("%s: Unhandled: relative encoding 0x%02x\n", __func__, uint32_t(encoding));
        return FLTDwarfInvalidAddress;
    }
    if (encoding & 0x80) {
        uint64_t target = 0;
        if (value == 0 || !FLTReadMemory(reinterpret_cast<const void*>(value), &target, 8))
            return FLTDwarfInvalidAddress;
        value = target;
    }
    return value;
}

bool FLTDwarfParseCIERecord(FLTDwarfCIERecord* cie, FLTDwarfReader reader) {
    *cie = FLTDwarfCIERecord();
    cie->length = FLTParseRecordLength(&reader);
    if (reader.failed || cie->length == 0 || cie->length > reader.remaining()) {
        FLTSDKLog("%s: Error: CIE length invalid\n", __func__);
        return false;
    }
    reader.end = reader.position + cie->length;
    if (FLTParseUInt32(&reader) != 0)
        FLTSDKLog("%s: Error: CIE flag not found\n", __func__);
    cie->version = FLTParseUInt8(&reader);
    if (cie->version != 1 && cie->version != 3)
        FLTSDKLog("%s: Error: CIE version %u unsupported\n", __func__, uint32_t(cie->version));
    cie->augmentation = FLTParseString(&reader);
    cie->codeAlignmentFactor = FLTParseULEB128(&reader);
    cie->dataAlignmentFactor = FLTParseSLEB128(&reader);
    if (cie->version == 3) {
        cie->returnAddressRegister = FLTParseULEB128(&reader);
    } else if (cie->version == 1) {
        cie->returnAddressRegister = FLTParseUInt8(&reader);
    } else {
        FLTSDKLog("%s: Error: CIE version %u unsupported\n", __func__, uint32_t(cie->version));
        return false;
    }
    if (reader.failed || !processAugmentation(cie, &reader) || reader.failed)
        return false;
    cie->instructions = {reader.position, reader.end, reader.addressOf(reader.position)};
    return true;
}

bool FLTDwarfParseFDERecord(FLTDwarfFDERecord* fde, const FLTDwarfCIERecord* cie, FLTDwarfReader reader) {
    *fde = FLTDwarfFDERecord();
    fde->length = FLTParseRecordLength(&reader);
    if (reader.failed || fde->length == 0 || fde->length > reader.remaining()) {
        FLTSDKLog("%s: Error: FDE has zero length\n", __func__);
        return false;
    }
    reader.end = reader.position + fde->length;
    fde->ciePointer = FLTParseUInt32(&reader);
    if (fde->ciePointer == 0) {
        FLTSDKLog("%s: Error: CIE offset invalid\n", __func__);
        return false;
    }
    if (!FLTDwarfCIEIsValid(cie)) {
        FLTSDKLog("%s: Error: CIE invalid\n", __func__);
        return false;
    }
    fde->pcBegin = FLTParseAddressWithEncodingAndAdvance(&reader, cie->fdeEncoding);
    if (fde->pcBegin == FLTDwarfInvalidAddress) {
        FLTSDKLog("%s: Error: Found an invalid start address\n", __func__);
        return false;
    }
    fde->pcRange = FLTParseAddressWithEncodingAndAdvance(&reader, cie->fdeEncoding & 0x0F);
    if (fde->pcRange == FLTDwarfInvalidAddress) {
        FLTSDKLog("%s: Error: Found an invalid address range\n", __func__);
        return false;
    }
    if (FLTDwarfCIEHasAugmentationData(cie)) {
        const uint64_t skip = FLTParseULEB128(&reader);
        if (reader.failed || skip > reader.remaining())
            return false;
        reader.position += skip;
    }
    fde->instructions = {reader.position, reader.end, reader.addressOf(reader.position)};
    return true;
}

bool FLTDwarfReadFDECIEPointer(uint64_t address, uint64_t* cieAddress) {
    uint32_t head[2] = {0, 0};
    if (!valid(address) || !FLTReadMemory(reinterpret_cast<const void*>(address), head, sizeof(head)))
        return false;
    uint64_t field = address + 4;
    uint32_t pointer = head[1];
    if (head[0] == 0xFFFFFFFF) {
        field = address + 12;
        if (!FLTReadMemory(reinterpret_cast<const void*>(field), &pointer, 4))
            return false;
    }
    if (pointer == 0 || pointer > field)
        return false;
    *cieAddress = field - pointer;
    return true;
}

bool FLTDwarfParseFDEAndCIE(FLTDwarfCFIRecord* record, uint64_t address) {
    uint64_t cieAddress = 0;
    FLTDwarfReader cieReader;
    FLTDwarfReader fdeReader;
    if (!FLTDwarfReadFDECIEPointer(address, &cieAddress) ||
        !copyRecord(cieAddress, record->cieBytes, sizeof(record->cieBytes), &cieReader) ||
        !FLTDwarfParseCIERecord(&record->cie, cieReader)) {
        FLTSDKLog("%s: Error: Unable to parse CIE record\n", __func__);
        return false;
    }
    return copyRecord(address, record->fdeBytes, sizeof(record->fdeBytes), &fdeReader) &&
           FLTDwarfParseFDERecord(&record->fde, &record->cie, fdeReader);
}

bool FLTDwarfInitFDEWithOffset(FLTDwarfCFIRecord* record, uint64_t ehFrame, uint64_t offset) {
    if (offset == 0 || !valid(ehFrame) || !record)
        return false;
    return FLTDwarfParseFDEAndCIE(record, ehFrame + offset);
}

bool FLTDwarfCIEIsValid(const FLTDwarfCIERecord* cie) {
    return cie && cie->length != 0 && (cie->version == 1 || cie->version == 3);
}

bool FLTDwarfCIEHasAugmentationData(const FLTDwarfCIERecord* cie) {
    return cie && cie->augmentation && cie->augmentation[0] == 'z';
}
