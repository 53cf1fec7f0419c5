#include "platform/gst/GstAudioOutputs.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace platform::gst {
namespace {

bool exists(const QString& folder, const QString& name) {
    return !folder.isEmpty() && QFileInfo::exists(QDir(folder).filePath(name));
}

bool isSocket(const QString& path) {
    struct stat status{};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISSOCK(status.st_mode);
}

// A running JACK server's socket: JACK 2 puts it in the shared memory folder, JACK 1 in a
// folder there. (Other files of JACK's stay there after any client has tried it.)
bool holdsJackSocket(const QString& sharedMemory) {
    if (sharedMemory.isEmpty())
        return false;
    const QDir folder(sharedMemory);
    for (const QString& name : folder.entryList({u"jack*"_s}, QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        const QString path = folder.filePath(name);
        if (isSocket(path))
            return true;
        for (QDirIterator inside(path, QDir::Files | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
             inside.hasNext();)
            if (isSocket(inside.next()))
                return true;
    }
    return false;
}

bool holdsAnyNamed(const QString& folder, const QString& pattern) {
    return !folder.isEmpty() &&
           !QDir(folder).entryList({pattern}, QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).isEmpty();
}

} // namespace

AudioOutputPlaces AudioOutputPlaces::ofThisProcess() {
    AudioOutputPlaces places;
    places.devices = u"/dev"_s;
    places.sessionRuntime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (places.sessionRuntime.isEmpty())
        places.sessionRuntime = u"/run/user/%1"_s.arg(::getuid());
    places.systemRuntime = u"/run"_s;
    places.home = QDir::homePath();
    places.systemSettings = u"/etc"_s;
    places.pulseServer = qEnvironmentVariable("PULSE_SERVER");
    places.jackServer = qEnvironmentVariable("JACK_DEFAULT_SERVER");
    return places;
}

bool audioOutputMayExist(const AudioOutputPlaces& places) {
    if (!places.pulseServer.isEmpty() || !places.jackServer.isEmpty())
        return true;
    // Sound cards (ALSA, and OSS or its emulation), and a running JACK server.
    if (holdsAnyNamed(QDir(places.devices).filePath(u"snd"_s), u"*"_s) || exists(places.devices, u"dsp"_s) ||
        holdsJackSocket(QDir(places.devices).filePath(u"shm"_s)))
        return true;
    // PulseAudio, or PipeWire in its place, for the session or for the whole system.
    if (exists(places.sessionRuntime, u"pulse/native"_s) || holdsAnyNamed(places.sessionRuntime, u"pipewire-*"_s) ||
        exists(places.systemRuntime, u"pulse/native"_s))
        return true;
    // A person's own ALSA settings, which may send its sound somewhere without a card.
    // (OpenAL's settings file is installed with it, and sends sound only to the outputs
    // above.)
    return exists(places.home, u".asoundrc"_s) || exists(places.systemSettings, u"asound.conf"_s);
}

} // namespace platform::gst
