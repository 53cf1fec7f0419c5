#pragma once
// Small helpers shared by the tests. Used from the main thread only.

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

namespace qvtest {

// Runs the main thread's event loop until `condition` holds or `timeout` passes.
// Returns whether the condition held. Use it in place of sleeping: work posted
// to the main queue runs while it waits.
[[nodiscard]] bool waitUntil(const std::function<bool()>& condition,
                             std::chrono::milliseconds timeout = std::chrono::seconds(5));

// Runs the event loop for `duration`, for tests that check that something does *not* happen.
void spinEventLoop(std::chrono::milliseconds duration);

// The private temporary root of this test process (the parent of HOME and the XDG folders).
QString testRoot();

// Empties HOME and the XDG configuration, data, cache and state folders of this test
// process, so that a program a test starts meets them as a new user's, whatever an earlier
// test of the same process left there. False, with nothing removed, unless every one of them
// lies within testRoot(); false too when one could not be emptied.
bool emptyUserFolders();

// The threads of this process now (the entries of /proc/self/task).
int processThreadCount();
// Their names, as the kernel has them, sorted.
QStringList processThreadNames();

// A size of /proc/self/status ("VmSize", "RssAnon", ...) in bytes; 0 when it cannot be read.
unsigned long long processStatusSize(const char* field);
// The address space this process maps now, in bytes (VmSize); 0 when it cannot be read.
inline unsigned long long addressSpaceInUse() { return processStatusSize("VmSize"); }

} // namespace qvtest
