#pragma once
// The process's list of open libraries: library classes registered at start-up, the
// libraries of volumes, live-TV libraries and one files library per UPnP media
// server. It remembers the library the user selected under "selected-library" in
// the user defaults and selects it again on the next launch, and reports every
// change to one delegate (held weakly).
//
// Threads: main thread only, including the UPnP callbacks and the retries of
// reopening; the list is not locked.

#include "libraries/QVImdbParserProtocol.h"
#include "libraries/QVLibrariesUPnP.h"
#include "libraries/QVLibraryProtocol.h"

#include <QHash>
#include <QList>
#include <QSet>

#include <chrono>
#include <functional>
#include <memory>

class QVLibrariesRegistry;

class QVLibrariesRegistryDelegate {
public:
    virtual ~QVLibrariesRegistryDelegate() = default;
    virtual void librariesRegistryDidAddLibrary(QVLibrariesRegistry& registry, const QVLibraryPtr& library) = 0;
    virtual void librariesRegistryDidRemoveLibrary(QVLibrariesRegistry& registry, const QVLibraryPtr& library) = 0;
    virtual void librariesRegistryDidSelectLibrary(QVLibrariesRegistry& registry, const QVLibraryPtr& library) = 0;
    virtual void librariesRegistryDidUpdateLibraries(QVLibrariesRegistry& registry,
                                                     const QList<QVLibraryPtr>& libraries) = 0;
};

class QVLibrariesRegistry : public QVLibrariesUPnP::Observer, public std::enable_shared_from_this<QVLibrariesRegistry> {
public:
    // Makes one library of a registered class.
    using LibraryFactory = std::function<QVLibraryPtr()>;
    // What the shared registry is made with (set before its first use).
    struct Services {
        std::shared_ptr<QVLibrariesUPnP> upnp;                 // none: no media servers
        QVImdbParserFactory parserFactory;                     // none: plain videos only
        std::function<void(QVLibrariesRegistry&)> didCreate;  // the live-TV loader's hook
    };

    static constexpr auto SelectedLibraryKey = "selected-library";

    // The one registry, made on first use with the services set by then.
    static std::shared_ptr<QVLibrariesRegistry> sharedRegistry();
    static void setSharedServices(Services services);
    // Forwards to the shared registry.
    static void registerLibraryClassShared(const QString& className, LibraryFactory factory);

    // Makes a registry and starts it (reads QV_UPNP_DEBUG, takes the devices already
    // found, observes the control point and starts discovery).
    [[nodiscard]] static std::shared_ptr<QVLibrariesRegistry> create(Services services);
    ~QVLibrariesRegistry() override;

    // Names of the program's library classes, for matching a saved selection.
    [[nodiscard]] static bool isKnownLibraryClass(const QString& className);
    static void addKnownLibraryClass(const QString& className);

    // The parser a files library of this registry identifies its videos with.
    [[nodiscard]] std::shared_ptr<QVImdbParserProtocol> newFilesParser() const;

    void setDelegate(std::weak_ptr<QVLibrariesRegistryDelegate> delegate) { m_delegate = std::move(delegate); }
    void setLibrariesChangedHandler(std::function<void()> handler) { m_librariesChanged = std::move(handler); }
    // The time between retries of reopenLibraries (0.2 s).
    void setRetryInterval(std::chrono::milliseconds interval) { m_retryInterval = interval; }

    QList<QVLibraryPtr> libraries() const { return m_libraries; }
    QVLibraryPtr selectedLibrary() const { return m_selectedLibrary; }

    // A class registered again is ignored; a new one gives one library, added.
    void registerLibraryClass(const QString& className, const LibraryFactory& factory);
    void addLibrary(const QVLibraryPtr& library);
    void removeLibrary(const QVLibraryPtr& library);
    void openedLibrary(const QVLibraryPtr& library);
    void closedLibrary(const QVLibraryPtr& library) { (void)library; }
    void updateSelectedLibrary(const QVLibraryPtr& library);
    void saveSelectedLibrary();
    void reopenLibraries() { reopenLibrariesWaiting(3.0); }
    void reopenLibrariesWaiting(double wait);

    void didFindDevice(const QVLibrariesUPnP::Device& device) override;
    void didRemoveDevice(const QVLibrariesUPnP::Device& device) override;

private:
    explicit QVLibrariesRegistry(Services services);
    void start();
    QVLibraryPtr matchSavedSelection(const QVariantMap& record, double wait) const;

    const Services m_services;
    std::weak_ptr<QVLibrariesRegistryDelegate> m_delegate;
    std::function<void()> m_librariesChanged;
    std::chrono::milliseconds m_retryInterval{200};
    QVLibraryPtr m_selectedLibrary;
    QStringList m_registeredClasses;
    QList<QVLibraryPtr> m_libraries;
    QList<QVLibrariesUPnP::Device> m_knownDevices; // found and not removed since
};
