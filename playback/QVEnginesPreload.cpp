/*
 * Chains a main queue turn, the wait for the first playback and a fixed delay before libvlc's load
 * runs on a global queue.
 */
#include "playback/QVEnginesPreload.h"

#include "core/QVLog.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/gst/GstDiscovererProbe.h"
#include "platform/vlc/VLCInstance.h"

using namespace Qt::StringLiterals;

void preloadLibVLCInBackground(const QStringList& parameters) {
    // Each closure holds its own copy of the parameters, since the caller's reference may be gone
    // when it runs.
    platform::DispatchQueue::main()->async([parameters] {
        platform::gst::afterFirstPlaybackStart([parameters] {
            platform::DispatchQueue::global(platform::DispatchPriority::High)->after(LibVLCPreloadDelay, [parameters] {
                QVDebugLog(u"startup"_s, u"libvlc's preload begins"_s);
                platform::vlc::Instance::preload(parameters);
                QVDebugLog(u"startup"_s, u"libvlc's preload ended"_s);
            });
        });
    });
}
