/*
 * Writes messages to one Qt logging category, with a severity per function.
 */
#include "core/sqdb/SQLog.h"

#include <cstdlib>

Q_LOGGING_CATEGORY(lcSqdb, "quenvo.sqdb")

namespace sqdb {

void logLine(const QString& line) {
    qCWarning(lcSqdb).noquote() << line;
}

void traceLine(const QString& line) {
    qCDebug(lcSqdb).noquote() << line;
}

void assertionFailure(const QString& text) {
    qCCritical(lcSqdb).noquote() << text;
}

void crash(const QString& text) {
    // Passed through "%s" so that percent signs in the text are not read as format directives.
    qFatal("%s", qUtf8Printable(text));
    std::abort(); // not reached: qFatal ends the process
}

} // namespace sqdb
