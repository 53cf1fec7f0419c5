#pragma once
// Where the SQLite wrapper's log lines go: the "quenvo.sqdb" logging category.
// Thread-safe.

#include <QLoggingCategory>
#include <QString>

Q_DECLARE_LOGGING_CATEGORY(lcSqdb)

namespace sqdb {

// One warning line (errors, busy retries, misuse that the wrapper refuses).
void logLine(const QString& line);

// One trace line, printed only while a connection traces its execution.
void traceLine(const QString& line);

// A programming error of the caller: logged as critical; the call is then refused.
void assertionFailure(const QString& text);

// Ends the process with `text`: the opt-in behaviour of a connection that crashes on errors.
[[noreturn]] void crash(const QString& text);

} // namespace sqdb
