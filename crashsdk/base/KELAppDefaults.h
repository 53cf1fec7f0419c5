#pragma once
// The host application's own user defaults, as the kit sees them when it takes a value
// over into its own store: "<XDG_CONFIG_HOME>/<bundle identifier>.defaults", one CBOR map
// from each key to its value, read and written through QSettings in the same "defaults"
// format as the application's user defaults. Thread-safe (each call opens the file afresh).

#include <QString>
#include <QVariant>

namespace KELAppDefaults {

[[nodiscard]] QString filePath();
[[nodiscard]] QVariant objectForKey(const QString& key);
// Stores the value (an invalid QVariant removes the key) and writes the file at once.
void setObject(const QString& key, const QVariant& value);
void removeObject(const QString& key);

} // namespace KELAppDefaults
