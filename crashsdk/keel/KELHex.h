#pragma once
// Hexadecimal text and SHA-1 digests for identifiers. Pure functions; any thread.

#include <QByteArray>
#include <QString>

// Two lower-case digits, high nibble first, into `out` (2 bytes).
void KELHexEncodeByte(unsigned char byte, char* out);
// Zeroes 2n+1 bytes of `buffer`, then writes the digits of `bytes`.
void KELHexEncodeBytes(const unsigned char* bytes, size_t n, char* buffer);
QString KELHexStringFromData(const QByteArray& data);
QString KELSHA1HexStringFromBytes(const void* bytes, size_t n);
QString KELSHA1HexStringFromData(const QByteArray& data);
QString KELHexStringFromUUIDBytes(const unsigned char* uuid); // 16 bytes → 32 digits
