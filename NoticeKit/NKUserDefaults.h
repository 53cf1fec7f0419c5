#pragma once
// NoticeKit's access to the host application's user defaults: the file
// "<XDG_CONFIG_HOME>/<bundle identifier>.defaults", one CBOR map from each key to its
// value, read and written through QSettings with the same "defaults" format as the
// application's own user defaults, so that both sides see one store.
// Main thread only.

#include <QSettings>
#include <QString>
#include <QVariant>

namespace NKUserDefaults {

// The QSettings format of the defaults file, registered once per process.
[[nodiscard]] QSettings::Format format();

// The host's defaults file.
[[nodiscard]] QString filePath();

[[nodiscard]] QVariant objectForKey(const QString& key);
// A number, or the number a string begins with; 0 when absent or of another type.
[[nodiscard]] qint64 integerForKey(const QString& key);
// Stores the value (a null QVariant removes the key) and writes the file at once.
void setObject(const QString& key, const QVariant& value);

// The codec of the file, shared with the application: bytes to keys and values and back.
bool readDefaults(QIODevice& device, QSettings::SettingsMap& map);
bool writeDefaults(QIODevice& device, const QSettings::SettingsMap& map);

} // namespace NKUserDefaults
