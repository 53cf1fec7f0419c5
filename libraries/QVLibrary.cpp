/*
 * Turns library type codes into translated titles, and walks the same codes to choose a default
 * library.
 */
#include "libraries/QVLibrary.h"

#include <QCoreApplication>

std::optional<QString> QVLibrary::libraryTypeTitleWithType(qint64 type) {
    static const char* const titles[] = {"My Mac",   "File Servers", "Media Servers", "Live TV",
                                         "TV Shows", "Streaming",    "Websites"};
    if (type < TypeLocal || type > TypeWebsites)
        return std::nullopt;
    // Codes start at 1 and the table at 0, so type 4 reads titles[3], "Live TV".
    return QCoreApplication::translate("QVLibrary", titles[type - 1]);
}

QVLibraryPtr QVLibrary::defaultLibraryWithLibraries(const QList<QVLibraryPtr>& libraries) {
    // The loop has no bound of its own: it ends at 8, the first code without a title.
    for (qint64 type = TypeLocal;; ++type) {
        const std::optional<QString> title = libraryTypeTitleWithType(type);
        if (!title || title->isEmpty())
            return nullptr;
        for (const QVLibraryPtr& library : libraries) {
            if (library && library->libraryType() == type)
                return library;
        }
    }
}
