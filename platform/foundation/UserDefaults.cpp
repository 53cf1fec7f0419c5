/*
 * Keeps typed values in one CBOR file through QSettings, falling back to defaults held in memory.
 * Each operation takes the mutex and opens a new QSettings on the file, so no stored value is
 * cached in the object. The typed getters all go through objectForKey() and then check the type
 * they got, converting only between booleans and numbers. Writes first pass the value through
 * CBOR, then sync before returning, so failures show up in the status and are logged.
 */
#include "platform/foundation/UserDefaults.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/VariantTypes.h"

#include <QCborMap>
#include <QCborValue>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QSettings>

#include <cmath>
#include <limits>
#include <memory>

namespace platform {

namespace {

using namespace Qt::StringLiterals;

// The "defaults" file format: one CBOR map from each key to its value.
bool readDefaultsFile(QIODevice& device, QSettings::SettingsMap& map) {
    const QByteArray bytes = device.readAll();
    // Zero bytes are not valid CBOR and would fail to parse, so an empty file is accepted here as
    // an empty store.
    if (bytes.isEmpty())
        return true;
    QCborParserError error;
    const QCborValue root = QCborValue::fromCbor(bytes, &error);
    // Returning false makes QSettings report a format error through status(); a root that parses
    // but is not a map counts as malformed too.
    if (error.error != QCborError::NoError || !root.isMap())
        return false;
    const QCborMap entries = root.toMap();
    for (auto it = entries.cbegin(); it != entries.cend(); ++it)
        map.insert(it.key().toString(), it.value().toVariant());
    return true;
}

bool writeDefaultsFile(QIODevice& device, const QSettings::SettingsMap& map) {
    QCborMap entries;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        entries.insert(it.key(), QCborValue::fromVariant(it.value()));
    const QByteArray bytes = QCborValue(entries).toCbor();
    // A failed write returns -1 and a partial one a smaller count, so both compare unequal and
    // report failure.
    return device.write(bytes) == bytes.size();
}

QSettings::Format defaultsFormat() {
    // registerFormat() hands out a new format on each call and has a limited number to give, so
    // the static registers once, and safely when threads race to be first.
    static const QSettings::Format format =
        QSettings::registerFormat(u"defaults"_s, readDefaultsFile, writeDefaultsFile);
    return format;
}

// Truncates toward zero like a C cast, but defined for every double.
qint64 truncated(double number) {
    // A double holds 2^63 exactly but not the largest qint64, 2^63 - 1, so the bounds are tested
    // against 2^63. 1e19 gives the largest qint64, -1e19 the smallest, and -2.7 gives -2.
    constexpr double limit = 9223372036854775808.0; // 2^63
    if (std::isnan(number))
        return 0;
    if (number >= limit)
        return std::numeric_limits<qint64>::max();
    if (number <= -limit)
        return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(number);
}

// Unsigned values above the qint64 range are clamped, since a plain conversion would turn 2^63
// into a negative number; here it gives 2^63 - 1.
qint64 integerOf(const QVariant& value) {
    if (value.typeId() == QMetaType::ULongLong || value.typeId() == QMetaType::ULong) {
        const quint64 number = value.toULongLong();
        return number > quint64(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max()
                                                                    : qint64(number);
    }
    return value.toLongLong();
}

// What the file gives back for `value`, so that a read before and after the file
// is re-read answers the same type.
QVariant asStored(const QVariant& value) {
    return QCborValue::fromVariant(value).toVariant();
}

std::unique_ptr<QSettings> openSettings(const QString& filePath) {
    return std::make_unique<QSettings>(filePath, defaultsFormat());
}

} // namespace

UserDefaults& UserDefaults::standard() {
    // The path is worked out once, on first use, and stays the same for the rest of the process.
    static UserDefaults defaults(Paths::preferencesDirectory() + u'/' + Bundle::main().bundleIdentifier() +
                                 u".defaults"_s);
    return defaults;
}

UserDefaults::UserDefaults(const QString& filePath)
    : m_filePath(filePath) {
    defaultsFormat();
}

QString UserDefaults::filePath() const {
    return m_filePath;
}

void UserDefaults::registerDefaults(const QVariantMap& defaults) {
    std::lock_guard lock(m_mutex);
    // Registered values are kept as given, without the CBOR round trip that stored ones get, so
    // getters can meet types here that the file never returns, such as QStringList.
    m_registered.insert(defaults);
}

QVariant UserDefaults::objectForKey(const QString& key) const {
    std::lock_guard lock(m_mutex);
    const auto settings = openSettings(m_filePath);
    // Presence decides, not the value: a stored false or 0 still wins over a registered default.
    if (settings->contains(key))
        return settings->value(key);
    return m_registered.value(key);
}

void UserDefaults::setObject(const QString& key, const QVariant& value) {
    if (value.isNull()) {
        // Must come before the lock below: removeObject() takes the same mutex, which is not
        // recursive, so calling it with the lock held would deadlock.
        removeObject(key);
        return;
    }
    const QVariant stored = asStored(value);
    // A type that CBOR cannot represent comes back invalid; it is refused here and the key keeps
    // its earlier value.
    if (!stored.isValid()) {
        qWarning("UserDefaults: cannot store a value of type %s under %s", value.metaType().name(),
                 qUtf8Printable(key));
        return;
    }
    std::lock_guard lock(m_mutex);
    QDir().mkpath(QFileInfo(m_filePath).absolutePath());
    const auto settings = openSettings(m_filePath);
    settings->setValue(key, stored);
    // Forces the write now, so that status() reflects it; left to the QSettings destructor, a
    // failure would go unseen.
    settings->sync();
    if (settings->status() != QSettings::NoError)
        qWarning("UserDefaults: cannot write %s", qUtf8Printable(m_filePath));
    // The file holds the signed-in user's token: only its owner may read it.
    QFile::setPermissions(m_filePath, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

void UserDefaults::removeObject(const QString& key) {
    std::lock_guard lock(m_mutex);
    const auto settings = openSettings(m_filePath);
    // An absent key leaves the file untouched. After a removal, a registered default for the key
    // answers again.
    if (!settings->contains(key))
        return;
    settings->remove(key);
    settings->sync();
    if (settings->status() != QSettings::NoError)
        qWarning("UserDefaults: cannot write %s", qUtf8Printable(m_filePath));
}

bool UserDefaults::boolForKey(const QString& key) const {
    const QVariant value = objectForKey(key);
    if (value.typeId() == QMetaType::Bool || isIntegerVariant(value))
        return value.toBool();
    // Any nonzero fraction is true, so 0.5 gives true although integerForKey() gives 0 for it; NaN
    // counts as false.
    if (isFloatingVariant(value))
        return !std::isnan(value.toDouble()) && value.toDouble() != 0.0;
    return false;
}

qint64 UserDefaults::integerForKey(const QString& key) const {
    const QVariant value = objectForKey(key);
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? 1 : 0;
    if (isIntegerVariant(value))
        return integerOf(value);
    if (isFloatingVariant(value))
        return truncated(value.toDouble());
    return 0;
}

double UserDefaults::doubleForKey(const QString& key) const {
    const QVariant value = objectForKey(key);
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? 1.0 : 0.0;
    // Integers beyond 2^53 may be rounded: 9007199254740993 reads as 9007199254740992.
    if (isIntegerVariant(value) || isFloatingVariant(value))
        return value.toDouble();
    return 0.0;
}

std::optional<QString> UserDefaults::stringForKey(const QString& key) const {
    const QVariant value = objectForKey(key);
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

std::optional<QStringList> UserDefaults::stringArrayForKey(const QString& key) const {
    const QVariant value = objectForKey(key);
    // Only a registered default can still be a QStringList; a stored one comes back as a
    // QVariantList and is checked element by element below.
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList();
    if (value.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    QStringList strings;
    for (const QVariant& element : value.toList()) {
        // One element that is not a string rejects the whole list instead of being skipped. An
        // empty list passes and gives an empty result, not nullopt.
        if (element.typeId() != QMetaType::QString)
            return std::nullopt;
        strings.append(element.toString());
    }
    return strings;
}

std::optional<QByteArray> UserDefaults::dataForKey(const QString& key) const {
    const QVariant value = objectForKey(key);
    if (value.typeId() != QMetaType::QByteArray)
        return std::nullopt;
    return value.toByteArray();
}

std::optional<QVariantMap> UserDefaults::dictionaryForKey(const QString& key) const {
    const QVariant value = objectForKey(key);
    if (value.typeId() != QMetaType::QVariantMap && value.typeId() != QMetaType::QVariantHash)
        return std::nullopt;
    return value.toMap();
}

std::optional<QVariantList> UserDefaults::arrayForKey(const QString& key) const {
    const QVariant value = objectForKey(key);
    // Both list types are accepted because a registered default may hold either.
    if (value.typeId() != QMetaType::QVariantList && value.typeId() != QMetaType::QStringList)
        return std::nullopt;
    return value.toList();
}

bool UserDefaults::synchronize() {
    std::lock_guard lock(m_mutex);
    const auto settings = openSettings(m_filePath);
    // Setters sync their own changes, so this new instance has none pending; the call serves to
    // re-read the file and learn its status.
    settings->sync();
    return settings->status() == QSettings::NoError;
}

} // namespace platform
