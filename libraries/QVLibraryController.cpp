/*
 * Turns what the user does in a library window into pages, players and error messages. Selecting a
 * library resets m_controllers to one root group controller; selections reported by group and item
 * controllers meet in openItem(), which starts a player or pushes a further page. The list keeps
 * the pages' controllers alive until the viewer reports their page popped or another library is
 * selected. The pages report back through weak pointers to this object, so it must be owned by a
 * shared pointer, as create() arranges.
 */
#include "libraries/QVLibraryController.h"

#include "catalogue/QVIMDBItemProtocol.h"
#include "catalogue/QVTabularItem.h"
#include "core/QVLog.h"
#include "libraries/QVGroupItem.h"
#include "libraries/QVLibrariesRegistry.h"

#include <QCoreApplication>

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <typeinfo>

namespace {

// Empty until the application sets it; pushItem() then only logs the item and shows no page.
QVItemControllerFactory& itemControllerFactory() {
    static QVItemControllerFactory factory;
    return factory;
}

// The reference is to a polymorphic type, so typeid gives the object's real class. The demangled
// text is allocated with malloc and must be freed here; if demangling fails, the mangled name is
// used.
QString className(const QVItem& item) {
    const char* mangled = typeid(item).name();
    int status = 0;
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    const QString name = QString::fromLatin1(status == 0 && demangled ? demangled : mangled);
    std::free(demangled);
    return name;
}

} // namespace

void ensureItemConformsToProtocol(const QVItem& item, bool conforms, const QString& name, const QString& protocol) {
    if (conforms)
        return;
    const QString reason = QStringLiteral("Item of class %1 identifiers itself as %2 but doesn't conform to %3")
                               .arg(className(item), name, protocol);
    throw QVInvalidItemException(reason.toStdString());
}

void QVLibraryController::setItemControllerFactory(QVItemControllerFactory factory) {
    itemControllerFactory() = std::move(factory);
}

std::shared_ptr<QVLibraryController> QVLibraryController::create(const QVLibraryPtr& library,
                                                                 QVLibraryViewer* viewer, Players players,
                                                                 std::weak_ptr<QVLibrariesRegistry> registry) {
    // Decided once, at creation: an empty or already expired pointer means the shared registry. If
    // a registry given here dies later, lock() gives null and the calls are skipped, without a
    // switch to the shared one.
    const bool shared = registry.expired();
    auto find = [registry, shared]() -> std::shared_ptr<QVLibrariesRegistry> {
        return shared ? QVLibrariesRegistry::sharedRegistry() : registry.lock();
    };
    return create(library, viewer, std::move(players),
                  Registry{[find](const QVLibraryPtr& opened) {
                               if (auto found = find())
                                   found->openedLibrary(opened);
                           },
                           [find](const QVLibraryPtr& closed) {
                               if (auto found = find())
                                   found->closedLibrary(closed);
                           }});
}

std::shared_ptr<QVLibraryController> QVLibraryController::create(const QVLibraryPtr& library,
                                                                 QVLibraryViewer* viewer, Players players,
                                                                 Registry registry) {
    // Owned by a shared pointer before the viewer gets it as delegate. No root page is made here;
    // that happens when a library is selected.
    std::shared_ptr<QVLibraryController> controller(
        new QVLibraryController(library, viewer, std::move(players), std::move(registry)));
    viewer->setLibraryViewerDelegate(controller);
    viewer->setLibrary(library);
    return controller;
}

QVLibraryController::QVLibraryController(QVLibraryPtr library, QVLibraryViewer* viewer, Players players,
                                         Registry registry)
    : m_library(std::move(library)), m_viewer(viewer), m_players(std::move(players)),
      m_registry(std::move(registry)) {}

void QVLibraryController::selectLibrary(const QVLibraryPtr& library) {
    libraryViewerDidSelectLibrary(*m_viewer, library);
}

void QVLibraryController::libraryViewerDidSelectLibrary(QVLibraryViewer&, const QVLibraryPtr& library) {
    // The old library is reported closed before the new one is reported opened, even when both are
    // the same object. Either handler may be empty.
    if (m_library && m_registry.closedLibrary)
        m_registry.closedLibrary(m_library);
    m_library = library;
    if (m_library && m_registry.openedLibrary)
        m_registry.openedLibrary(m_library);
    m_viewer->setLibrary(m_library);
    m_controllers.clear();
    auto root = groupControllerWithLibrary(m_library, nullptr);
    m_controllers << root;
    m_viewer->setRootGroupController(root);
}

std::shared_ptr<QVGroupController> QVLibraryController::groupControllerWithLibrary(
    const QVLibraryPtr& library, const std::shared_ptr<QVGroup>& group) {
    auto controller = QVGroupController::create(library, group, m_viewer->newGroupViewer());
    controller->setDelegate(weak_from_this());
    return controller;
}

// The new page belongs to the current m_library, whichever page the group was selected on.
void QVLibraryController::pushGroup(const std::shared_ptr<QVGroup>& group) {
    auto controller = groupControllerWithLibrary(m_library, group);
    m_controllers << controller;
    m_viewer->pushGroupController(controller);
}

void QVLibraryController::pushItem(const std::shared_ptr<QVItem>& item) {
    const QVItemControllerFactory& factory = itemControllerFactory();
    if (!factory) {
        QVInfoLog(u"library", QStringLiteral("no item pages: %1"), item->title());
        return;
    }
    QVItemViewer* page = m_viewer->newItemViewer();
    std::shared_ptr<QVItemController> controller = factory(item, page);
    if (!controller) {
        // The page has not been handed to the viewer for showing yet, so without a controller it
        // has to be deleted here or it would leak.
        delete page;
        return;
    }
    controller->setDelegate(weak_from_this());
    m_controllers << controller;
    m_viewer->pushItemController(controller);
}

// A null item is ignored, and so is an item of a type not listed below. A series or group item
// whose class lacks the matching interface makes this throw QVInvalidItemException before any page
// is made.
void QVLibraryController::openItem(const std::shared_ptr<QVItem>& item) {
    if (!item)
        return;
    switch (item->itemType()) {
    case 0:
        QVInfoLog(u"library", QStringLiteral("selected unactionable item %1"), item->title());
        break;
    case QVItem::TypePlayable:
        if (m_players.addPlayerWithItem)
            m_players.addPlayerWithItem(item);
        break;
    case QVItem::TypeSeries:
        ensureItemConformsToProtocol(*item, dynamic_cast<const QVTabularItem*>(item.get()) != nullptr,
                                     QStringLiteral("tabular"), QStringLiteral("QVTabularItem"));
        pushItem(item);
        break;
    case QVItem::TypeGroup: {
        const auto* groupItem = dynamic_cast<const QVGroupItem*>(item.get());
        ensureItemConformsToProtocol(*item, groupItem != nullptr, QStringLiteral("group"),
                                     QStringLiteral("QVGroupItem"));
        // groupItem cannot be null here, because the check above throws in that case.
        pushGroup(groupItem->itemGroup());
        break;
    }
    default:
        break;
    }
}

void QVLibraryController::libraryViewerDidPopGroupViewer(QVLibraryViewer&, QVGroupViewer* groupViewer) {
    // Entries are matched by the identity of their page, and item controllers are passed over.
    // Erasing the entry gives up this object's share in the controller.
    m_controllers.removeIf([&](const PageController& entry) {
        const auto* group = std::get_if<std::shared_ptr<QVGroupController>>(&entry);
        return group && (*group)->viewer() == groupViewer;
    });
}

void QVLibraryController::libraryViewerDidPopItemViewer(QVLibraryViewer&, QVItemViewer* itemViewer) {
    m_controllers.removeIf([&](const PageController& entry) {
        const auto* item = std::get_if<std::shared_ptr<QVItemController>>(&entry);
        return item && (*item)->viewer() == itemViewer;
    });
}

void QVLibraryController::groupControllerDidSelectItem(QVGroupController*, const std::shared_ptr<QVItem>& item) {
    openItem(item);
}

// Decides whether two objects stand for the same title, although the library may have made one of
// them anew. Class and item type must agree first.
bool isSameLibraryTitle(const QVItem& a, const QVItem& b) {
    if (typeid(a) != typeid(b) || a.itemType() != b.itemType())
        return false;
    const auto* identifiedA = dynamic_cast<const QVIMDBItemProtocol*>(&a);
    const auto* identifiedB = dynamic_cast<const QVIMDBItemProtocol*>(&b);
    const QString idA = identifiedA ? identifiedA->imdbID() : QString();
    const QString idB = identifiedB ? identifiedB->imdbID() : QString();
    // As soon as one side has an ID, the IDs decide: two items titled "Solaris", one with an ID
    // and one without, count as different. Titles are compared only when neither has one.
    if (!idA.isEmpty() || !idB.isEmpty())
        return idA == idB;
    return a.title() == b.title();
}

// Moves open item pages over to the library's new objects after a group delivers its items. A page
// whose title is not among them keeps the item it shows. followItem() must not push or pop pages,
// since m_controllers is being walked.
void QVLibraryController::groupControllerDidReceiveItems(QVGroupController*, const QVItem::ItemList& items) {
    for (const PageController& entry : m_controllers) {
        const auto* page = std::get_if<std::shared_ptr<QVItemController>>(&entry);
        if (!page)
            continue;
        const std::shared_ptr<QVItem> shown = (*page)->shownItem();
        if (!shown)
            continue;
        const auto listed = std::find_if(items.begin(), items.end(), [&](const std::shared_ptr<QVItem>& item) {
            return item && isSameLibraryTitle(*item, *shown);
        });
        // A page that already shows the listed object is left alone, so an unchanged list causes
        // no needless update.
        if (listed != items.end() && *listed != shown)
            (*page)->followItem(*listed);
    }
}

void QVLibraryController::itemControllerDidSelectItem(QVItemController*, const std::shared_ptr<QVItem>& item) {
    openItem(item);
}

void QVLibraryController::itemControllerDidSelectURL(QVItemController*, const QUrl& url) {
    // The URL goes straight to the player handler, without openItem(), as there is no item type to
    // decide by; with no handler set it is dropped.
    if (m_players.addPlayerWithURL)
        m_players.addPlayerWithURL(url);
}

void QVLibraryController::groupControllerDidReceiveError(QVGroupController*, const platform::Error& error) {
    showError(error);
}

void QVLibraryController::itemControllerDidReceiveError(QVItemController*, const platform::Error& error) {
    showError(error);
}

// An empty title is replaced by the translated word "Error"; the message is the error's own
// localized description.
void QVLibraryController::showError(const platform::Error& error, const QString& title) {
    showErrorMessageWithTitle(title.isEmpty() ? QCoreApplication::translate("QVLibraryController", "Error") : title,
                              error.localizedDescription());
}

void QVLibraryController::showErrorMessageWithTitle(const QString& title, const QString& message) {
    m_viewer->showErrorMessageWithTitle(title, message);
}
