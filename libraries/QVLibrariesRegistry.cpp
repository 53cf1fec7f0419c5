/*
 * Keeps the open libraries and the current selection in step with media servers that come and go,
 * and with a record in the user defaults. create() runs start(), which takes in devices;
 * didFindDevice() asks for a files source, whose completion adds a QVFilesLibrary through
 * addLibrary(). reopenLibrariesWaiting() compares the saved record with the list and may retry,
 * since a server's library can arrive after launch. The selection is set in openedLibrary(), which
 * also saves it. The lists belong to each registry object; the shared services and known class
 * names are process-wide, behind one mutex.
 */
#include "libraries/QVLibrariesRegistry.h"

#include "libraries/QVFilesLibrary.h"
#include "libraries/QVLibrary.h"
#include "libraries/QVPlainFilesParser.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/UserDefaults.h"

#include <mutex>

using namespace Qt::StringLiterals;

namespace {

std::mutex& sharedMutex() {
    static std::mutex mutex;
    return mutex;
}

QVLibrariesRegistry::Services& sharedServices() {
    static QVLibrariesRegistry::Services services;
    return services;
}

// Starts with QVFilesLibrary because didFindDevice() makes those libraries without going through
// registerLibraryClass().
QSet<QString>& knownClasses() {
    static QSet<QString> classes{u"QVFilesLibrary"_s};
    return classes;
}

} // namespace

std::shared_ptr<QVLibrariesRegistry> QVLibrariesRegistry::sharedRegistry() {
    static std::shared_ptr<QVLibrariesRegistry> registry;
    static std::once_flag once;
    std::call_once(once, [] {
        Services services;
        {
            // Copied under the lock and used after its release: the mutex is not recursive, and a
            // didCreate hook that registers a class takes it again in addKnownLibraryClass().
            std::lock_guard lock(sharedMutex());
            services = sharedServices();
        }
        registry = create(services);
        // The hook must use the registry it is handed; calling sharedRegistry() from inside it
        // would wait on the once flag that is still being run.
        if (services.didCreate)
            services.didCreate(*registry);
    });
    return registry;
}

void QVLibrariesRegistry::setSharedServices(Services services) {
    std::lock_guard lock(sharedMutex());
    sharedServices() = std::move(services);
}

void QVLibrariesRegistry::registerLibraryClassShared(const QString& className, LibraryFactory factory) {
    sharedRegistry()->registerLibraryClass(className, factory);
}

bool QVLibrariesRegistry::isKnownLibraryClass(const QString& className) {
    std::lock_guard lock(sharedMutex());
    return knownClasses().contains(className);
}

void QVLibrariesRegistry::addKnownLibraryClass(const QString& className) {
    std::lock_guard lock(sharedMutex());
    knownClasses().insert(className);
}

std::shared_ptr<QVLibrariesRegistry> QVLibrariesRegistry::create(Services services) {
    // The shared pointer must exist before start(), which hands out weak_from_this(); that is why
    // the constructor does not start the registry itself.
    std::shared_ptr<QVLibrariesRegistry> registry(new QVLibrariesRegistry(std::move(services)));
    registry->start();
    return registry;
}

QVLibrariesRegistry::QVLibrariesRegistry(Services services) : m_services(std::move(services)) {}

QVLibrariesRegistry::~QVLibrariesRegistry() {
    // Goes by the bare pointer, since weak_from_this() has already expired during destruction.
    if (m_services.upnp)
        m_services.upnp->removeObserver(this);
}

void QVLibrariesRegistry::start() {
    const auto& upnp = m_services.upnp;
    if (!upnp)
        return;
    upnp->setLogLevel(qEnvironmentVariableIsEmpty("QV_UPNP_DEBUG") ? 40 : 10);
    // Devices found earlier are taken in by hand; if the control point reports one again later,
    // m_knownDevices stops the duplicate.
    for (const auto& device : upnp->devices())
        didFindDevice(device);
    upnp->addObserver(weak_from_this());
    upnp->startDiscoveringDevices();
}

void QVLibrariesRegistry::registerLibraryClass(const QString& className, const LibraryFactory& factory) {
    if (m_registeredClasses.contains(className))
        return;
    // Recorded before the factory runs, so a second registration is ignored even if the first gave
    // no library.
    m_registeredClasses.append(className);
    addKnownLibraryClass(className);
    if (factory)
        addLibrary(factory());
}

void QVLibrariesRegistry::addLibrary(const QVLibraryPtr& library) {
    if (!library || m_libraries.contains(library))
        return;
    m_libraries.append(library);
    if (auto delegate = m_delegate.lock()) {
        delegate->librariesRegistryDidAddLibrary(*this, library);
        delegate->librariesRegistryDidUpdateLibraries(*this, m_libraries);
    }
    if (m_librariesChanged)
        m_librariesChanged();
}

void QVLibrariesRegistry::removeLibrary(const QVLibraryPtr& library) {
    if (!library || !m_libraries.removeOne(library))
        return;
    if (auto delegate = m_delegate.lock()) {
        delegate->librariesRegistryDidRemoveLibrary(*this, library);
        delegate->librariesRegistryDidUpdateLibraries(*this, m_libraries);
    }
    if (library == m_selectedLibrary)
        updateSelectedLibrary(QVLibrary::defaultLibraryWithLibraries(m_libraries));
    if (m_librariesChanged)
        m_librariesChanged();
}

void QVLibrariesRegistry::openedLibrary(const QVLibraryPtr& library) {
    m_selectedLibrary = library;
    saveSelectedLibrary();
}

void QVLibrariesRegistry::updateSelectedLibrary(const QVLibraryPtr& library) {
    openedLibrary(library);
    if (auto delegate = m_delegate.lock())
        delegate->librariesRegistryDidSelectLibrary(*this, library);
}

void QVLibrariesRegistry::saveSelectedLibrary() {
    platform::UserDefaults& defaults = platform::UserDefaults::standard();
    const QString key = QString::fromLatin1(SelectedLibraryKey);
    if (!m_selectedLibrary) {
        defaults.removeObject(key);
    } else {
        // A library without an ID is saved with an empty one, which reopenLibrariesWaiting() does
        // not try to match.
        defaults.setObject(key, QVariantMap{{u"class"_s, m_selectedLibrary->className()},
                                            {u"title"_s, m_selectedLibrary->libraryTitle()},
                                            {u"id"_s, m_selectedLibrary->libraryID().value_or(QString())},
                                            {u"remote"_s, m_selectedLibrary->isRemote().value_or(false)}});
    }
    (void)defaults.synchronize();
}

// Tries weaker clues in turn: class with title, title alone, class alone. For a saved
// QVFilesLibrary titled "Films", a library of another class titled "Films" wins over a
// QVFilesLibrary titled "Music". An unknown class name counts as empty and leaves only the title.
QVLibraryPtr QVLibrariesRegistry::matchSavedSelection(const QVariantMap& record, double wait) const {
    const QString className = record.value(u"class"_s).toString();
    const QString knownClass = isKnownLibraryClass(className) ? className : QString();
    const QString title = record.value(u"title"_s).toString();
    if (!title.isEmpty()) {
        for (const auto& library : m_libraries) {
            if (!knownClass.isEmpty() && library->className() == knownClass && library->libraryTitle() == title)
                return library;
        }
        for (const auto& library : m_libraries) {
            if (library->libraryTitle() == title)
                return library;
        }
    }
    // The class alone is a weak clue, so it counts only when the waiting time is used up; earlier
    // it could pick another server's library while the right one is still being found.
    if (wait <= 0 && !knownClass.isEmpty()) {
        for (const auto& library : m_libraries) {
            if (library->className() == knownClass)
                return library;
        }
    }
    return nullptr;
}

void QVLibrariesRegistry::reopenLibrariesWaiting(double wait) {
    const QVariant saved = platform::UserDefaults::standard().objectForKey(QString::fromLatin1(SelectedLibraryKey));
    if (saved.typeId() == QMetaType::QVariantMap) {
        const QVariantMap record = saved.toMap();
        const QString id = record.value(u"id"_s).toString();
        if (!id.isEmpty()) {
            for (const auto& library : m_libraries) {
                if (library->libraryID() == id) {
                    updateSelectedLibrary(library);
                    return;
                }
            }
        }
        if (QVLibraryPtr match = matchSavedSelection(record, wait)) {
            updateSelectedLibrary(match);
            return;
        }
        // Only a library saved as remote is waited for. This path selects and saves nothing, so
        // the record is still there for the next try.
        if (wait > 0 && record.value(u"remote"_s).toBool()) {
            std::weak_ptr<QVLibrariesRegistry> weak = weak_from_this();
            platform::DispatchQueue::main()->after(m_retryInterval, [weak, wait] {
                // Each retry takes 0.2 off the budget whatever m_retryInterval is: from 3.0 that
                // gives about 15 retries, lasting about 3 seconds at 200 ms but 1.5 seconds at 100
                // ms.
                if (auto self = weak.lock())
                    self->reopenLibrariesWaiting(wait - 0.2);
            });
            return;
        }
    }
    // This saves as well: the default library replaces the old record, or the key is removed if
    // there is no library to choose.
    updateSelectedLibrary(QVLibrary::defaultLibraryWithLibraries(m_libraries));
}

void QVLibrariesRegistry::didFindDevice(const QVLibrariesUPnP::Device& device) {
    const auto& upnp = m_services.upnp;
    if (!upnp || !device || !upnp->isMediaServer(device) || m_knownDevices.contains(device))
        return;
    // Entered before the source is requested, so that a repeated report is ignored and the
    // completion can tell whether the server has left.
    m_knownDevices.append(device);
    std::weak_ptr<QVLibrariesRegistry> weak = weak_from_this();
    upnp->filesSourceWithDevice(device, [weak, device](std::shared_ptr<QVFilesSourceProtocol> source) {
        auto self = weak.lock();
        // A server that left while its source was being built gets no library.
        if (!self || !source || !self->m_knownDevices.contains(device))
            return;
        self->addLibrary(QVFilesLibrary::create(std::move(source), self->newFilesParser()));
    });
}

std::shared_ptr<QVImdbParserProtocol> QVLibrariesRegistry::newFilesParser() const {
    return m_services.parserFactory ? m_services.parserFactory() : std::make_shared<QVPlainFilesParser>();
}

void QVLibrariesRegistry::didRemoveDevice(const QVLibrariesUPnP::Device& device) {
    const auto& upnp = m_services.upnp;
    if (!upnp || !device || !upnp->isMediaServer(device))
        return;
    // Done before the search for a library, so that a source still being built is dropped when it
    // completes.
    m_knownDevices.removeOne(device);
    for (const auto& library : m_libraries) {
        auto files = std::dynamic_pointer_cast<QVFilesLibrary>(library);
        // A source that came from no device gives null here, and device is not null, so files
        // libraries of other origins do not match.
        if (files && upnp->deviceOfSource(*files->source()) == device) {
            removeLibrary(library);
            return;
        }
    }
}
