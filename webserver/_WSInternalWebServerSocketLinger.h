#pragma once
// The orderly end of a served socket. Closing a TCP socket that still has unread input makes
// the kernel answer with a reset, which throws away the unsent tail of the answer and the
// peer's unread copy of it. So the write side is shut down after the last byte (the peer
// reads to the end and sees it close), and whatever the peer still sends (a pipelined second
// request, stray bytes) is read and dropped until the peer closes its side, within limits.
//
// Most peers have taken the whole answer and sent nothing more by the time it is written: such
// a socket is closed at once, as no reset can follow. Only a socket with bytes still unread
// (or unsent) lingers in the background, and nothing waits for it.
//
// Threads: start() on any thread; the drain and the ticks run on the global queue of default
// priority; `done` runs once, at once on the caller's thread when the socket needs no linger,
// else there, after the descriptor's read source is gone; the caller closes the descriptor then.

#include <chrono>
#include <functional>

namespace _WSInternalWebServerSocketLinger {

struct Limits {
    long long maximumDrainedBytes = 1024 * 1024; // more than this from the peer: stop waiting
    // Unsent bytes that the peer does not take for this long: stop waiting.
    std::chrono::milliseconds writeIdle{300000};
    // How often the unsent bytes are looked at; once they are all taken, the peer gets one
    // more such period to close its side.
    std::chrono::milliseconds checkInterval{30000};
};

// Half-closes `socket` and drains it; `done` follows when the peer closed, failed, sent too
// much, or took too long. The socket stays open for the caller to close in `done`.
void start(int socket, const Limits& limits, std::function<void()> done);

} // namespace _WSInternalWebServerSocketLinger
