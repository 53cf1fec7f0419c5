/*
 * Carries a page from group to section to items. start() asks for the group, didReceiveGroup()
 * keeps or chooses the section, and requestItems() fetches a page that didReceiveItems() hands to
 * the viewer and the delegate; library notices enter the same path again further along. Answers
 * are queued to the main thread and dropped if the controller has gone. m_requestingItems lets one
 * items request through at a time, m_pendingRefresh remembers a refresh that met a closed gate,
 * and m_shownSectionId decides whether new items replace the old in place.
 */
#include "libraries/QVGroupController.h"

#include "catalogue/QVIMDBItemProtocol.h"
#include "platform/dispatch/DispatchQueue.h"

#include <mutex>

namespace {

std::mutex& prefetchMutex() {
    static std::mutex mutex;
    return mutex;
}

// Read or assign the returned function only with prefetchMutex() held, since it is set on one
// thread and read on the thread of a library's completion.
QVGroupController::PosterPrefetch& posterPrefetch() {
    static QVGroupController::PosterPrefetch prefetch;
    return prefetch;
}

// Items without a catalogue identifier are passed over, and absent items count as an empty list,
// so a failed request fetches nothing.
void prefetchPosters(const std::optional<QVItem::ItemList>& items) {
    QStringList imdbIDs;
    for (const auto& item : items.value_or(QVItem::ItemList()))
        if (auto* catalogued = dynamic_cast<const QVIMDBItemProtocol*>(item.get()))
            if (const QString imdbID = catalogued->imdbID(); !imdbID.isEmpty())
                imdbIDs << imdbID;
    QVGroupController::PosterPrefetch prefetch;
    {
        // The function is copied under the lock and called after it is released, so a slow
        // prefetch holds up no other thread and one that calls setPosterPrefetch() does not
        // deadlock.
        std::lock_guard lock(prefetchMutex());
        prefetch = posterPrefetch();
    }
    if (prefetch && !imdbIDs.isEmpty())
        prefetch(imdbIDs);
}

// A completion that a library may call twice: only the first call counts.
template <typename Body> auto once(Body body) {
    // The flag is shared because std::function may copy the lambda, and all copies must count as
    // one. The atomic exchange lets just one of two racing calls through.
    auto called = std::make_shared<std::atomic<bool>>(false);
    return [called, body = std::move(body)](const auto&... args) {
        if (!called->exchange(true))
            body(args...);
    };
}

bool isMainThread() {
    return platform::DispatchQueue::main()->isCurrent();
}

} // namespace

void QVGroupController::setPosterPrefetch(PosterPrefetch prefetch) {
    std::lock_guard lock(prefetchMutex());
    posterPrefetch() = std::move(prefetch);
}

std::shared_ptr<QVGroupController> QVGroupController::create(const QVLibraryPtr& library,
                                                              const std::shared_ptr<QVGroup>& group,
                                                              QVGroupViewer* viewer) {
    // Construction and start are separate steps because weak_from_this() is empty until a
    // shared_ptr owns the object, and start() hands out weak pointers. The private constructor
    // rules out make_shared.
    std::shared_ptr<QVGroupController> controller(new QVGroupController(library, group, viewer));
    controller->start();
    return controller;
}

QVGroupController::QVGroupController(QVLibraryPtr library, std::shared_ptr<QVGroup> group, QVGroupViewer* viewer)
    : m_library(std::move(library)), m_viewer(viewer), m_group(std::move(group)) {}

QVGroupController::~QVGroupController() = default;

void QVGroupController::start() {
    if (m_viewer)
        m_viewer->setGroupViewerDelegate(weak_from_this());
    if (!m_library) {
        // Nothing to ask: an empty page, not an endless spinner.
        setLoading(false);
        return;
    }
    setLoading(true);
    if (m_group) {
        m_viewer->setGroup(m_group);
        updateSectionIfNeeded();
    } else {
        // Receiving the group chooses the section already; choosing it a second time would
        // ask a group without sections for its page twice.
        updateGroupWithCompletion(nullptr);
    }
    observeLibrary();
    updateLoadingInformativeText();
}

void QVGroupController::observeLibrary() {
    std::weak_ptr<QVGroupController> weak = weak_from_this();
    // Wraps a handler so that it runs at once for a notice posted on the main thread and is queued
    // there otherwise. The weak pointer is locked only when the handler runs, so a notice still
    // queued when the controller ends does nothing.
    auto onMainWith = [weak](std::function<void(QVGroupController&, const platform::Notification&)> handler) {
        return [weak, handler](const platform::Notification& notification) {
            auto run = [weak, handler, notification] {
                if (auto self = weak.lock())
                    handler(*self, notification);
            };
            if (isMainThread())
                run();
            else
                platform::dispatchAsyncMain(run);
        };
    };
    // This observer and the next name no sender and select by the group identifier in the user
    // info. The loading text carries no group to compare, so the third names this library as its
    // sender.
    m_observers.emplace_back(
        QString(QVLibraryDidUpdateGroupNotification), nullptr,
        onMainWith([](QVGroupController& self, const platform::Notification& notification) {
            if (self.m_group && notification.userInfo.value(QString(QVLibraryGroupId)).toString() ==
                                    self.m_group->groupId())
                self.updateGroupWithCompletion(nullptr);
        }));
    m_observers.emplace_back(
        QString(QVLibraryDidUpdateItemsNotification), nullptr,
        onMainWith([](QVGroupController& self, const platform::Notification& notification) {
            self.libraryDidUpdateItems(notification);
        }));
    m_observers.emplace_back(
        QString(QVLibraryDidUpdateLoadingInfomativeTextNotification), m_library.get(),
        onMainWith([](QVGroupController& self, const platform::Notification&) { self.updateLoadingInformativeText(); }));
}

void QVGroupController::libraryDidUpdateItems(const platform::Notification& notification) {
    if (!m_group || notification.userInfo.value(QString(QVLibraryGroupId)).toString() != m_group->groupId())
        return;
    // With a section chosen, the notice must name that section; with none, it must name none. A
    // notice for section "b" is therefore ignored while "a" is chosen, and "b" is asked for afresh
    // once it is selected.
    const QVariant notified = notification.userInfo.value(QString(QVLibrarySectionId));
    const bool sameSection = m_section ? notified.isValid() && notified.toString() == m_section->sectionId()
                                       : !notified.isValid();
    if (sameSection)
        updateItems();
}

void QVGroupController::onMain(std::function<void(QVGroupController&)> task) {
    if (isMainThread()) {
        task(*this);
        return;
    }
    std::weak_ptr<QVGroupController> weak = weak_from_this();
    platform::dispatchAsyncMain([weak, task = std::move(task)] {
        if (auto self = weak.lock())
            task(*self);
    });
}

// m_loading covers only the page's own requests; showLoading() combines it with the library's
// state, so passing false here does not always stop the viewer from loading.
void QVGroupController::setLoading(bool loading) {
    onMain([loading](QVGroupController& self) {
        self.m_loading = loading;
        self.showLoading();
    });
}

void QVGroupController::showLoading() {
    if (!m_viewer)
        return;
    // A library may list its items before it has finished with them (a files library's
    // names, while the catalogue's look-ups run): the page loads until it has.
    const bool loading = m_loading || (m_library && m_library->isLoading());
    m_shownLoading = loading;
    m_viewer->setLoading(loading);
    if (!loading)
        m_viewer->setLoadingInformativeText(std::nullopt);
}

void QVGroupController::updateLoadingInformativeText() {
    onMain([](QVGroupController& self) {
        if (!self.m_viewer || !self.m_library)
            return;
        // The text is set before the loading state is compared, because showLoading() clears the
        // text when loading has ended; the other way round, the text could come back on a page
        // that has finished.
        self.m_viewer->setLoadingInformativeText(self.m_library->loadingInformativeText());
        // The library's own loading began or ended without a request of the page's.
        if (self.m_shownLoading != (self.m_loading || self.m_library->isLoading()))
            self.showLoading();
    });
}

void QVGroupController::updateGroupWithCompletion(std::function<void()> completion) {
    if (!m_library)
        return;
    std::weak_ptr<QVGroupController> weak = weak_from_this();
    // An empty identifier asks for the root group. The answer is queued even when the library
    // calls back at once, so the caller of create() can still set its delegate before anything
    // arrives.
    m_library->groupWithId(m_group ? m_group->groupId() : QString(),
                           once(
                               [weak, completion](const std::shared_ptr<QVGroup>& group,
                                                  const std::optional<platform::Error>& error) {
                                   platform::dispatchAsyncMain([weak, group, error, completion] {
                                       if (auto self = weak.lock())
                                           self->didReceiveGroup(group, error, completion);
                                   });
                               }));
}

void QVGroupController::didReceiveGroup(const std::shared_ptr<QVGroup>& group,
                                        const std::optional<platform::Error>& error,
                                        const std::function<void()>& completion) {
    // A failed or empty answer leaves the current group and section as they were and does not run
    // `completion`. The delegate hears of it only when there is an error to pass on.
    if (error || !group) {
        setLoading(false);
        if (auto delegate = m_delegate.lock(); delegate && error)
            delegate->groupControllerDidReceiveError(this, *error);
        return;
    }
    // The chosen section survives a refresh only if the group is the same one and still lists that
    // section's identifier. Otherwise it is cleared, so that updateSectionIfNeeded() takes the
    // first section.
    bool keepSection = false;
    if (m_group && m_section && group->groupId() == m_group->groupId())
        for (const auto& section : group->sections().value_or(QVGroup::SectionList()))
            keepSection = keepSection || section->sectionId() == m_section->sectionId();
    if (!keepSection)
        m_section = nullptr;
    m_group = group;
    m_viewer->setGroup(group);
    updateSectionIfNeeded();
    if (completion)
        completion();
}

// A group without sections has its items asked for with a null section. When a section is already
// chosen, the viewer is only told of it and no items are requested, so refreshing a group does not
// reload its page.
void QVGroupController::updateSectionIfNeeded() {
    const QVGroup::SectionList sections = m_group->sections().value_or(QVGroup::SectionList());
    if (!m_section && !sections.isEmpty()) {
        m_section = sections.first();
        m_viewer->setSection(m_section);
        updateItems();
    } else if (sections.isEmpty()) {
        updateItems();
    } else {
        m_viewer->setSection(m_section);
    }
}

void QVGroupController::updateItems() {
    // The pending mark is a flag, not a count: three notices during one request lead to a single
    // further request, made by didReceiveItems().
    if (m_requestingItems) {
        m_pendingRefresh = true;
        return;
    }
    // An unset m_shownSectionId equals no string, not even the empty one that stands for a group
    // without sections, so a page showing no answer is never refreshed in place.
    requestItems(m_section, QVariant(), m_shownSectionId == (m_section ? m_section->sectionId() : QString()));
}

void QVGroupController::showItemsInSection(const std::shared_ptr<QVSection>& section, const QVariant& continuation) {
    requestItems(section, continuation, false);
}

void QVGroupController::requestItems(const std::shared_ptr<QVSection>& section, const QVariant& continuation,
                                     bool inPlace) {
    // The exchange must stay last in the condition: it closes the gate, and had it run before the
    // checks for a library and a group, a return there would leave the gate closed with no
    // completion to open it.
    if (!m_library || !m_group || m_requestingItems.exchange(true))
        return;
    const bool continued = continuation.isValid();
    inPlace = inPlace && !continued;
    // Only a first page that is not in place empties the viewer. A continued page is added to what
    // is shown, and an in-place one leaves the old items up until the answer comes.
    if (!continued && !inPlace) {
        m_viewer->setItems(std::nullopt, false, false);
        m_shownSectionId.reset();
    }
    setLoading(true);
    // Set only once the gate is passed, so a request that is dropped does not change the chosen
    // section.
    m_section = section;
    std::weak_ptr<QVGroupController> weak = weak_from_this();
    // The identifier travels with the request because a group answer may change m_section before
    // the items arrive, and m_shownSectionId must name the section they were asked for.
    const QString sectionId = section ? section->sectionId() : QString();
    auto completion = [weak, sectionId, continued, inPlace](const std::optional<QVItem::ItemList>& items,
                                                            const QVariant& next,
                                                            const std::optional<platform::Error>& error) {
        // The gate opens here, on the completion's thread, before the items reach the main thread.
        // Another request can therefore start before didReceiveItems() has run for this one.
        if (auto self = weak.lock())
            self->m_requestingItems = false;
        prefetchPosters(items);
        platform::dispatchAsyncMain([weak, sectionId, items, next, error, continued, inPlace] {
            if (auto self = weak.lock())
                self->didReceiveItems(sectionId, items, next, error, continued, inPlace);
        });
    };
    // Without once(), a repeated call from the library could open the gate while a later request
    // is under way and deliver the same page twice.
    m_library->itemsInGroup(m_group, section, continuation,
                            once(completion));
}

void QVGroupController::didReceiveItems(const QString& sectionId,
                                        const std::optional<QVItem::ItemList>& items,
                                        const QVariant& continuation,
                                        const std::optional<platform::Error>& error, bool continued,
                                        bool inPlace) {
    setLoading(false);
    // On an error the items, continuation and shown section stay as they were, so after a failed
    // second page the same continuation can be asked for again.
    if (error) {
        if (auto delegate = m_delegate.lock())
            delegate->groupControllerDidReceiveError(this, *error);
    } else {
        // A missing or negative ratio reaches the viewer as 0.
        const double ratio = m_library->preferredThumbnailRatio(m_group, m_section).value_or(0.0);
        m_viewer->setPreferredThumbnailRatio(ratio > 0 ? ratio : 0.0);
        if (inPlace)
            m_viewer->replaceItems(items, continuation.isValid());
        else
            m_viewer->setItems(items, continued, continuation.isValid());
        m_shownSectionId = sectionId;
        // Holds the items of this answer alone, also after a continued page, when the viewer shows
        // the earlier pages too.
        m_items = items.value_or(QVItem::ItemList());
        m_continuation = continuation;
        if (auto delegate = m_delegate.lock())
            delegate->groupControllerDidReceiveItems(this, m_items);
    }
    // If another request has already passed the gate, the mark is left for that request's answer
    // to act on. It is cleared before updateItems(), which may set it again.
    if (m_pendingRefresh && !m_requestingItems) {
        m_pendingRefresh = false;
        updateItems();
    }
}

void QVGroupController::groupViewerDidSelectItem(QVGroupViewer*, const std::shared_ptr<QVItem>& item) {
    if (auto delegate = m_delegate.lock())
        delegate->groupControllerDidSelectItem(this, item);
}

void QVGroupController::groupViewerDidSelectSection(QVGroupViewer*, const std::shared_ptr<QVSection>& section) {
    showItemsInSection(section, QVariant());
}

void QVGroupController::groupViewerDidRequestMoreItemsInSection(QVGroupViewer*,
                                                                const std::shared_ptr<QVSection>& section,
                                                                const QVariant& continuation) {
    // A page that does not know the continuation asks for the one after the last page.
    const QVariant next = continuation.isValid() ? continuation : m_continuation;
    // Neither continuation is valid once the last answer was the final page, so scrolling on from
    // there asks for nothing.
    if (next.isValid())
        showItemsInSection(section, next);
}

void QVGroupController::groupViewerDidReload(QVGroupViewer*) {
    // The library is told of the reload before the items are requested, so it can prepare before
    // it has to answer. The request is never in place, so the page empties even though its section
    // is unchanged.
    if (m_library)
        m_library->prepareForReload();
    showItemsInSection(m_section, QVariant());
}
