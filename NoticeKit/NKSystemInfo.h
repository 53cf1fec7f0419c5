#pragma once
// Facts of the running system that the "X-Notice" header reports. Any thread.

#include <QString>

#include <optional>

namespace NKSystemInfo {

// The VERSION_ID of an os-release file (such as "12"), or nothing when the file or the
// field is missing or empty.
[[nodiscard]] std::optional<QString>
osReleaseVersion(const QString& path = QStringLiteral("/etc/os-release"));

// The machine field of uname (such as "x86_64"), or nothing when uname fails.
[[nodiscard]] std::optional<QString> machine();

} // namespace NKSystemInfo
