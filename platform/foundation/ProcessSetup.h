#pragma once
// Start-up of process-wide library state, called first thing in main().
//
// Libraries that register exit handlers on first use (OpenSSL) must be started
// before the dispatch pool exists: exit handlers run in reverse order, so theirs
// then runs after the pool has joined its threads, and per-thread state that pool
// threads created is released with those threads instead of being left behind.

namespace platform {

void prepareProcess();

// Under a limit on the process's address space (ulimit -v), glibc's malloc gives each
// thread an arena of its own, each reserving 64 MiB of address space: with a dozen
// threads those reservations alone took a 1 GiB limit, and thread starts and library
// allocations failed in a program that used far less. Such a process keeps to two
// arenas (unless MALLOC_ARENA_MAX says otherwise). Called before any thread starts.
void fitAddressSpaceLimit();

// Bounds Qt's shared thread pool to half the cores (two at least), once the application
// object exists. Qt splits large fills, blends and image scaling over that pool, a
// thread per core by default, and those threads stay for half a minute after: beside
// the program's own queues and media threads they outnumbered the work they did.
void limitQtThreadPool();

// Makes the calling thread's animation timer, which Qt makes on the first animation a
// thread runs, now, once the application object exists and before any worker loads a
// library. Making it registers a per-thread destructor, which takes the dynamic
// loader's lock; a worker loading the media decoders holds that lock for a tenth of a
// second, and the first player window's spinner then stopped the main thread that long.
void makeAnimationTimerNow();

// Gives the pages of memory freed by now back to the system. glibc's allocator keeps what
// a thread freed in that thread's arena, page by page, until it is asked: a burst of work
// on many threads (the frame grabs of a first start: their decoders' frames and tables)
// then stays in the process's resident size for the rest of its life. Takes every arena's
// lock in turn, and tens of milliseconds when tens of MiB go back: for the end of such a
// burst, off the main thread, not for a loop.
void returnFreedMemory();

} // namespace platform
