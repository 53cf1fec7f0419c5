#pragma once
// The host application's bundle information, read by the kit itself so that it needs
// nothing of the application's libraries: the JSON object in "Info.json" beside the
// executable, or in the file named by $QV_BUNDLE_INFO, laid over compiled-in defaults,
// with in-process overrides on top for tests.
// Thread-safe. The file is read once and kept; the overrides apply at once.

#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace KELBundle {

// $QV_BUNDLE_INFO when set, else Info.json beside the executable.
[[nodiscard]] QString infoFilePath();

// The information, or nothing when there is none at all.
[[nodiscard]] QVariantMap infoDictionary();
[[nodiscard]] QVariant objectForInfoDictionaryKey(const QString& key);
[[nodiscard]] QString bundleIdentifier();

// Test overrides: an invalid QVariant hides the key. hideInfoDictionary() makes the
// information missing altogether.
void setInfoValue(const QString& key, const QVariant& value);
void setInfoDictionaryMissing(bool missing);
void resetInfoOverrides();
// Reads the file again on the next use (after a test rewrote it).
void reload();

} // namespace KELBundle
