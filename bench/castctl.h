#pragma once
// What castctl's commands share: output lines and the command line.

#include <QStringList>

#include <optional>

namespace castctl {

// One line of tab-separated fields on standard output; a field never holds a tab or a line break.
void out(const QStringList& fields);
// The reason on standard error; returns the exit status 1.
int fail(const QString& message);
int usage();
// Takes "NAME VALUE" out of the arguments.
std::optional<QString> takeOption(QStringList& arguments, const QString& name);
// Takes "--seconds N"; `fallback` when absent or not positive.
double takeSeconds(QStringList& arguments, double fallback);

int renderers(QStringList arguments);
int play(QStringList arguments);

} // namespace castctl
