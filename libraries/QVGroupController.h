#pragma once
// Binds one group of one library to one group viewer: fetches the group when it is not
// given, chooses the section, requests pages of items, and tells the viewer about loading,
// the thumbnail shape and the loading text. It follows the library's update notices and
// passes the user's choices to its delegate (the library controller).
//
// Threads: made, driven and destroyed on the main thread; it touches its viewer and
// delegate only there. Library completions may come on any thread, more than once, or
// after the controller is gone: they hold it weakly and each counts once.

#include "libraries/QVGroupViewer.h"
#include "libraries/QVLibraryProtocol.h"
#include "platform/foundation/NotificationCenter.h"

#include <QStringList>
#include <QVariant>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QVGroupController;

class QVGroupControllerDelegate {
public:
    virtual ~QVGroupControllerDelegate() = default;
    virtual void groupControllerDidReceiveError(QVGroupController* controller, const platform::Error& error) = 0;
    virtual void groupControllerDidSelectItem(QVGroupController* controller,
                                              const std::shared_ptr<QVItem>& item) = 0;
    // The page's items as the library now lists them.
    virtual void groupControllerDidReceiveItems(QVGroupController* controller, const QVItem::ItemList& items) {
        (void)controller;
        (void)items;
    }
};

class QVGroupController : public QVGroupViewerDelegate, public std::enable_shared_from_this<QVGroupController> {
public:
    // Fetches the posters of catalogue identifiers ahead of showing them; called on the
    // thread of the library's completion. Set at start-up; none by default.
    using PosterPrefetch = std::function<void(const QStringList& imdbIDs)>;
    static void setPosterPrefetch(PosterPrefetch prefetch);

    // A null group loads the library's root group. A null library asks nothing: the page
    // stays empty and is not loading.
    [[nodiscard]] static std::shared_ptr<QVGroupController>
    create(const QVLibraryPtr& library, const std::shared_ptr<QVGroup>& group, QVGroupViewer* viewer);
    ~QVGroupController() override;

    const QVLibraryPtr& library() const { return m_library; }
    // Not owned: the window that shows the page reports its pop (and so ends this
    // controller) before it deletes the page.
    QVGroupViewer* viewer() const { return m_viewer; }
    std::shared_ptr<QVGroupControllerDelegate> delegate() const { return m_delegate.lock(); }
    void setDelegate(std::weak_ptr<QVGroupControllerDelegate> delegate) { m_delegate = std::move(delegate); }
    const std::shared_ptr<QVGroup>& group() const { return m_group; }
    const std::shared_ptr<QVSection>& section() const { return m_section; }
    const QVItem::ItemList& items() const { return m_items; }
    const QVariant& continuation() const { return m_continuation; }
    // Whether an items request of the page is under way (the page also shows that it
    // loads while its library still does).
    bool isLoading() const { return m_loading; }
    bool isRequestingItems() const { return m_requestingItems; }

    // Any thread: off the main thread they re-send themselves to the main queue.
    void setLoading(bool loading);
    void updateLoadingInformativeText();

    void updateGroupWithCompletion(std::function<void()> completion);
    void updateSectionIfNeeded();
    // The current section's first page. A page that already shows this section keeps what it
    // shows, and where it stands, until the new items replace them: a library that changes
    // under a person scrolling it must not throw them back to the top. Otherwise the page is
    // emptied first and shows the items from the top. When a request is outstanding, one
    // refresh is kept and runs once that request has completed.
    void updateItems();
    // Empties the page for a first page (no continuation), then shows what comes from the
    // top. Dropped while an items request is outstanding.
    void showItemsInSection(const std::shared_ptr<QVSection>& section, const QVariant& continuation);

    void groupViewerDidSelectItem(QVGroupViewer* viewer, const std::shared_ptr<QVItem>& item) override;
    void groupViewerDidSelectSection(QVGroupViewer* viewer, const std::shared_ptr<QVSection>& section) override;
    void groupViewerDidRequestMoreItemsInSection(QVGroupViewer* viewer, const std::shared_ptr<QVSection>& section,
                                                 const QVariant& continuation) override;
    void groupViewerDidReload(QVGroupViewer* viewer) override;

private:
    QVGroupController(QVLibraryPtr library, std::shared_ptr<QVGroup> group, QVGroupViewer* viewer);
    void start();
    void observeLibrary();
    void didReceiveGroup(const std::shared_ptr<QVGroup>& group, const std::optional<platform::Error>& error,
                         const std::function<void()>& completion);
    void requestItems(const std::shared_ptr<QVSection>& section, const QVariant& continuation, bool inPlace);
    void didReceiveItems(const QString& sectionId, const std::optional<QVItem::ItemList>& items,
                         const QVariant& continuation, const std::optional<platform::Error>& error,
                         bool continued, bool inPlace);
    void libraryDidUpdateItems(const platform::Notification& notification);
    // Tells the viewer whether it loads: while its items are asked for, and while its
    // library still takes in its content.
    void showLoading();
    // Runs `task` with the controller on the main thread, at once when already there.
    void onMain(std::function<void(QVGroupController&)> task);

    const QVLibraryPtr m_library;
    QVGroupViewer* const m_viewer;
    std::weak_ptr<QVGroupControllerDelegate> m_delegate;
    // Main thread only.
    std::shared_ptr<QVGroup> m_group;
    std::shared_ptr<QVSection> m_section;
    QVItem::ItemList m_items;
    QVariant m_continuation;
    bool m_loading = false;
    bool m_shownLoading = false; // what the viewer was last told
    bool m_pendingRefresh = false;
    // The section whose items the page shows (empty: the group's, without sections); none
    // while it shows no answer.
    std::optional<QString> m_shownSectionId;
    std::vector<platform::ScopedObserver> m_observers;
    // Cleared on the completion's thread.
    std::atomic<bool> m_requestingItems{false};
};
