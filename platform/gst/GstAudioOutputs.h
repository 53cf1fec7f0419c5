#pragma once
// Whether this computer can have a sound output at all. GStreamer's automatic audio sink
// finds out by opening each kind of output in turn (PulseAudio, ALSA, JACK, OSS 4,
// OpenAL, OSS) before a pipeline may pause, which costs the first picture of every film
// tens of milliseconds, more while other libraries load, on a computer that has none
// (a container, a virtual machine without a sound card, a session without a sound
// server). Where none of them can be there, playback goes straight to a silent sink
// that keeps time, which is where the automatic sink would end up.

#include <QString>

namespace platform::gst {

// Where the outputs would show. Every field may be empty (nothing there).
struct AudioOutputPlaces {
    QString devices;           // "/dev": ALSA's "snd", OSS's "dsp", JACK's a JACK server's socket in "shm"
    QString sessionRuntime;    // $XDG_RUNTIME_DIR (or /run/user/UID): PulseAudio's and PipeWire's sockets
    QString systemRuntime;     // "/run": a system-wide PulseAudio's socket
    QString home;              // ALSA's "~/.asoundrc"
    QString systemSettings;    // "/etc": ALSA's "asound.conf"
    QString pulseServer;       // $PULSE_SERVER
    QString jackServer;        // $JACK_DEFAULT_SERVER

    // This process's: its environment and the real folders.
    static AudioOutputPlaces ofThisProcess();
};

// False only when no output of any kind the automatic sink tries can be there: no
// sound device, no sound server's socket or address, and no sound settings that could
// send sound elsewhere.
[[nodiscard]] bool audioOutputMayExist(const AudioOutputPlaces& places);

} // namespace platform::gst
