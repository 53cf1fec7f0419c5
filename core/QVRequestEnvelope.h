#pragma once
// The envelope that the "/config" and "/report" calls of the product service wrap
// their JSON bodies in: a mode byte, a 64-byte mask, two masked random parts with
// 32-bit big-endian lengths, then the body enciphered with AES-128-CBC (PKCS#7
// padding) under a key and an initialisation vector derived from the mode and the
// two parts. Each message carries what opens it; it scrambles, it does not protect.
//
// Thread rules: pure functions; safe from any thread. The random source is called
// on the sealing thread.

#include <QByteArray>

#include <functional>
#include <optional>

namespace QVRequestEnvelope {

// One 32-bit draw of a cryptographic random source.
using RandomSource = std::function<quint32()>;

// The default source: OpenSSL's RAND_bytes.
[[nodiscard]] quint32 systemRandom();

// The fields a sealer draws.
struct Parts {
    quint8 mode = 0;
    QByteArray p1;   // at most 255 bytes
    QByteArray p2;   // at most 255 bytes
    QByteArray mask; // 64 bytes
};

// The key digest (32 bytes) and the initialisation-vector source of a message.
struct KeyMaterial {
    QByteArray key;
    QByteArray ivSource;
};

// Draws a mode (0 to 127), L1 and P1, L2 and P2 (lengths 0 to 255), then the mask;
// parts are filled four bytes per draw, the last draw cut to the bytes missing.
[[nodiscard]] Parts drawParts(const RandomSource& random = systemRandom);

// The envelope of `body` with freshly drawn parts, or with the parts given. Empty
// only when the cipher fails.
[[nodiscard]] QByteArray seal(const QByteArray& body, const RandomSource& random = systemRandom);
[[nodiscard]] QByteArray sealWithParts(const QByteArray& body, const Parts& parts);

// The plain body of an envelope; nothing when a field runs past the end, the
// ciphertext is missing or it does not decrypt.
[[nodiscard]] std::optional<QByteArray> open(const QByteArray& envelope);

// The parts of an envelope, unmasked, and the offset of its ciphertext; nothing when
// a field runs past the end. Lengths are read as 32-bit values and compared in 64 bits.
[[nodiscard]] std::optional<std::pair<Parts, qsizetype>> readParts(const QByteArray& envelope);

// The key digest and initialisation-vector source of a mode (its two low bits) and two parts.
[[nodiscard]] KeyMaterial derive(quint8 mode, const QByteArray& p1, const QByteArray& p2);

// AES-128-CBC with PKCS#7 padding: the first 16 bytes of `key` (zero-filled when
// shorter) and of `ivSource` (likewise). Nothing on failure (a bad padding, say).
[[nodiscard]] std::optional<QByteArray> cipher(bool encrypt, const QByteArray& data, const QByteArray& key,
                                               const QByteArray& ivSource);

// `part` with byte i XOR mask byte (i mod the mask's length); `part` itself for an empty mask.
[[nodiscard]] QByteArray repeatingXor(const QByteArray& part, const QByteArray& mask);

} // namespace QVRequestEnvelope
