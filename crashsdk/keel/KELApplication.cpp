/*
 * Answers questions about the application from its bundle's info dictionary, and about the host
 * from uname and small system files. Nothing is cached here: each call looks its facts up again.
 * Missing facts turn into empty strings, zeros or a fallback value rather than errors, so callers
 * need no failure path. The parsing helpers take bytes as arguments, while the KELHostGet
 * functions supply the real files.
 */
#include "crashsdk/keel/KELApplication.h"

#include "crashsdk/base/KELBundle.h"
#include "crashsdk/base/KELValue.h"

#include <QFile>
#include <QUuid>
#include <QVariantMap>

#include <sys/utsname.h>

using namespace Qt::StringLiterals;

namespace {

// A value of another type, such as a number, counts as missing and gives an empty string.
QString infoString(const QString& key) {
    const QVariant value = KELBundle::objectForInfoDictionaryKey(key);
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

// An unopenable file and an empty one look the same to callers, which then use their fallback. The
// read stops at 64 KiB.
QByteArray readSmallFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.read(64 * 1024) : QByteArray();
}

utsname unameFacts() {
    // Zeroed first, so a failed uname leaves empty strings instead of stray bytes.
    utsname facts{};
    ::uname(&facts);
    return facts;
}

} // namespace

QString KELApplicationGetEscapedBundleIdentifier() {
    return KELBundle::bundleIdentifier().replace(u'/', u'_');
}

QString KELApplicationGetBundleVersion() {
    return infoString(u"CFBundleVersion"_s);
}

QString KELApplicationGetShortVersion() {
    return infoString(u"CFBundleShortVersionString"_s);
}

QString KELApplicationGetDisplayName() {
    for (const QString& key : {u"CFBundleDisplayName"_s, u"CFBundleName"_s}) {
        const QString name = infoString(key);
        if (!name.isEmpty())
            return name;
    }
    return KELApplicationGetBundleVersion();
}

bool KELApplicationHasAppStoreReceipt() {
    return false; // no store receipts exist here
}

bool KELApplicationIsSignedForDistribution() {
    return KELBoolValue(KELBundle::objectForInfoDictionaryKey(u"FaultlineSignedForDistribution"_s)).value_or(false);
}

int KELApplicationGetInstallationSource() {
    if (KELApplicationHasAppStoreReceipt())
        return 4;
    return KELApplicationIsSignedForDistribution() ? 3 : 1;
}

bool KELApplicationAllowsDeviceIdentifierReporting() {
    const QVariantMap keel = KELBundle::objectForInfoDictionaryKey(u"Keel"_s).toMap();
    // The condition tests whether a setting is present, not its value: an explicit false returns
    // here and does not fall through to the next key or to the default of true.
    if (const auto reportIdentifiers = KELBoolValue(keel.value(u"ReportIdentifiers"_s)))
        return *reportIdentifiers;
    if (const auto collect = KELBoolValue(KELBundle::objectForInfoDictionaryKey(u"FaultlineCollectDeviceIdentifiers"_s)))
        return *collect;
    return true;
}

QString KELCreateUUIDString() {
    return KELUUIDString(QUuid::createUuid());
}

QString KELUUIDString(const QUuid& uuid) {
    // 32 digits and 4 hyphens. The text starts uninitialized, so the writes below must fill
    // exactly 36 characters.
    QString text(36, Qt::Uninitialized);
    char16_t* cursor = reinterpret_cast<char16_t*>(text.data());
    const auto put = [&cursor](quint64 value, int digits) {
        // Highest digit first, with leading zeros kept: 0x1A2B in 4 digits uses shifts 12, 8, 4
        // and 0 and writes "1A2B".
        for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
            *cursor++ = u"0123456789ABCDEF"[(value >> shift) & 0xf];
    };
    put(uuid.data1, 8);
    *cursor++ = u'-';
    put(uuid.data2, 4);
    *cursor++ = u'-';
    put(uuid.data3, 4);
    *cursor++ = u'-';
    put(quint64(uuid.data4[0]) << 8 | uuid.data4[1], 4);
    *cursor++ = u'-';
    // The last six bytes are packed, first byte highest, into 48 bits, which make the final 12
    // digits.
    quint64 node = 0;
    for (int index = 2; index < 8; ++index)
        node = node << 8 | uuid.data4[index];
    put(node, 12);
    return text;
}

std::array<qint64, 3> KELHostOSVersionFromOSRelease(const QByteArray& osRelease) {
    std::array<qint64, 3> version{0, 0, 0};
    for (const QByteArray& line : osRelease.split('\n')) {
        if (!line.startsWith("VERSION_ID="))
            continue;
        QByteArray value = line.mid(11).trimmed();
        if (value.startsWith('"') && value.endsWith('"') && value.size() >= 2)
            value = value.mid(1, value.size() - 2);
        const QList<QByteArray> parts = value.split('.');
        // Missing or non-numeric parts stay or become 0 and parts after the third are ignored:
        // "22.04" gives 22, 4, 0, later shown as "22.4.0".
        for (qsizetype i = 0; i < parts.size() && i < 3; ++i)
            version[size_t(i)] = parts.at(i).toLongLong();
    }
    return version;
}

QString KELHostModelFrom(const QByteArray& productName, const QString& machine) {
    const QString name = QString::fromUtf8(productName).trimmed();
    return name.isEmpty() ? machine : name;
}

std::array<qint64, 3> KELHostGetOSVersion() {
    QByteArray osRelease = readSmallFile(u"/etc/os-release"_s);
    if (osRelease.isEmpty())
        osRelease = readSmallFile(u"/usr/lib/os-release"_s);
    return KELHostOSVersionFromOSRelease(osRelease);
}

QString KELHostGetOSBuildVersion() {
    return QString::fromUtf8(unameFacts().release);
}

QString KELHostGetOSDisplayVersion() {
    const std::array<qint64, 3> version = KELHostGetOSVersion();
    return u"%1.%2.%3"_s.arg(version[0]).arg(version[1]).arg(version[2]);
}

QString KELHostGetModel() {
    return KELHostModelFrom(readSmallFile(u"/sys/class/dmi/id/product_name"_s), QString::fromUtf8(unameFacts().machine));
}
