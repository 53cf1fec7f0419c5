#pragma once
// Start-up of process-wide library state, called first thing in main().
//
// Libraries that register exit handlers on first use (OpenSSL) must be started
// before the dispatch pool exists: exit handlers run in reverse order, so theirs
// then runs after the pool has joined its threads, and per-thread state that pool
// threads created is released with those threads instead of being left behind.

namespace platform {

void prepareProcess();

} // namespace platform
