#pragma once
// Application functions of the crash kit: whether it runs as an extension (never here:
// the bundle information has no "NSExtension" dictionary unless a test lays one), and
// process activities, which keep quitting from cutting report preparation short: each
// activity is counted, and quitting waits until none is left (5 s at most).
// Thread-safe.

#include <QString>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <optional>

[[nodiscard]] std::optional<QString> FLTApplicationExtensionPointIdentifier();
[[nodiscard]] bool FLTApplicationIsExtension();

constexpr quint64 FLTActivitySuddenTerminationDisabled = 0x4000;
constexpr quint64 FLTActivityAutomaticTerminationDisabled = 0x8000;

// The token: {"options": options, "reason": reason}.
[[nodiscard]] QVariantMap FLTApplicationBeginActivity(quint64 options, const QString& reason);
void FLTApplicationEndActivity(const QVariantMap& token);
void FLTApplicationActivity(quint64 options, const QString& reason, const std::function<void()>& block);
// Activities that keep the process from quitting now.
[[nodiscard]] int FLTApplicationActivityCount();
// Waits until no activity is left or `timeout` passes; true when none is left.
bool FLTApplicationWaitForActivities(std::chrono::milliseconds timeout);
