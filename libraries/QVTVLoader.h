#pragma once
// Loads the live-TV sources from the product service once per process and adds one
// QVTVLibrary per source to the libraries registry, in the document's order. The
// application hands loadTVChannels to the registry as the hook that runs when the
// shared registry is made. A failed or malformed fetch adds nothing, and is not
// retried: live TV then has only the libraries that register by class.
//
// Threads: loadTVChannels may be called from any thread; the fetch is answered on
// the main thread, where the libraries are added (the registry's thread).

#include "libraries/QVTVLibrary.h"

#include <QUrl>

#include <atomic>
#include <memory>
#include <mutex>

class QVLibrariesRegistry;

class QVTVLoader : public std::enable_shared_from_this<QVTVLoader> {
public:
    // A loader of the document at `sourcesURL` (the product service's by default).
    explicit QVTVLoader(QUrl sourcesURL = defaultSourcesURL());

    // The one loader of the process.
    static const std::shared_ptr<QVTVLoader>& sharedLoader();
    // The product service's API base with "/tv/sources".
    [[nodiscard]] static QUrl defaultSourcesURL();

    // Starts the fetch the first time; later calls do nothing. The libraries go to
    // `registry` if it still exists when the answer comes. Makes "QVTVLibrary" a
    // known library class, so that a saved selection can name one.
    void loadTVChannels(QVLibrariesRegistry& registry);

    QList<std::shared_ptr<QVTVLibrary>> loadedLibraries() const;

private:
    void addSources(const QByteArray& body, const std::weak_ptr<QVLibrariesRegistry>& registry);

    const QUrl m_sourcesURL;
    std::atomic<bool> m_started{false};
    mutable std::mutex m_mutex;
    QList<std::shared_ptr<QVTVLibrary>> m_loadedLibraries; // guarded by m_mutex
};
