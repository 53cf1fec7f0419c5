// vlcopen FILE: bare libvlc, the reference of bench/open-to-play. Prints "playing-ms M",
// the milliseconds from libvlc_new() to the player's Playing event, with dummy outputs.

#include <vlc/vlc.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

namespace {

// Guards both flags, which libvlc's thread writes and main() reads.
std::mutex mutex;
std::condition_variable changed;
bool playing = false;
bool failed = false;

// Attached to two event types, so whatever is not Playing is the playback error. A further event
// type attached to it would count as a failure.
void onEvent(const libvlc_event_t* event, void*) {
    std::lock_guard lock(mutex);
    if (event->type == libvlc_MediaPlayerPlaying)
        playing = true;
    else
        failed = true;
    changed.notify_all();
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: vlcopen FILE\n");
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    const char* options[] = {"--vout=dummy", "--aout=dummy", "--no-video-title-show", "--quiet"};
    libvlc_instance_t* vlc = libvlc_new(4, options);
    if (!vlc) {
        std::fprintf(stderr, "vlcopen: libvlc could not start\n");
        return 1;
    }
    libvlc_media_t* media = libvlc_media_new_path(vlc, argv[1]);
    libvlc_media_player_t* player = libvlc_media_player_new_from_media(media);
    libvlc_event_manager_t* events = libvlc_media_player_event_manager(player);
    // Both handlers are attached before play(), or a fast start could pass unnoticed and the wait
    // would run to its limit.
    libvlc_event_attach(events, libvlc_MediaPlayerPlaying, onEvent, nullptr);
    libvlc_event_attach(events, libvlc_MediaPlayerEncounteredError, onEvent, nullptr);
    libvlc_media_player_play(player);
    bool ok;
    {
        std::unique_lock lock(mutex);
        // The predicate is checked before sleeping and after each wake-up, so an early event is
        // not lost and a spurious wake-up does not end the wait. An error ends it before the 30
        // seconds are up.
        ok = changed.wait_for(lock, std::chrono::seconds(30), [] { return playing || failed; }) && playing;
    }
    // Read before printing and teardown, so neither adds to the figure.
    const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (ok)
        std::printf("playing-ms %.0f\n", ms);
    else
        std::fprintf(stderr, "vlcopen: %s: %s\n", argv[1], failed ? "libvlc could not play it" : "not playing after 30 s");
    libvlc_media_player_stop(player);
    libvlc_media_player_release(player);
    libvlc_media_release(media);
    libvlc_release(vlc);
    return ok ? 0 : 1;
}
