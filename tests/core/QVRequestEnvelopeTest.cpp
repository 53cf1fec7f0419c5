// The request envelope against the openssl command: digests, key and vector rows,
// AES-128-CBC both ways, and malformed envelopes.

#include "core/QVRequestEnvelope.h"

#include <QProcess>
#include <QtEndian>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

QByteArray openssl(const QStringList& arguments, const QByteArray& input) {
    QProcess process;
    process.start(u"openssl"_s, arguments);
    process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(10000);
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return process.readAllStandardOutput();
}

QByteArray H(const QByteArray& data) {
    return openssl({u"dgst"_s, u"-sha256"_s, u"-binary"_s}, data);
}

QByteArray pattern(qsizetype length, int seed) {
    QByteArray bytes(length, Qt::Uninitialized);
    for (qsizetype i = 0; i < length; ++i)
        bytes[i] = char((i * seed + 11) & 0xff);
    return bytes;
}

QByteArray xorRepeated(QByteArray a, const QByteArray& b) {
    for (qsizetype i = 0; b.size() && i < a.size(); ++i)
        a[i] = char(a[i] ^ b[i % b.size()]);
    return a;
}

QString hex16(const QByteArray& bytes) {
    QByteArray padded = bytes.left(16);
    padded.append(QByteArray(16 - padded.size(), '\0'));
    return QString::fromLatin1(padded.toHex());
}

TEST(QVRequestEnvelopeTest, RowsAndModesMatchOpensslBothWays) {
    const QByteArray body = R"({"id":"org.example.Test","v":"1.2"})";
    for (int mode : {0, 1, 2, 3, 6, 127}) {
        for (int l1 : {0, 1, 255}) {
            for (int l2 : {0, 1, 255}) {
                SCOPED_TRACE(testing::Message() << "mode " << mode << " L1 " << l1 << " L2 " << l2);
                QVRequestEnvelope::Parts parts{quint8(mode), pattern(l1, 7), pattern(l2, 13), pattern(64, 3)};
                const QByteArray envelope = QVRequestEnvelope::sealWithParts(body, parts);

                // Layout: mode, mask, big-endian lengths, masked parts.
                ASSERT_GE(envelope.size(), 73 + l1 + l2);
                EXPECT_EQ(quint8(envelope[0]), mode);
                EXPECT_EQ(envelope.mid(1, 64), parts.mask);
                EXPECT_EQ(qFromBigEndian<quint32>(envelope.constData() + 65), quint32(l1));
                EXPECT_EQ(envelope.mid(69, l1), xorRepeated(parts.p1, parts.mask));
                EXPECT_EQ(qFromBigEndian<quint32>(envelope.constData() + 69 + l1), quint32(l2));
                EXPECT_EQ(envelope.mid(73 + l1, l2), xorRepeated(parts.p2, parts.mask));

                // The key and vector of the mode's row, from openssl's digests.
                const QByteArray h1 = H(parts.p1), h2 = H(parts.p2);
                QByteArray key, iv;
                switch (mode & 3) {
                case 0: key = H(h1 + parts.p2); iv = xorRepeated(h1, parts.p2); break;
                case 1: key = H(h2 + parts.p1); iv = xorRepeated(parts.p1, h2); break;
                case 2: key = H(parts.p1 + h2); iv = xorRepeated(h1, parts.p2); break;
                default: key = H(parts.p2 + h1); iv = xorRepeated(parts.p1, h2); break;
                }
                const QStringList cipherArguments{u"enc"_s, u"-aes-128-cbc"_s, u"-K"_s, hex16(key), u"-iv"_s, hex16(iv)};
                const QByteArray ciphertext = envelope.mid(73 + l1 + l2);
                EXPECT_EQ(openssl(cipherArguments + QStringList{u"-d"_s}, ciphertext), body);
                EXPECT_EQ(openssl(cipherArguments + QStringList{u"-e"_s}, body), ciphertext);
                EXPECT_EQ(QVRequestEnvelope::open(envelope), body);
            }
        }
    }
}

TEST(QVRequestEnvelopeTest, EmptyPartsGiveTheRowsVectors) {
    const QByteArray p = pattern(20, 5);
    // Rows 1 and 3 take the vector from P1: empty, so all zeros.
    EXPECT_TRUE(QVRequestEnvelope::derive(1, {}, p).ivSource.isEmpty());
    EXPECT_TRUE(QVRequestEnvelope::derive(3, {}, p).ivSource.isEmpty());
    // Rows 0 and 2 XOR H(P1) with P2: empty P2 leaves H(P1).
    EXPECT_EQ(QVRequestEnvelope::derive(0, p, {}).ivSource, H(p));
    EXPECT_EQ(QVRequestEnvelope::derive(2, p, {}).ivSource, H(p));
}

TEST(QVRequestEnvelopeTest, MalformedEnvelopesOpenToNothing) {
    const QByteArray good = QVRequestEnvelope::sealWithParts("{}", {2, pattern(3, 1), pattern(4, 2), pattern(64, 9)});
    auto withLength = [&](qsizetype offset, quint32 value) {
        QByteArray bytes = good;
        qToBigEndian(value, bytes.data() + offset);
        return bytes;
    };
    QByteArray badPadding = good;
    badPadding[badPadding.size() - 1] = char(badPadding.back() ^ 0x5a);
    const struct {
        const char* name;
        QByteArray envelope;
    } cases[] = {
        {"65 bytes", good.left(65)},
        {"68 bytes", good.left(68)},
        {"69 bytes with L1 = 0 and no second length", QByteArray(65, 'x') + QByteArray(4, '\0')},
        {"L1 past the end", withLength(65, quint32(good.size()))},
        {"L1 = 2^32 - 1", withLength(65, 0xffffffffu)},
        {"L2 past the end", withLength(72, quint32(good.size()))},
        {"L2 = 2^32 - 1", withLength(72, 0xffffffffu)},
        {"no ciphertext", good.left(77)},
        {"bad padding", badPadding},
    };
    EXPECT_EQ(QVRequestEnvelope::open(good), QByteArray("{}"));
    for (const auto& c : cases) {
        // An exact-size copy, so that a read past the end is one past the buffer.
        const QByteArray exact(c.envelope.constData(), c.envelope.size());
        EXPECT_FALSE(QVRequestEnvelope::open(exact).has_value()) << c.name;
    }
}

TEST(QVRequestEnvelopeTest, DrawsComeFromTheInjectedSource) {
    QList<quint32> draws = {130, 5, 0x04030201, 0x08070605, 2, 0xaabbccdd};
    for (int i = 0; i < 16; ++i)
        draws.append(0x11111111u * quint32(i % 16));
    qsizetype next = 0;
    const auto source = [&] { return draws.value(next++); };
    const QVRequestEnvelope::Parts parts = QVRequestEnvelope::drawParts(source);
    EXPECT_EQ(parts.mode, 2);                               // 130 mod 128
    EXPECT_EQ(parts.p1, QByteArray("\x01\x02\x03\x04\x05")); // two draws, the last cut to one byte
    EXPECT_EQ(parts.p2, QByteArray("\xdd\xcc"));
    EXPECT_EQ(parts.mask.size(), 64);
    EXPECT_EQ(next, draws.size());
    next = 0;
    const QByteArray sealed = QVRequestEnvelope::seal("[1,2,3]", source);
    EXPECT_EQ(sealed, QVRequestEnvelope::sealWithParts("[1,2,3]", parts));
    EXPECT_EQ(QVRequestEnvelope::open(sealed), QByteArray("[1,2,3]"));
}

} // namespace
