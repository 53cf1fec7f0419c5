#pragma once
// The libvlc work in flight on the program's threads: parses, frame grabs, players and
// instances being made. Under each, libvlc runs threads of its own (inputs with their
// demuxers and meta readers) and loads modules as it needs them; a process that ends
// while they work runs the libraries' exit destructors (taglib's, libgomp's) under them
// and ends on a signal. So the process's end stops that work and waits for it
// (endAllWork()), and no new work starts afterwards.
//
// Thread-safe.

#include <chrono>
#include <functional>
#include <memory>

namespace platform::vlc {

// Held for as long as one piece of work calls into libvlc or has libvlc working for it.
class WorkScope {
public:
    // `stop` asks the work to end soon. It runs on the thread that ends the process, never
    // after the scope has gone; the work's thread must not hold what `stop` takes while it
    // lets the scope go. Empty: the work ends on its own soon enough and is only waited for.
    explicit WorkScope(std::function<void()> stop = {});
    ~WorkScope();
    WorkScope(const WorkScope&) = delete;
    WorkScope& operator=(const WorkScope&) = delete;

    // False once the process's end has begun: the work must not start.
    [[nodiscard]] bool admitted() const { return m_entry != nullptr; }

    struct Entry;

private:
    std::shared_ptr<Entry> m_entry;
};

// For the process's end, on its main thread: refuses new work, asks the work in flight to
// stop, and waits until it has ended or `limit` has passed. True when none is left.
[[nodiscard]] bool endAllWork(std::chrono::milliseconds limit);

// The work in flight now.
[[nodiscard]] int workInFlight();

// How long a parse stopped with libvlc_media_parse_stop() is given to tell its end (libvlc
// tells it for a stopped parse too): libvlc stops its input at once, but a demuxer busy
// probing takes a moment to notice, and until then the input still reads the media.
inline constexpr std::chrono::milliseconds StoppedParseEndWait{2000};

} // namespace platform::vlc
