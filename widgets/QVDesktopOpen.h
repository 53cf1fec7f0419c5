#pragma once
// Opens a file, folder or address with the desktop's own handler (xdg-open) and says
// whether it did. QDesktopServices::openUrl answers true as soon as xdg-open starts,
// whatever xdg-open then reports (no browser, no handler for the type): a caller that
// must say so to the user reads the exit status here instead. Nothing waits. Main thread.

#include <QString>

#include <functional>

namespace QVDesktopOpen {

// Runs xdg-open on `target`; `done` is told on the main thread, once, whether it opened
// `target` (started and exited with status 0).
void openWithDesktop(const QString& target, std::function<void(bool opened)> done);

} // namespace QVDesktopOpen
