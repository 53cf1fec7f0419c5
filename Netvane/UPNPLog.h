#pragma once
// The UPnP kit's log: one process-wide level and four line kinds. A line is written to
// stderr as "UPNP [KIND]: message" when the level lets it through; a capture hook (for
// tests and the application's own log) receives every line that passes instead.
// Thread-safe: the level is an atomic word, the hook is guarded by a lock.

#include <QString>

#include <functional>

int UPNPLogLevel();
void UPNPSetLogLevel(int level);

void UPNPLogDebug(const QString& message);
void UPNPLogInfo(const QString& message);
void UPNPLogWarning(const QString& message);
void UPNPLogError(const QString& message);

// Receives the kind ("DEBUG", "INFO", "WARNING", "ERROR") and the message of each line
// that passes the level. An empty function restores writing to stderr.
using UPNPLogSink = std::function<void(const QString& kind, const QString& message)>;
void UPNPSetLogSink(UPNPLogSink sink);
