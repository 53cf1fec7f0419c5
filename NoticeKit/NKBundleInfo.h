#pragma once
// The host application's bundle information, read with NoticeKit's own few lines so that
// the library links only Qt: the JSON object in "Info.json" beside the executable, or in
// the file named by $QV_BUNDLE_INFO, laid over the application's compiled-in defaults.
// Main thread only.

#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace NKBundleInfo {

// The information file's path: $QV_BUNDLE_INFO when set, else Info.json beside the executable.
[[nodiscard]] QString infoFilePath();

// The information, read afresh from the file on each call, with the in-process overrides on top.
[[nodiscard]] QVariantMap infoDictionary();
[[nodiscard]] QVariant objectForInfoDictionaryKey(const QString& key);
[[nodiscard]] QString bundleIdentifier();

// In-process overrides, for tests: an invalid QVariant hides the key.
void setInfoValue(const QString& key, const QVariant& value);
void resetInfoOverrides();

} // namespace NKBundleInfo
