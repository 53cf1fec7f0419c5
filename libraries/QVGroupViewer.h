#pragma once
// The page that shows one group of a library as a grid (the group page of the browsing
// views), and what it reports back. The group controller drives a viewer it does not own
// (the window that shows the page owns it); the viewer holds its delegate weakly. Every
// call, both ways, is made on the main thread.

#include "catalogue/QVItem.h"
#include "libraries/QVLibraryProtocol.h"

#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

class QVGroupViewer;

class QVGroupViewerDelegate {
public:
    virtual ~QVGroupViewerDelegate() = default;
    virtual void groupViewerDidSelectItem(QVGroupViewer* viewer, const std::shared_ptr<QVItem>& item) = 0;
    virtual void groupViewerDidSelectSection(QVGroupViewer* viewer, const std::shared_ptr<QVSection>& section) = 0;
    // The viewer wants the next page of `section`; an invalid continuation means "the next
    // page after what you last gave me".
    virtual void groupViewerDidRequestMoreItemsInSection(QVGroupViewer* viewer,
                                                         const std::shared_ptr<QVSection>& section,
                                                         const QVariant& continuation) = 0;
    virtual void groupViewerDidReload(QVGroupViewer* viewer) = 0;
};

class QVGroupViewer {
public:
    virtual ~QVGroupViewer() = default;
    virtual void setLibrary(const QVLibraryPtr& library) = 0;
    virtual void setGroup(const std::shared_ptr<QVGroup>& group) = 0;
    // Null: no section.
    virtual void setSection(const std::shared_ptr<QVSection>& section) = 0;
    // Width over height of the items' pictures; 0: no preference.
    virtual void setPreferredThumbnailRatio(double ratio) = 0;
    // Absent items empty the page. With `byAppending` the items follow those shown;
    // `hasMore` says that a further page exists.
    virtual void setItems(const std::optional<QVItem::ItemList>& items, bool byAppending, bool hasMore) = 0;
    // The section's items again, in place of those shown: the page keeps where it stands
    // (as near as the new items allow). A page that cannot shows them as a first page.
    virtual void replaceItems(const std::optional<QVItem::ItemList>& items, bool hasMore) {
        setItems(items, false, hasMore);
    }
    virtual void setLoading(bool loading) = 0;
    virtual void setLoadingInformativeText(const std::optional<QString>& text) = 0;
    virtual std::shared_ptr<QVGroupViewerDelegate> groupViewerDelegate() const = 0;
    virtual void setGroupViewerDelegate(std::weak_ptr<QVGroupViewerDelegate> delegate) = 0;
};

