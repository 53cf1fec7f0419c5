// Executable identity: Mach-O fixtures made by scripts/make-macho-fixtures.sh, crafted
// bytes for the refusals, and the ELF build-id of this very test program.

#include "crashsdk/keel/FLTMachO.h"
#include "crashsdk/keel/KELApplicationIdentiferModel.h"
#include "crashsdk/keel/KELElfIdentity.h"
#include "crashsdk/keel/KELHex.h"
#include "tests/support/TestHelpers.h"
#include "tests/support/TestPaths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cstring>

using namespace Qt::StringLiterals;

namespace {

const QString fixtures = qvtest::path(QV_CRASHSDK_FIXTURES);
// The UUIDs llvm-objdump-14 reads from the committed fixtures.
const QString x86UUID = u"4c4c446155553144a1b71f9149ab2dcc"_s;
const QString armUUID = u"4c4c44bf55553144a146bd91751af031"_s;

// The file is closed when the helper returns, so its bytes are on disk before the caller opens the
// path. A name used twice is overwritten, as "fifteen" is below.
QString writeFile(const QString& name, const QByteArray& bytes) {
    const QString path = qvtest::testRoot() + u'/' + name;
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return path;
}

// Writes in the byte order of the machine and does not check bounds: the caller must have four
// bytes from the given offset on. memcpy keeps the write valid at an unaligned offset.
void put32(QByteArray& bytes, qsizetype at, quint32 value) {
    std::memcpy(bytes.data() + at, &value, 4);
}

// A thin 64-bit x86 header with the given load commands.
QByteArray thinImage(const QByteArray& commands, quint32 count) {
    // The header is 32 bytes and the load commands follow directly. The count at 16 is the
    // caller's word, while the size at 20 is measured, so a test can make the two disagree with
    // what the commands say of themselves.
    QByteArray image(32, '\0');
    put32(image, 0, 0xFEEDFACF);
    put32(image, 4, 0x01000007);
    put32(image, 8, 3);
    put32(image, 16, count);
    put32(image, 20, quint32(commands.size()));
    return image + commands;
}

// Four bytes of type, four of size and sixteen of UUID make the 24. The argument must hold at
// least sixteen bytes, since that many are copied whatever its length.
QByteArray uuidCommand(const QByteArray& uuid) {
    QByteArray command(24, '\0');
    put32(command, 0, 0x1B);
    put32(command, 4, 24);
    std::memcpy(command.data() + 8, uuid.constData(), 16);
    return command;
}

} // namespace

TEST(FLTMachO, ReadsThinAndUniversalFixtures) {
    struct Case {
        QString file;
        QList<std::pair<QString, QString>> slices;
    };
    const Case cases[] = {
        {u"thin-x86_64.dylib"_s, {{u"x86_64"_s, x86UUID}}},
        {u"thin-arm64.dylib"_s, {{u"arm64"_s, armUUID}}},
        {u"universal.dylib"_s, {{u"x86_64"_s, x86UUID}, {u"arm64"_s, armUUID}}},
    };
    for (const Case& test : cases) {
        const auto identity = KELReadExecutableIdentity(fixtures + u'/' + test.file);
        ASSERT_TRUE(identity) << test.file.toStdString();
        EXPECT_EQ(identity->slices, test.slices);
        EXPECT_EQ(FLTMachOVersionString(identity->minimumSDK), u"10.7.0"_s);
        EXPECT_EQ(FLTMachOVersionString(identity->builtSDK), u"10.11.0"_s);
    }
}

TEST(FLTMachO, RefusesWhatIsNotAWholeImage) {
    // The magic is stored so that the file begins CA FE BA BE. The numbers after it are
    // big-endian, so the 2 goes into the last byte of the count. The file ends at 20 bytes, where
    // two table entries of 20 bytes after the 8-byte header would need 48.
    QByteArray truncatedFat(8, '\0');
    put32(truncatedFat, 0, 0xBEBAFECA);
    truncatedFat[7] = 2; // two architectures, and no table
    truncatedFat += QByteArray(12, '\0');
    QByteArray zeroCommand(8, '\0');
    put32(zeroCommand, 0, 0x1B); // cmdsize 0: the walk must end, not loop
    // A sound UUID command follows the one of size zero. The file is refused all the same: the
    // walk must not step over a broken command to find it.
    const QString zeroSize = writeFile(u"cmdsize-zero"_s, thinImage(zeroCommand + uuidCommand(QByteArray(16, 'u')), 2));
    // The short-uuid case keeps 16 of the command's 24 bytes while its size field still says 24,
    // so reading the UUID would run past the end of the file.
    const QString cases[] = {
        writeFile(u"fifteen"_s, QByteArray(15, '\xcf')),
        qvtest::testRoot(),
        writeFile(u"truncated-fat"_s, truncatedFat),
        zeroSize,
        writeFile(u"short-uuid"_s, thinImage(uuidCommand(QByteArray(16, 'u')).left(16), 1)),
        u"/nonexistent/file"_s,
    };
    for (const QString& path : cases)
        EXPECT_FALSE(KELReadExecutableIdentity(path)) << path.toStdString();
    // The lower-level open must refuse a folder and a file of fifteen bytes by itself, without
    // help from the identity reader above it.
    FLTMachOFile file;
    EXPECT_FALSE(FLTMachOFileOpen(&file, qvtest::testRoot().toLocal8Bit().constData()));
    EXPECT_FALSE(FLTMachOFileOpen(&file, writeFile(u"fifteen"_s, QByteArray(15, 'x')).toLocal8Bit().constData()));
}

TEST(FLTMachO, AThinImageOfKnownUUIDGivesItsInstanceIdentifier) {
    const QByteArray uuid = QByteArray::fromHex("00112233445566778899aabbccddeeff");
    // A version is packed with the major number in the upper 16 bits and one byte each for minor
    // and patch: 0x000A0700 is 10.7.0 and 0x000A0B00 is 10.11.0.
    QByteArray version(16, '\0');
    put32(version, 0, 0x24);
    put32(version, 4, 16);
    put32(version, 8, 0x000A0700);
    put32(version, 12, 0x000A0B00);
    const auto identity = KELReadExecutableIdentity(writeFile(u"known"_s, thinImage(uuidCommand(uuid) + version, 2)));
    ASSERT_TRUE(identity);
    ASSERT_EQ(identity->slices.size(), 1);
    EXPECT_EQ(identity->slices[0].second, u"00112233445566778899aabbccddeeff"_s);
    EXPECT_EQ(identity->minimumSDK, (FLTMachOVersion{10, 7, 0}));
    EXPECT_EQ(identity->builtSDK, (FLTMachOVersion{10, 11, 0}));
    const QMap<QString, QString> map{{u"x86_64"_s, identity->slices[0].second}};
    // The hash is taken over the 32 hex characters of the UUID, not over its sixteen raw bytes.
    EXPECT_EQ(KELInstanceIdentifierForMap(map),
              QString::fromLatin1(QCryptographicHash::hash("00112233445566778899aabbccddeeff", QCryptographicHash::Sha1).toHex()));
    // Identifiers are joined in the order of their architecture names.
    const QMap<QString, QString> universal{{u"x86_64"_s, u"bb"_s}, {u"i386"_s, u"aa"_s}};
    // QMap sorts by key and i386 comes before x86_64, so aa is joined first although it was
    // inserted second. Nothing is put between the two.
    EXPECT_EQ(KELInstanceIdentifierForMap(universal), KELSHA1HexStringFromData("aabb"));
}

TEST(KELElfIdentity, TheRunningProgramIsKnownByItsBuildId) {
    QProcess readelf;
    // The link is resolved here because /proc/self means the process that reads it: handed on as
    // it stands, it would make readelf describe itself.
    readelf.start(u"readelf"_s, {u"-n"_s, QFile::symLinkTarget(u"/proc/self/exe"_s)});
    ASSERT_TRUE(readelf.waitForFinished(10000));
    const QRegularExpressionMatch match =
        QRegularExpression(u"Build ID: ([0-9a-f]+)"_s).match(QString::fromLatin1(readelf.readAllStandardOutput()));
    ASSERT_TRUE(match.hasMatch()) << "the test program carries no build-id";
    const QString buildId = match.captured(1);

    const auto model = KELApplicationIdentiferModel::create(u"INSTALL"_s);
    ASSERT_TRUE(model);
    ASSERT_EQ(model->architectureUUIDMap().size(), 1);
    EXPECT_EQ(model->architectureUUIDMap().first(), buildId);
    EXPECT_EQ(model->instanceIdentifier(), KELSHA1HexStringFromData(buildId.toLatin1()));
    // An ELF program gives no SDK version, so the string is made of zeros instead of being empty.
    EXPECT_EQ(model->builtSDKString(), u"0.0.0"_s);
    EXPECT_EQ(model->installID(), u"INSTALL"_s);
}

TEST(KELElfIdentity, BoundsEveryReadByTheBytes) {
    QFile self(u"/proc/self/exe"_s);
    ASSERT_TRUE(self.open(QIODevice::ReadOnly));
    const QByteArray whole = self.read(64 * 1024);
    // The lengths cut the program at nothing, at the magic, inside the header, just after the
    // 64-byte header, and at two places beyond it. The results are ignored because any answer will
    // do, as long as no read leaves the given bytes.
    for (const qsizetype size : {qsizetype(0), qsizetype(4), qsizetype(52), qsizetype(64), qsizetype(200), qsizetype(700)}) {
        const QByteArray part = whole.left(size);
        (void)KELElfReadIdentity(reinterpret_cast<const uint8_t*>(part.constData()), size_t(part.size()));
    }
    // A program header table that points past the end is skipped.
    QByteArray header = whole.left(64);
    // Offset 32 holds the position of the program header table in a 64-bit ELF header. With its
    // two low bytes at 0xff the table starts at 65535 or later, far beyond these 64 bytes. The
    // header is still whole, so an identity comes back without a build-id.
    header[32] = '\xff';
    header[33] = '\xff';
    const auto identity = KELElfReadIdentity(reinterpret_cast<const uint8_t*>(header.constData()), size_t(header.size()));
    ASSERT_TRUE(identity);
    EXPECT_TRUE(identity->buildId.isEmpty());
    // The literal is split because a hex escape takes in every hex digit after it, and the E would
    // become part of it.
    EXPECT_FALSE(KELElfReadIdentity(reinterpret_cast<const uint8_t*>("\x7f" "ELF"), 4));
}
