#pragma once
// Class operations over any library: the titles of library types and the library
// preferred as the default. Safe on any thread.

#include "libraries/QVLibraryProtocol.h"

#include <QList>

class QVLibrary {
public:
    // Values of libraryType(); their order is the order of preference for the default.
    enum Type : qint64 {
        TypeLocal = 1,
        TypeFileServers = 2,
        TypeMediaServers = 3,
        TypeLiveTV = 4,
        TypeTVShows = 5,
        TypeStreaming = 6,
        TypeWebsites = 7,
    };

    QVLibrary() = delete;

    // "My Mac", "File Servers", ... for 1 to 7; nothing for any other code.
    [[nodiscard]] static std::optional<QString> libraryTypeTitleWithType(qint64 type);
    // The first library of type 1, else of type 2, and so on to 7; else null.
    [[nodiscard]] static QVLibraryPtr defaultLibraryWithLibraries(const QList<QVLibraryPtr>& libraries);
};
