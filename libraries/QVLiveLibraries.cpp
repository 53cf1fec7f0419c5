/*
 * Gives the registry a creation hook that starts the live-TV channel load, and one factory per
 * library class, each making a new instance per call. The hook receives the registry as its
 * argument and need not look up the shared one.
 */
#include "libraries/QVLiveLibraries.h"

#include "libraries/QVTVLoader.h"
#include "libraries/QVTwitchLibrary.h"
#include "libraries/QVUKTVLibrary.h"

namespace QVLiveLibraries {

void setLoaderHook(QVLibrariesRegistry::Services& services) {
    services.didCreate = [](QVLibrariesRegistry& registry) { QVTVLoader::sharedLoader()->loadTVChannels(registry); };
}

void registerLibraryClasses() {
    QVLibrariesRegistry::registerLibraryClassShared(QString::fromLatin1(QVTwitchLibrary::ClassName),
                                                    [] { return std::make_shared<QVTwitchLibrary>(); });
    QVLibrariesRegistry::registerLibraryClassShared(QString::fromLatin1(QVUKTVLibrary::ClassName),
                                                    [] { return std::make_shared<QVUKTVLibrary>(); });
}

} // namespace QVLiveLibraries
