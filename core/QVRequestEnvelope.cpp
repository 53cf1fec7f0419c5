/*
 * Wraps a body in an envelope and takes it out again. Sealing draws random parts, derives a key
 * and an initialisation vector from them, enciphers the body and writes the mode, mask, masked
 * parts and ciphertext in a row. Opening walks the same layout with bounds checks, unmasks the
 * parts and repeats the derivation, so both directions depend on the same field order and the same
 * derive. No state is kept between calls.
 */
#include "core/QVRequestEnvelope.h"

#include <QtEndian>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <limits>
#include <memory>

namespace QVRequestEnvelope {

namespace {

constexpr qsizetype MaskLength = 64;
constexpr qsizetype FirstLengthOffset = 1 + MaskLength;

QByteArray sha256(const QByteArray& data) {
    QByteArray digest(SHA256_DIGEST_LENGTH, Qt::Uninitialized);
    SHA256(reinterpret_cast<const unsigned char*>(data.constData()), size_t(data.size()),
           reinterpret_cast<unsigned char*>(digest.data()));
    return digest;
}

QByteArray fill(const RandomSource& random, qsizetype length) {
    QByteArray bytes;
    bytes.reserve(length);
    // Six bytes take two draws, four bytes from the first and two from the second, in the
    // machine's own byte order. A length of 0 draws nothing.
    while (bytes.size() < length) {
        const quint32 draw = random();
        const qsizetype take = std::min<qsizetype>(4, length - bytes.size());
        bytes.append(reinterpret_cast<const char*>(&draw), take);
    }
    return bytes;
}

void appendLength(QByteArray& out, qsizetype length) {
    char bytes[4];
    qToBigEndian(quint32(length), bytes);
    out.append(bytes, 4);
}

// The caller must first check that four bytes exist at the offset. The 64-bit result lets
// readParts add lengths without wrapping.
quint64 lengthAt(const QByteArray& data, qsizetype offset) {
    return qFromBigEndian<quint32>(data.constData() + offset);
}

// The 16-byte buffer of zeros with the first bytes of `source` copied in.
QByteArray sixteen(const QByteArray& source) {
    QByteArray buffer(16, '\0');
    std::copy_n(source.constData(), std::min<qsizetype>(16, source.size()), buffer.data());
    return buffer;
}

} // namespace

quint32 systemRandom() {
    quint32 value = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value) != 1)
        value = 0;
    return value;
}

Parts drawParts(const RandomSource& random) {
    Parts parts;
    // Separate statements fix the order of the draws, so the same sequence of numbers gives the
    // same parts. A draw of 300 gives mode 44.
    parts.mode = quint8(random() % 128);
    parts.p1 = fill(random, qsizetype(random() % 256));
    parts.p2 = fill(random, qsizetype(random() % 256));
    parts.mask = fill(random, MaskLength);
    return parts;
}

QByteArray seal(const QByteArray& body, const RandomSource& random) {
    return sealWithParts(body, drawParts(random));
}

QByteArray sealWithParts(const QByteArray& body, const Parts& parts) {
    const KeyMaterial material = derive(parts.mode, parts.p1, parts.p2);
    const auto ciphertext = cipher(true, body, material.key, material.ivSource);
    if (!ciphertext)
        return {};
    // A mask of another size is zero-filled or cut, because readParts expects exactly 64 bytes
    // here.
    const QByteArray mask = parts.mask.leftJustified(MaskLength, '\0', true);
    QByteArray out;
    // 73 is 1 byte for the mode, 64 for the mask and 4 for each of the two lengths.
    out.reserve(73 + parts.p1.size() + parts.p2.size() + ciphertext->size());
    out.append(char(parts.mode));
    out.append(mask);
    appendLength(out, parts.p1.size());
    out.append(repeatingXor(parts.p1, mask));
    appendLength(out, parts.p2.size());
    out.append(repeatingXor(parts.p2, mask));
    out.append(*ciphertext);
    return out;
}

std::optional<std::pair<Parts, qsizetype>> readParts(const QByteArray& envelope) {
    const quint64 size = quint64(envelope.size());
    if (size < quint64(FirstLengthOffset) + 4)
        return std::nullopt;
    const quint64 length1 = lengthAt(envelope, FirstLengthOffset);
    const quint64 secondLengthOffset = quint64(FirstLengthOffset) + 4 + length1;
    // Must pass before the second length is read and before length1 is narrowed to qsizetype.
    if (secondLengthOffset + 4 > size)
        return std::nullopt;
    const quint64 length2 = lengthAt(envelope, qsizetype(secondLengthOffset));
    const quint64 ciphertextOffset = secondLengthOffset + 4 + length2;
    // Equality passes and leaves an empty ciphertext, which cipher refuses when decrypting, as
    // there is no padding block.
    if (ciphertextOffset > size)
        return std::nullopt;
    Parts parts;
    parts.mode = quint8(envelope.at(0));
    parts.mask = envelope.mid(1, MaskLength);
    parts.p1 = repeatingXor(envelope.mid(FirstLengthOffset + 4, qsizetype(length1)), parts.mask);
    parts.p2 = repeatingXor(envelope.mid(qsizetype(secondLengthOffset) + 4, qsizetype(length2)), parts.mask);
    return std::pair(parts, qsizetype(ciphertextOffset));
}

std::optional<QByteArray> open(const QByteArray& envelope) {
    const auto read = readParts(envelope);
    if (!read)
        return std::nullopt;
    const auto& [parts, offset] = *read;
    const KeyMaterial material = derive(parts.mode, parts.p1, parts.p2);
    return cipher(false, envelope.mid(offset), material.key, material.ivSource);
}

KeyMaterial derive(quint8 mode, const QByteArray& p1, const QByteArray& p2) {
    // The two low bits choose which part is hashed first and how the two are joined, so mode 5
    // acts as mode 1. In modes 1 and 3 the vector source is as long as p1, which may be under 16
    // bytes; cipher then fills it with zeros.
    switch (mode & 3) {
    case 0:
        return {sha256(sha256(p1) + p2), repeatingXor(sha256(p1), p2)};
    case 1:
        return {sha256(sha256(p2) + p1), repeatingXor(p1, sha256(p2))};
    case 2:
        return {sha256(p1 + sha256(p2)), repeatingXor(sha256(p1), p2)};
    default:
        return {sha256(p2 + sha256(p1)), repeatingXor(p1, sha256(p2))};
    }
}

std::optional<QByteArray> cipher(bool encrypt, const QByteArray& data, const QByteArray& key,
                                 const QByteArray& ivSource) {
    const QByteArray keyBytes = sixteen(key);
    const QByteArray iv = sixteen(ivSource);
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                            EVP_CIPHER_CTX_free);
    if (!context ||
        EVP_CipherInit_ex(context.get(), EVP_aes_128_cbc(), nullptr,
                          reinterpret_cast<const unsigned char*>(keyBytes.constData()),
                          reinterpret_cast<const unsigned char*>(iv.constData()), encrypt ? 1 : 0) != 1)
        return std::nullopt;
    // OpenSSL takes the length as an int; the margin keeps the padded size within that range too.
    if (data.size() > std::numeric_limits<int>::max() - 32)
        return std::nullopt;
    // Padding adds 1 to 16 bytes, so bodies of 16 and of 20 bytes both become 32. The buffer is
    // cut to the size written at the end.
    QByteArray out(data.size() + 16, Qt::Uninitialized);
    int written = 0;
    int finalWritten = 0;
    auto* output = reinterpret_cast<unsigned char*>(out.data());
    if (EVP_CipherUpdate(context.get(), output, &written, reinterpret_cast<const unsigned char*>(data.constData()),
                         int(data.size())) != 1 ||
        EVP_CipherFinal_ex(context.get(), output + written, &finalWritten) != 1)
        return std::nullopt;
    out.truncate(written + finalWritten);
    return out;
}

QByteArray repeatingXor(const QByteArray& part, const QByteArray& mask) {
    // Without this return, the modulo below would divide by zero.
    if (mask.isEmpty())
        return part;
    // Applying the same mask twice restores the input, so sealing and reading share this function.
    QByteArray out = part;
    for (qsizetype index = 0; index < out.size(); ++index)
        out[index] = char(out[index] ^ mask[index % mask.size()]);
    return out;
}

} // namespace QVRequestEnvelope
