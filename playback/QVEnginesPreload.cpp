#include "playback/QVEnginesPreload.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/gst/GstDiscovererProbe.h"
#include "platform/vlc/VLCInstance.h"

void preloadLibVLCInBackground(const QStringList& parameters) {
    platform::DispatchQueue::main()->async([parameters] {
        platform::gst::afterFirstPlaybackStart([parameters] { platform::vlc::Instance::preload(parameters); });
    });
}
