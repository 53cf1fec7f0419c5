// Reading `.eh_frame` records: bounded readers, pointer encodings, CIEs and FDEs.
#include "crashsdk/unwind/FLTDwarfUnwind.h"

#include "crashsdk/capture/FLTSDKLog.h"

#include <cstring>

namespace {

// The fixed-size FLTParse functions all end here. The failure flag is sticky: once it is set,
// later reads return 0 and leave the position where it is, so a parser may make several reads in a
// row and test `failed` once at the end.
template <typename T>
T readRaw(FLTDwarfReader* reader) {
    if (reader->failed || reader->remaining() < sizeof(T)) {
        reader->failed = true;
        return T(0);
    }
    T value;
    // Copied bytewise because a field in a record may start at any address, aligned for T or not.
    std::memcpy(&value, reader->position, sizeof(T));
    reader->position += sizeof(T);
    return value;
}

// Refuses the first 4096 bytes of the address space, so a null base or a small offset from null
// fails before any read is tried.
bool validParseAddress(uint64_t address) {
    return address >= 4096;
}

// Bytes copied at once before the record's length is known: most records fit, and one
// read is saved; a first read that fails (the record ends near an unmapped page) is done
// again by its length.
constexpr size_t speculativeCopy = 256;

// The record's size in bytes from its first bytes, 0 when invalid or too large.
uint64_t recordSize(const uint8_t* head, size_t available, size_t capacity) {
    uint32_t shortLength = 0;
    std::memcpy(&shortLength, head, 4);
    // The length field does not count itself, so its own 4 bytes are added: a stored length of 20
    // gives a record of 24 bytes. The sum is made in 64 bits, where it cannot wrap.
    uint64_t total = 4 + uint64_t(shortLength);
    if (shortLength == 0xFFFFFFFF) {
        // The 64-bit form needs 4 marker bytes and 8 length bytes. With fewer at hand the length
        // cannot be known, and the record counts as invalid.
        if (available < 12)
            return 0;
        uint64_t longLength = 0;
        std::memcpy(&longLength, head + 4, 8);
        // The length is compared before 12 is added, since a huge value would wrap to a small
        // total and pass the capacity test. All bits set makes that test fail instead.
        total = longLength > capacity ? ~uint64_t(0) : 12 + longLength;
    }
    // A stored length of 0 is the terminator of `.eh_frame`, not a record, so it too comes back as
    // 0.
    return shortLength == 0 || total > capacity ? 0 : total;
}

// Copies the record at `address` into `buffer` when the whole record fits `capacity`; the
// reader then covers the record.
bool copyRecord(uint64_t address, uint8_t* buffer, size_t capacity, FLTDwarfReader* reader,
                FLTUnwindMemory* memory) {
    if (!validParseAddress(address))
        return false;
    const void* source = reinterpret_cast<const void*>(address);
    size_t copied = capacity < speculativeCopy ? capacity : speculativeCopy;
    if (!FLTUnwindMemoryRead(memory, address, buffer, copied)) {
        // The second try reads only what the length needs: 4 bytes, then 12 if those 4 are all
        // 0xFF. `copied` must match what was really read, because recordSize and the final read
        // both start from it.
        copied = 4;
        if (!FLTUnwindMemoryRead(memory, address, buffer, copied))
            return false;
        const bool longLength = buffer[0] == 0xFF && buffer[1] == 0xFF && buffer[2] == 0xFF && buffer[3] == 0xFF;
        if (longLength && !FLTUnwindMemoryRead(memory, address, buffer, copied = 12))
            return false;
    }
    // Bytes after the record may have been copied as well. The reader made from this total stops
    // at the record's own end, so they are never parsed.
    const uint64_t total = recordSize(buffer, copied, capacity);
    if (total == 0) {
        FLTSDKLog("%s: Error: record at %p is empty or does not fit\n", __func__, source);
        return false;
    }
    // Fetches just the missing tail. A stored length of 508 gives a total of 512: 256 bytes are
    // already there, and the other 256 are read from `address + 256` to `buffer + 256`.
    if (total > copied && !FLTUnwindMemoryRead(memory, address + copied, buffer + copied, size_t(total - copied)))
        return false;
    *reader = FLTDwarfReaderMake(buffer, size_t(total), address);
    return true;
}

// Reads the augmentation data in the order of the string's letters. For "zR" the data is a length
// of 1 and one encoding byte. An unknown letter fails the CIE, because the size of its data, and
// so the place of the letters after it, cannot be known.
bool processAugmentation(FLTDwarfCIERecord* cie, FLTDwarfReader* reader) {
    const char* augmentation = cie->augmentation;
    if (augmentation[0] == 0)
        return true;
    // Without a leading 'z' there is no length to delimit the data, so the start of the
    // instructions could not be found.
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
            // The pointer must be decoded even if nobody wants the personality, because its size
            // depends on the encoding and the next letter's data follows it.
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
        // Checked after each letter, so that data running past its declared length is refused
        // rather than taken from the instructions behind it.
        if (reader->failed || reader->position > dataEnd)
            return false;
    }
    // Moves to the declared end, past data bytes that no letter used, so the instructions start at
    // the right byte.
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

// Seven bits a byte, lowest group first: 0x80 0x02 gives 0 + (2 << 7) = 256. Running out of bytes
// ends the loop with `failed` set, so the result counts only after that flag is tested.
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
    // Bit 0x40 of the last byte is the sign, spread over all higher bits: the single byte 0x78
    // gives 120, then -8 once the bits from 7 up are set. Eight bytes shift by 56 at most.
    if (shift < 64 && (byte & 0x40))
        result |= ~uint64_t(0) << shift;
    return int64_t(result);
}

// The result points into the reader's bytes and is not a copy, so it lives only as long as the
// buffer under the reader.
const char* FLTParseString(FLTDwarfReader* reader) {
    // A plain loop: the C library's search may be an IFUNC the crash path must not need.
    const uint8_t* nul = nullptr;
    for (size_t i = 0; !reader->failed && i < size_t(reader->remaining()); ++i) {
        if (reader->position[i] == 0) {
            nul = reader->position + i;
            break;
        }
    }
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

// The low four bits of the encoding choose the stored format, bits 0x70 the base to add, and bit
// 0x80 one more load. 0x1B, for example, is a signed 4-byte value relative to its own field.
uint64_t FLTParseAddressWithEncodingAndAdvance(FLTDwarfReader* reader, uint8_t encoding) {
    if (encoding == 0xFF)
        return 0;
    if (!reader || !reader->position)
        return FLTDwarfInvalidAddress;
    // Taken before the read moves the position: a PC-relative value counts from the field itself.
    // It must be the process address, not the copy's: a field at 0x1008 holding -0x100 means
    // 0xF08.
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
    // The value so far is the address of an 8-byte slot that holds the real pointer. The base has
    // to be added before this load.
    if (encoding & 0x80) {
        uint64_t target = 0;
        if (value == 0 || !FLTReadMemory(reinterpret_cast<const void*>(value), &target, 8))
            return FLTDwarfInvalidAddress;
        value = target;
    }
    return value;
}

// The reader comes by value, so the caller's position does not move. The parsed CIE keeps pointers
// into the reader's bytes and must not outlive them.
bool FLTDwarfParseCIERecord(FLTDwarfCIERecord* cie, FLTDwarfReader reader) {
    *cie = FLTDwarfCIERecord();
    cie->length = FLTParseRecordLength(&reader);
    if (reader.failed || cie->length == 0 || cie->length > reader.remaining()) {
        FLTSDKLog("%s: Error: CIE length invalid\n", __func__);
        return false;
    }
    // From here on reads are bounded by the record's own length instead of the whole buffer.
    reader.end = reader.position + cie->length;
    if (FLTParseUInt32(&reader) != 0)
        FLTSDKLog("%s: Error: CIE flag not found\n", __func__);
    cie->version = FLTParseUInt8(&reader);
    if (cie->version != 1 && cie->version != 3)
        FLTSDKLog("%s: Error: CIE version %u unsupported\n", __func__, uint32_t(cie->version));
    cie->augmentation = FLTParseString(&reader);
    cie->codeAlignmentFactor = FLTParseULEB128(&reader);
    cie->dataAlignmentFactor = FLTParseSLEB128(&reader);
    // Version 1 stores the return address register in one byte, version 3 as a ULEB128. Reading
    // the wrong form would shift every field after it.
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
    // The call-frame program is whatever remains up to the record's end.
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
    // In `.eh_frame` a zero here marks a CIE, so the record is not an FDE.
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
    // The range is a byte count, not an address, so only the format bits are kept: 0x1B becomes
    // 0x0B. An encoding of 0xFF gives a begin of 0 above, but its masked 0x0F is no known format,
    // and the FDE is refused here.
    fde->pcRange = FLTParseAddressWithEncodingAndAdvance(&reader, cie->fdeEncoding & 0x0F);
    if (fde->pcRange == FLTDwarfInvalidAddress) {
        FLTSDKLog("%s: Error: Found an invalid address range\n", __func__);
        return false;
    }
    // The length is there only when the CIE's string starts with 'z'. The data itself is skipped
    // unread, and the instructions follow it.
    if (FLTDwarfCIEHasAugmentationData(cie)) {
        const uint64_t skip = FLTParseULEB128(&reader);
        if (reader.failed || skip > reader.remaining())
            return false;
        reader.position += skip;
    }
    fde->instructions = {reader.position, reader.end, reader.addressOf(reader.position)};
    return true;
}

namespace {

// The CIE that the FDE's CIE pointer field (at `field`, holding `pointer`) names.
bool cieAddressOf(uint64_t field, uint32_t pointer, uint64_t* cieAddress) {
    // The pointer is a distance back from its own field: a field at 0x2004 holding 0x24 names the
    // CIE at 0x1FE0. One larger than the field's address would wrap below zero.
    if (pointer == 0 || pointer > field)
        return false;
    *cieAddress = field - pointer;
    return true;
}

// Copies the record at `address` into `buffer`, through `cache` when one is given.
bool copyCachedRecord(uint64_t address, uint8_t* buffer, size_t capacity, FLTDwarfRecordCache* cache,
                      FLTDwarfReader* reader, FLTUnwindMemory* memory) {
    if (cache && cache->address == address && cache->size != 0) {
        // Even on a hit the bytes go into the caller's buffer, because the parsed record points
        // into them and the cache entry may be replaced by the next frame. An entry holds at most
        // 64 bytes, so `capacity` must be no less.
        std::memcpy(buffer, cache->bytes, cache->size);
        *reader = FLTDwarfReaderMake(buffer, cache->size, address);
        return true;
    }
    if (!copyRecord(address, buffer, capacity, reader, memory))
        return false;
    const size_t size = size_t(reader->end - reader->base);
    // A 24-byte CIE is kept; an 80-byte FDE is not, and leaves the older entry in place.
    if (cache && size <= sizeof(cache->bytes)) {
        std::memcpy(cache->bytes, buffer, size);
        cache->address = address;
        cache->size = uint32_t(size);
    }
    return true;
}

} // namespace

// The order matters: the FDE's bytes lead to its CIE, and the CIE must be parsed before the FDE,
// whose addresses use the encoding it gives. On success `record` holds pointers into its own
// buffers, so a plain copy of it would still point at the original.
bool FLTDwarfParseFDEAndCIE(FLTDwarfCFIRecord* record, uint64_t address, FLTDwarfCFICache* cache,
                            FLTUnwindMemory* memory) {
    FLTDwarfReader fdeReader;
    if (!copyCachedRecord(address, record->fdeBytes, sizeof(record->fdeBytes), cache ? &cache->fde : nullptr,
                          &fdeReader, memory))
        return false;
    // The CIE pointer follows the length field (4 bytes, or 12 for a 64-bit length).
    FLTDwarfReader head = fdeReader;
    FLTParseRecordLength(&head);
    const uint64_t field = head.addressOf(head.position);
    const uint32_t pointer = FLTParseUInt32(&head);
    uint64_t cieAddress = 0;
    FLTDwarfReader cieReader;
    if (head.failed || !cieAddressOf(field, pointer, &cieAddress) || !copyCachedRecord(cieAddress, record->cieBytes, sizeof(record->cieBytes), cache ? &cache->cie : nullptr,
                          &cieReader, memory) ||
        !FLTDwarfParseCIERecord(&record->cie, cieReader)) {
        FLTSDKLog("%s: Error: Unable to parse CIE record\n", __func__);
        return false;
    }
    return FLTDwarfParseFDERecord(&record->fde, &record->cie, fdeReader);
}

bool FLTDwarfInitFDEWithOffset(FLTDwarfCFIRecord* record, uint64_t ehFrame, uint64_t offset) {
    // Offset 0 is taken as no FDE. The null test on `record` comes before anything writes to it.
    if (offset == 0 || !validParseAddress(ehFrame) || !record)
        return false;
    return FLTDwarfParseFDEAndCIE(record, ehFrame + offset);
}

bool FLTDwarfCIEIsValid(const FLTDwarfCIERecord* cie) {
    // A record that was only default-constructed has length 0 and version 0, and fails here.
    return cie && cie->length != 0 && (cie->version == 1 || cie->version == 3);
}

bool FLTDwarfCIEHasAugmentationData(const FLTDwarfCIERecord* cie) {
    return cie && cie->augmentation && cie->augmentation[0] == 'z';
}
