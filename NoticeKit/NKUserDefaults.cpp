/*
 * Keeps values by key in one CBOR file by plugging a reader and a writer function into QSettings.
 * format() registers the pair, and each access builds a short-lived QSettings on filePath() with
 * that format, so no settings object lives here between calls. integerForKey goes through
 * objectForKey and then narrows what it finds by NKValue's rules.
 */
#include "NoticeKit/NKUserDefaults.h"

#include "NoticeKit/NKBundleInfo.h"
#include "NoticeKit/NKValue.h"

#include <QCborMap>
#include <QCborValue>
#include <QIODevice>
#include <QStandardPaths>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace NKUserDefaults {

bool readDefaults(QIODevice& device, QSettings::SettingsMap& map) {
    // An empty or unreadable file is an empty store, as for the application.
    const QCborMap values = QCborValue::fromCbor(device.readAll()).toMap();
    for (auto it = values.constBegin(); it != values.constEnd(); ++it)
        map.insert(it.key().toString(), it.value().toVariant());
    return true;
}

bool writeDefaults(QIODevice& device, const QSettings::SettingsMap& map) {
    QCborMap values;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        values.insert(it.key(), QCborValue::fromVariant(it.value()));
    const QByteArray bytes = QCborValue(values).toCbor();
    // A short write or an error (-1) differs from the size, so QSettings learns that the file was
    // not fully written.
    return device.write(bytes) == bytes.size();
}

QSettings::Format format() {
    // The static local makes registration happen on the first call alone; each registerFormat call
    // would otherwise take another of QSettings' limited custom formats.
    static const QSettings::Format registered =
        QSettings::registerFormat(u"defaults"_s, readDefaults, writeDefaults);
    return registered;
}

QString filePath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + u'/' +
           NKBundleInfo::bundleIdentifier() + u".defaults"_s;
}

QVariant objectForKey(const QString& key) {
    const QSettings settings(filePath(), format());
    return settings.value(key);
}

qint64 integerForKey(const QString& key) {
    const QVariant value = objectForKey(key);
    // Integers and booleans skip the route through double, which is exact only up to 2^53:
    // 9007199254740993 would come back as 9007199254740992.
    if (NKValue::isNumber(value) && value.typeId() != QMetaType::Double && value.typeId() != QMetaType::Float)
        return value.toLongLong();
    // A double, or a string read by the number it begins with, as the host's defaults read
    // them; saturated, as it may lie outside the integers (or be NaN).
    const std::optional<double> stored = NKValue::doubleValue(value);
    if (!stored)
        return 0;
    const double number = *stored;
    if (std::isnan(number))
        return 0;
    constexpr double lowest = double(std::numeric_limits<qint64>::min());
    // The largest qint64, 2^63 - 1, has no exact double and rounds up to 2^63. The comparison must
    // therefore be >=, as casting 2^63 itself to qint64 is undefined.
    constexpr double highest = double(std::numeric_limits<qint64>::max());
    return number <= lowest    ? std::numeric_limits<qint64>::min()
           : number >= highest ? std::numeric_limits<qint64>::max()
                               : qint64(number);
}

void setObject(const QString& key, const QVariant& value) {
    QSettings settings(filePath(), format());
    if (value.isValid())
        settings.setValue(key, value);
    else
        settings.remove(key);
    // Writes the change now instead of at some later point, and also takes in what other processes
    // have changed in the file.
    settings.sync();
}

} // namespace NKUserDefaults
