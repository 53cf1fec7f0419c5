/*
 * Builds lower-case hexadecimal text from raw bytes, UUIDs and SHA-1 digests.
 */
#include "crashsdk/keel/KELHex.h"

#include <QCryptographicHash>

#include <cstring>

void KELHexEncodeByte(unsigned char byte, char* out) {
    static const char digits[] = "0123456789abcdef";
    // For 0xa7 the high nibble is 10, giving 'a', and the low nibble gives '7'.
    out[0] = digits[byte >> 4];
    out[1] = digits[byte & 0x0f];
}

void KELHexEncodeBytes(const unsigned char* bytes, size_t n, char* buffer) {
    if (!buffer)
        return;
    // The buffer needs 2n + 1 bytes. Zeroing them all leaves the terminator in place, and an empty
    // string when bytes is null.
    std::memset(buffer, 0, 2 * n + 1);
    if (!bytes || n == 0)
        return;
    for (size_t i = 0; i < n; ++i)
        KELHexEncodeByte(bytes[i], buffer + 2 * i);
}

QString KELHexStringFromData(const QByteArray& data) {
    return QString::fromLatin1(data.toHex());
}

QString KELSHA1HexStringFromBytes(const void* bytes, size_t n) {
    // fromRawData doesn't copy, so bytes must stay valid until the hash is done, within this call.
    return KELSHA1HexStringFromData(QByteArray::fromRawData(static_cast<const char*>(bytes), qsizetype(n)));
}

QString KELSHA1HexStringFromData(const QByteArray& data) {
    return KELHexStringFromData(QCryptographicHash::hash(data, QCryptographicHash::Sha1));
}

QString KELHexStringFromUUIDBytes(const unsigned char* uuid) {
    char text[33];
    KELHexEncodeBytes(uuid, 16, text);
    return QString::fromLatin1(text, 32);
}
