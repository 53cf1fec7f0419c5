#pragma once
// The crash context of a capture test process: started once, into a report directory of
// its own, the first time a test asks for it. Main thread only.

#include <QByteArray>
#include <QString>

namespace capturetest {

// Starts the context (handlers and all) once, and waits for its background part; the
// report directory.
QString reportDirectory();
// The whole content of a file, empty when it does not exist.
QByteArray readAll(const QString& path);
// What the SDK log of the run says so far.
QByteArray sdkLog();
// Waits until every task queued on the logging and binary-images queues has run.
void drainQueues();

} // namespace capturetest
