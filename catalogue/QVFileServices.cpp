/*
 * Keeps one process-wide set of replaceable functions behind a single mutex. Each public setter
 * and getter names its slot by a member pointer and passes through store() or load().
 */
#include "catalogue/QVFileServices.h"

#include <mutex>

namespace QVFileServices {
namespace {

std::mutex& servicesMutex() {
    // Created on first use, so the functions also work when called from another file's static
    // initialisers.
    static std::mutex mutex;
    return mutex;
}

struct Services {
    MovieHashFunction movieHash;
    ItemWithFileFunction itemWithFile;
    FileWithURLFunction fileWithFileURL;
    FileWithURLFunction fileWithRemoteURL;
};

Services& services() {
    static Services value;
    return value;
}

template <typename Function>
void store(Function Services::*member, Function function) {
    std::lock_guard lock(servicesMutex());
    services().*member = std::move(function);
}

// Returns a copy, so the caller runs the function outside the lock and a later store() does not
// affect it. A slot never filled gives an empty function, which must be tested before it is
// called.
template <typename Function>
Function load(Function Services::*member) {
    std::lock_guard lock(servicesMutex());
    return services().*member;
}

} // namespace

void setMovieHashFunction(MovieHashFunction function) { store(&Services::movieHash, std::move(function)); }
MovieHashFunction movieHashFunction() { return load(&Services::movieHash); }

void setItemWithFileFunction(ItemWithFileFunction function) { store(&Services::itemWithFile, std::move(function)); }
ItemWithFileFunction itemWithFileFunction() { return load(&Services::itemWithFile); }

void setFileWithFileURLFunction(FileWithURLFunction function) { store(&Services::fileWithFileURL, std::move(function)); }
FileWithURLFunction fileWithFileURLFunction() { return load(&Services::fileWithFileURL); }

void setFileWithRemoteURLFunction(FileWithURLFunction function) {
    store(&Services::fileWithRemoteURL, std::move(function));
}
FileWithURLFunction fileWithRemoteURLFunction() { return load(&Services::fileWithRemoteURL); }

} // namespace QVFileServices
