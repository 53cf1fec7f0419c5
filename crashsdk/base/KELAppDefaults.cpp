/*
 * Reads and changes single values in the host application's defaults file, making a fresh
 * QSettings for each call. The path is worked out anew from the bundle identifier, so a changed
 * identifier sends later calls to another file. QSettings calls readDefaults and writeDefaults to
 * turn the CBOR map into its key map and back.
 */
#include "crashsdk/base/KELAppDefaults.h"

#include "crashsdk/base/KELBundle.h"

#include <QCborMap>
#include <QCborValue>
#include <QIODevice>
#include <QSettings>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace KELAppDefaults {

namespace {

bool readDefaults(QIODevice& device, QSettings::SettingsMap& map) {
    // toMap() gives an empty map for anything that isn't a CBOR map, so an empty file reads as no
    // keys.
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
    // A short write counts as failure.
    return device.write(bytes) == bytes.size();
}

QSettings::Format format() {
    // The static registers the format once per process; QSettings has only a limited number of
    // custom format slots.
    static const QSettings::Format registered = QSettings::registerFormat(u"defaults"_s, readDefaults, writeDefaults);
    return registered;
}

} // namespace

QString filePath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + u'/' +
           KELBundle::bundleIdentifier() + u".defaults"_s;
}

QVariant objectForKey(const QString& key) {
    const QSettings settings(filePath(), format());
    return settings.value(key);
}

void setObject(const QString& key, const QVariant& value) {
    QSettings settings(filePath(), format());
    if (value.isValid())
        settings.setValue(key, value);
    else
        settings.remove(key);
    settings.sync();
}

void removeObject(const QString& key) {
    setObject(key, {});
}

} // namespace KELAppDefaults
