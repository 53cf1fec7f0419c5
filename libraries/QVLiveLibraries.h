#pragma once
// The start-up steps of the Twitch and live-TV libraries, shared by the application
// and the command-line tools so that both start them alike. Called on the main
// thread, at the top of start-up, never from a static initialiser.

#include "libraries/QVLibrariesRegistry.h"

namespace QVLiveLibraries {

// Makes the live-TV loader's loadTVChannels the hook that runs when the shared
// registry is made; call before QVLibrariesRegistry::setSharedServices.
void setLoaderHook(QVLibrariesRegistry::Services& services);

// Registers QVTwitchLibrary, then QVUKTVLibrary, with the shared registry (which
// makes the registry, and so starts the live-TV load).
void registerLibraryClasses();

} // namespace QVLiveLibraries
