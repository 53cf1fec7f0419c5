/*
 * Answers group and item requests from three lists in memory and keeps those lists in step with
 * the source. `initializeFilesIfNeeded` asks the source once per reset, and `didReceiveFiles` has
 * a batch parsed on `m_queue`. The results come back as `Lists`, which `replaceContent` swaps in
 * before it posts the updates. Requests that come before the first batch are parked in
 * `m_waitingForFiles` until it is placed or their time has passed. Work that crosses threads holds
 * the library weakly, and the file work also carries the generation it started in, so that results
 * from before a reset are dropped.
 */
#include "libraries/QVFilesLibrary.h"

#include "catalogue/QVEpisode.h"
#include "core/QVSettingsManager.h"
#include "libraries/QVFilesListing.h"
#include "platform/dispatch/DispatchSemaphore.h"

#include <QCoreApplication>
#include <QScopeGuard>

#include <algorithm>
#include <mutex>

using namespace Qt::StringLiterals;

namespace {

// These ids tie the parts together: `rootGroup` hands them out, `itemsWaiting` picks the list by
// them, and `replaceContent` names the changed section with them.
const QString AllSection = u"all"_s;
const QString MoviesSection = u"movies"_s;
const QString SeriesSection = u"series"_s;
const QString VideosSection = u"videos"_s;

QString tr(const char* text) { return QCoreApplication::translate("QVFilesLibrary", text); }

// Guards the pointer, not the store. `listingStore()` returns a copy taken under the lock, so a
// caller's store stays alive even when another one is set meanwhile.
std::mutex listingStoreMutex;
std::shared_ptr<QVFilesListing::Store> sharedListingStore;

} // namespace

std::shared_ptr<QVFilesLibrary> QVFilesLibrary::create(std::shared_ptr<QVFilesSourceProtocol> source,
                                                       std::shared_ptr<QVImdbParserProtocol> parser, Timing timing) {
    // The steps below call `weak_from_this()`, which yields an empty pointer until a shared
    // pointer owns the object. That is why they are here and not in the constructor.
    std::shared_ptr<QVFilesLibrary> library(new QVFilesLibrary(std::move(source), std::move(parser), timing));
    library->initializeInternalState();
    library->observeSmallVideoRule();
    library->initializeFilesIfNeeded();
    return library;
}

void QVFilesLibrary::observeSmallVideoRule() {
    std::weak_ptr<QVFilesLibrary> weak = weak_from_this();
    // The library owns this observer, so the handler holds it weakly; a strong pointer would be a
    // cycle that keeps the library alive for good.
    m_settingsObserver = platform::ScopedObserver(
        QString(QVSettingsDidChangeNotification), nullptr, [weak](const platform::Notification& notification) {
            if (notification.userInfo.value(QString(QVSettingsChangeName)).toString() != QVSettingsKey::IgnoreSmallVideos)
                return;
            platform::dispatchAsyncMain([weak] {
                if (auto self = weak.lock())
                    self->smallVideoRuleDidChange();
            });
        });
}

void QVFilesLibrary::smallVideoRuleDidChange() {
    // Files not yet taken in meet the rule as it is when they are.
    if (!m_hasRequestedFiles)
        return;
    // Only the small files change sides: the rule on takes them out, off takes them in
    // (a file already listed is not listed twice).
    withSourceFiles([](QVFilesLibrary& self, const QVFilesSourceProtocol::FileList& files) {
        QVFilesSourceProtocol::FileList small;
        for (const auto& file : files) {
            if (file && file->fileSize() < SmallVideoSize)
                small.append(file);
        }
        // The setting is read when the source has answered, not when it changed. After two quick
        // changes both passes therefore follow the latest value.
        if (QVSettingsManager::sharedManager().boolForSetting(QString(QVSettingsKey::IgnoreSmallVideos)))
            self.removeFiles(small);
        else
            self.didReceiveFiles(small);
    });
}

void QVFilesLibrary::withSourceFiles(std::function<void(QVFilesLibrary&, const QVFilesSourceProtocol::FileList&)> then,
                                     AheadOfMain ahead) {
    std::weak_ptr<QVFilesLibrary> weak = weak_from_this();
    // Taken before the source is asked, so that a reset during the gathering makes the answer
    // stale.
    const quint64 generation = m_generation;
    m_source->filesWithCompletion([weak, generation, then = std::move(then),
                                   ahead = std::move(ahead)](const QVFilesSourceProtocol::FileList& files) {
        if (ahead) {
            if (auto self = weak.lock(); self && self->m_generation == generation)
                ahead(*self, generation, files);
        }
        // The generation is tested again on the main thread, because a reset may come while this
        // block waits for its turn there.
        platform::dispatchAsyncMain([weak, generation, then, files] {
            auto self = weak.lock();
            if (self && self->m_generation == generation)
                then(*self, files);
        });
    });
}

QVFilesLibrary::QVFilesLibrary(std::shared_ptr<QVFilesSourceProtocol> source,
                               std::shared_ptr<QVImdbParserProtocol> parser, Timing timing)
    : m_source(std::move(source)), m_parser(std::move(parser)), m_timing(timing),
      m_queue(platform::DispatchQueue::serial(u"QVFilesLibrary"_s)) {}

QVFilesLibrary::~QVFilesLibrary() = default;

void QVFilesLibrary::setListingStore(std::shared_ptr<QVFilesListing::Store> store) {
    std::lock_guard lock(listingStoreMutex);
    sharedListingStore = std::move(store);
}

std::shared_ptr<QVFilesListing::Store> QVFilesLibrary::listingStore() {
    std::lock_guard lock(listingStoreMutex);
    return sharedListingStore;
}

QString QVFilesLibrary::className() const { return u"QVFilesLibrary"_s; }

namespace {
bool ignoresSmallVideos() {
    return QVSettingsManager::sharedManager().boolForSetting(QString(QVSettingsKey::IgnoreSmallVideos));
}
// The limit itself passes: a file of exactly 52428800 bytes is taken in even with the rule on,
// matching the strict comparison in `smallVideoRuleDidChange`.
bool includes(const QVFileProtocol& file, bool ignoreSmall) {
    return !ignoreSmall || file.fileSize() >= QVFilesLibrary::SmallVideoSize;
}
} // namespace

QVFilesSourceProtocol::FileList QVFilesLibrary::includedFiles(const QVFilesSourceProtocol::FileList& files) {
    // The rule is read once for the whole batch, not once a file.
    const bool ignoreSmall = ignoresSmallVideos();
    QVFilesSourceProtocol::FileList included;
    for (const auto& file : files) {
        if (file && includes(*file, ignoreSmall))
            included.append(file);
    }
    return included;
}

bool QVFilesLibrary::shouldIncludeFile(const QVFileProtocol& file) {
    return includes(file, ignoresSmallVideos());
}

void QVFilesLibrary::sortItems(ItemList& items) {
    // Stable, so titles that differ only in case keep their order. In the "all" list a movie
    // "Alien" thus stays ahead of a plain video "alien".
    std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
        return a->title().compare(b->title(), Qt::CaseInsensitive) < 0;
    });
}

void QVFilesLibrary::setLoadingText(const QString& text) {
    // Stored before anyone is told, since listeners read it back through
    // `loadingInformativeText()`.
    m_loadingText = text;
    if (m_loadingTextChanged)
        m_loadingTextChanged();
    // Every page of this library shows the text, so every one hears of it.
    platform::NotificationCenter::defaultCenter().post(QString(QVLibraryDidUpdateLoadingInfomativeTextNotification),
                                                       static_cast<const QVLibraryProtocol*>(this));
}

// Posts the same notification as a new text does, though the text stays as it is; listeners can
// then read `isLoading()` again. Callers must clear `m_gathering` or lower `m_parsesUnderway`
// first.
void QVFilesLibrary::loadingMayHaveEnded() {
    if (isLoading())
        return;
    platform::NotificationCenter::defaultCenter().post(QString(QVLibraryDidUpdateLoadingInfomativeTextNotification),
                                                       static_cast<const QVLibraryProtocol*>(this));
}

// An empty `sectionId` announces a change of the group, that is, of which sections exist.
// Otherwise the items of that one section have changed.
void QVFilesLibrary::postUpdate(const QString& sectionId) const {
    QVariantMap userInfo{{QString(QVLibraryGroupId), rootGroupId()}};
    if (!sectionId.isEmpty())
        userInfo.insert(QString(QVLibrarySectionId), sectionId);
    platform::NotificationCenter::defaultCenter().post(
        QString(sectionId.isEmpty() ? QVLibraryDidUpdateGroupNotification : QVLibraryDidUpdateItemsNotification),
        static_cast<const QVLibraryProtocol*>(this), userInfo);
}

// A section is present only while its list has items, and "all" while at least one list has. An
// empty library is thus a group without sections, and a list that becomes empty or stops being so
// changes the group.
std::shared_ptr<QVGroup> QVFilesLibrary::rootGroup() const {
    QVGroup::SectionList sections;
    if (!m_movies.isEmpty() || !m_series.isEmpty() || !m_videos.isEmpty())
        sections.append(QVSection::sectionWithId(AllSection, tr("All")));
    if (!m_movies.isEmpty())
        sections.append(QVSection::sectionWithId(MoviesSection, tr("Movies")));
    if (!m_series.isEmpty())
        sections.append(QVSection::sectionWithId(SeriesSection, tr("TV Shows")));
    if (!m_videos.isEmpty())
        sections.append(QVSection::sectionWithId(VideosSection, tr("Others")));
    return QVGroup::groupWithId(rootGroupId(), libraryTitle(), sections, std::nullopt);
}

void QVFilesLibrary::groupWithId(const QString& groupId, const GroupCompletion& completion) {
    (void)groupId;
    groupWithIdWaiting(completion, m_timing.wait);
}

void QVFilesLibrary::groupWithIdWaiting(const GroupCompletion& completion, std::chrono::milliseconds wait) {
    initializeFilesIfNeeded();
    if (wait.count() > 0 && !m_hasReceivedFiles) {
        std::weak_ptr<QVFilesLibrary> weak = weak_from_this();
        // The second pass comes with a wait of 0, so it answers with whatever is there, even if
        // the time ran out without a batch, instead of waiting again.
        waitForFirstBatch(wait, [weak, completion] {
            if (auto self = weak.lock())
                self->groupWithIdWaiting(completion, std::chrono::milliseconds(0));
        });
        return;
    }
    if (completion)
        completion(rootGroup(), std::nullopt);
    // Remembered for `replaceContent`: a group given out before the first batch is out of date
    // once that batch comes, so an update has to follow.
    m_hasAnswered = true;
}

void QVFilesLibrary::waitForFirstBatch(std::chrono::milliseconds wait, std::function<void()> then) {
    // The timer and the waiting list share one function object. Whichever comes first takes the
    // function out and leaves it empty, so it runs once. Both run on the main thread, so this
    // needs no lock.
    auto pending = std::make_shared<std::function<void()>>(std::move(then));
    m_waitingForFiles.append(pending);
    platform::DispatchQueue::main()->after(wait, [pending] {
        if (auto run = std::exchange(*pending, nullptr))
            run();
    });
}

void QVFilesLibrary::didPlaceFirstBatch() {
    // Taken before the flag is set, since later batches pass through here as well and must not
    // start anything.
    const bool first = !m_hasReceivedFiles;
    m_hasReceivedFiles = true;
    if (!first || m_waitingForFiles.isEmpty())
        return;
    // On a later turn, as a request that waited always went on: never inside the
    // placing of the batch.
    platform::DispatchQueue::main()->async([waiting = std::exchange(m_waitingForFiles, {})] {
        for (const auto& pending : waiting) {
            // A request whose time ran out earlier is still in the list but already empty, and is
            // skipped.
            if (auto run = std::exchange(*pending, nullptr))
                run();
        }
    });
}

void QVFilesLibrary::itemsInGroup(const std::shared_ptr<QVGroup>& group, const std::shared_ptr<QVSection>& section,
                                  const QVariant& continuation, const ItemsCompletion& completion) {
    (void)group;
    (void)continuation;
    // A null section becomes an empty id, which matches no section and so gets no items.
    itemsWaiting(section ? section->sectionId() : QString(), completion, m_timing.wait);
}

void QVFilesLibrary::itemsWaiting(const QString& sectionId, const ItemsCompletion& completion,
                                  std::chrono::milliseconds wait) {
    initializeFilesIfNeeded();
    if (wait.count() > 0 && !m_hasReceivedFiles) {
        std::weak_ptr<QVFilesLibrary> weak = weak_from_this();
        waitForFirstBatch(wait, [weak, sectionId, completion] {
            if (auto self = weak.lock())
                self->itemsWaiting(sectionId, completion, std::chrono::milliseconds(0));
        });
        return;
    }
    if (!completion)
        return;
    // Stays unset for an unknown id, whereas a known section without items gives an empty list.
    std::optional<ItemList> items;
    if (sectionId == MoviesSection)
        items = ItemList(m_movies.begin(), m_movies.end());
    else if (sectionId == SeriesSection)
        items = ItemList(m_series.begin(), m_series.end());
    else if (sectionId == VideosSection)
        items = m_videos;
    else if (sectionId == AllSection) {
        // The three lists are joined in this order and sorted as a copy; the members stay as they
        // are.
        items = ItemList(m_movies.begin(), m_movies.end()) + ItemList(m_series.begin(), m_series.end()) + m_videos;
        sortItems(*items);
    }
    completion(items, QVariant(), std::nullopt);
}

bool QVFilesLibrary::prepareForReload() {
    initializeInternalState();
    // Posted after the reset, so a listener that asks again at once meets the new state and not
    // the old lists.
    postUpdate(QString());
    return true;
}

bool QVFilesLibrary::mostRecentSeriesEpisodeWithImdbID(const QString& imdbID, const EpisodeCompletion& completion) {
    if (!completion)
        return true;
    for (const auto& series : m_series) {
        if (series->imdbID() != imdbID)
            continue;
        const auto episodes = series->episodesInDescendingOrder();
        // Only the newest episode is looked at. If it has no numbers, the answer is -1 and -1, as
        // for an unknown series.
        if (episodes.isEmpty() || episodes.first()->episodeNumbers().isEmpty())
            break;
        // An entry may cover several episodes: one that holds 3 and 4 is reported as 4.
        completion(imdbID, episodes.first()->season(), episodes.first()->episodeNumbers().last());
        return true;
    }
    completion(imdbID, -1, -1);
    return true;
}

void QVFilesLibrary::initializeFilesIfNeeded() {
    if (m_hasRequestedFiles)
        return;
    // Set before the text below is announced, because a listener may answer that with a request,
    // which comes back here and must not ask the source twice.
    m_hasRequestedFiles = true;
    m_sourceObserver.reset();
    m_gathering = true;
    setLoadingText(tr("Gathering files..."));
    if (auto store = listingStore()) {
        // Queued before the source is asked, so that on the serial queue the reading comes ahead
        // of the `listKept` work queued once the source has answered.
        m_queue->async([weak = weak_from_this(), generation = quint64(m_generation), store, sourceId = rootGroupId()] {
            if (auto self = weak.lock())
                self->readKeptAhead(generation, store, sourceId);
        });
    }
    // A kept listing is listed as soon as the source answers: the main thread, busy with
    // the window's first drawing at that moment, would hold the files back for tens of ms.
    AheadOfMain ahead;
    if (auto store = listingStore()) {
        ahead = [store, sourceId = rootGroupId()](QVFilesLibrary& self, quint64 generation,
                                                  const QVFilesSourceProtocol::FileList& files) {
            // This may run on the source's thread, so it touches none of the main thread's members
            // and just hands the files on to the serial queue.
            self.m_queue->async([weak = self.weak_from_this(), generation, files, store, sourceId] {
                if (auto library = weak.lock())
                    library->listKept(generation, includedFiles(files), store, sourceId);
            });
        };
    }
    withSourceFiles([](QVFilesLibrary& self, const QVFilesSourceProtocol::FileList& files) {
        // An empty first batch is an answer too: the waiting requests get an empty
        // group at once instead of waiting out their time for a parse that never comes.
        if (files.isEmpty())
            self.didPlaceFirstBatch();
        // With files to parse, `didReceiveFiles` raises `m_parsesUnderway` before it announces
        // anything, so the library still counts as loading. Without files it returns at once, and
        // the call after it announces the end.
        self.m_gathering = false;
        self.didReceiveFiles(files);
        self.loadingMayHaveEnded();
        std::weak_ptr<QVFilesLibrary> weak = self.weak_from_this();
        self.m_sourceObserver = platform::ScopedObserver(
            QString(QVFilesSourceDidChangeFilesNotification), self.m_source.get(),
            [weak](const platform::Notification& notification) {
                platform::dispatchAsyncMain([weak, notification] {
                    if (auto library = weak.lock())
                        library->sourceFilesDidChange(notification);
                });
            });
    }, std::move(ahead));
}

void QVFilesLibrary::sourceFilesDidChange(const platform::Notification& notification) {
    // Removals go first, so that a file named in both lists, such as one that was replaced, is
    // listed in the end. A missing key gives an empty list.
    removeFiles(notification.userInfo.value(QString(QVFilesSourceRemovedFilesKey)).value<QVFilesSourceProtocol::FileList>());
    didReceiveFiles(notification.userInfo.value(QString(QVFilesSourceAddedFilesKey)).value<QVFilesSourceProtocol::FileList>());
}

void QVFilesLibrary::didReceiveFiles(const QVFilesSourceProtocol::FileList& files) {
    if (files.isEmpty())
        return;
    // Counted on the main thread before the work is queued, and lowered there again by the `ended`
    // guard.
    ++m_parsesUnderway;
    setLoadingText(tr("Parsing %1 files...").arg(files.size()));
    std::weak_ptr<QVFilesLibrary> weak = weak_from_this();
    const quint64 generation = m_generation;
    const std::shared_ptr<QVImdbParserProtocol> parser = m_parser;
    // The parse holds the library's queue until it answers, so that a removal that
    // follows an addition is applied after it, never before.
    m_queue->async([weak, generation, files, parser, store = listingStore(), sourceId = rootGroupId(),
                    unkept = m_unkeptAnswers] {
        // However this work ends, the main thread hears of it after what it published.
        const auto ended = qScopeGuard([weak, generation] {
            platform::dispatchAsyncMain([weak, generation] {
                auto self = weak.lock();
                if (!self || self->m_generation != generation)
                    return;
                --self->m_parsesUnderway;
                self->loadingMayHaveEnded();
            });
        });
        // The strong pointer lives just for this test, so a long parse does not keep the library
        // alive.
        if (auto self = weak.lock(); !self || self->m_generation != generation)
            return;
        const QVFilesSourceProtocol::FileList included = includedFiles(files);
        if (store) {
            if (auto self = weak.lock())
                self->listKept(generation, included, store, sourceId);
        }
        // What the parse has said so far; `wake` is signalled once for each answer.
        struct Parsed {
            std::mutex mutex;
            std::optional<Lists> early;
            std::optional<Lists> final;
        };
        // Shared with the callbacks given to the parser, which may still be called after this work
        // has returned because the library is gone.
        auto parsed = std::make_shared<Parsed>();
        auto wake = std::make_shared<platform::DispatchSemaphore>(0);
        // However this work ends, an answer it took is no longer waited for once it has.
        const auto settled = qScopeGuard([&parsed, &unkept] {
            {
                // `count` is raised only for a final answer, so without one there is nothing to
                // lower.
                std::lock_guard lock(parsed->mutex);
                if (!parsed->final)
                    return;
            }
            {
                std::lock_guard lock(unkept->mutex);
                --unkept->count;
            }
            unkept->kept.notify_all();
        });
        // Makes the callback for either slot. It stores the answer before it signals, so the loop
        // below finds the answer when it wakes.
        const auto answer = [parsed, wake](std::optional<Lists> Parsed::*slot) {
            return [parsed, wake, slot](const MovieList& movies, const SeriesList& series, const ItemList& videos) {
                {
                    std::lock_guard lock(parsed->mutex);
                    (*parsed).*slot = Lists{movies, series, videos, {}, {}};
                }
                wake->signal();
            };
        };
        parser->parseFilesAnsweringEarly(
            included,
            [unkept, final = answer(&Parsed::final)](const MovieList& movies, const SeriesList& series,
                                                     const ItemList& videos) {
                {
                    // Raised before the answer is stored. Otherwise the queue could take the
                    // answer and lower the count first, or `waitForKeptListing` could see 0 while
                    // a listing is still to be kept.
                    std::lock_guard lock(unkept->mutex);
                    ++unkept->count;
                }
                final(movies, series, videos);
            },
            [weak, generation](qint64 count, qint64 total) {
                platform::dispatchAsyncMain([weak, generation, count, total] {
                    auto self = weak.lock();
                    if (self && self->m_generation == generation)
                        self->setLoadingText(tr("Parsed %1/%2 files...").arg(count).arg(total));
                });
            },
            answer(&Parsed::early));
        // With the library gone the wait is 0, so the loop runs on at once to its own test and
        // returns.
        const auto provisional = [weak] {
            auto self = weak.lock();
            return self ? self->m_timing.provisional : std::chrono::milliseconds(0);
        }();
        // Until the parse's answer: its early answer is listed as soon as it comes, and
        // the files it has not placed yet as plain videos once `provisional` has passed.
        bool listed = false;
        for (;;) {
            // With `provisional` at 200 ms, a final answer after 80 ms ends the loop with nothing
            // listed before it. If nothing comes, the files are listed as plain videos at 200 ms,
            // an early answer at 900 ms replaces that, and the final one ends the loop. From the
            // second pass on the wait has no limit, so the queue goes on only when the parser
            // gives its final answer.
            const bool woken = listed ? (void(wake->wait()), true) : wake->wait(provisional);
            std::optional<Lists> early;
            {
                std::lock_guard lock(parsed->mutex);
                if (parsed->final)
                    break;
                early = std::exchange(parsed->early, std::nullopt);
            }
            auto self = weak.lock();
            if (!self)
                return;
            // An early answer can arrive just as the wait runs out. It is then listed in this
            // pass, and its signal wakes the next one with nothing to take, where neither branch
            // applies.
            if (early)
                self->listEarly(generation, *early);
            else if (!woken)
                self->listProvisionally(generation, included);
            listed = true;
        }
        if (auto self = weak.lock()) {
            // `answer` fills all three lists, even with empty ones, so they can be dereferenced
            // here. In other `Lists` an unset list means that it has not changed.
            const Lists& answer = *parsed->final;
            if (self->listedFromKept())
                self->mergeOverKept(generation, *answer.movies, *answer.series, *answer.videos);
            else
                self->merge(generation, *answer.movies, *answer.series, *answer.videos);
            // Still inside the span of the `settled` guard: the count drops after this call, which
            // is what `waitForKeptListing` relies on.
            self->keepListing(generation, store, sourceId);
        }
    });
}

bool QVFilesLibrary::waitForKeptListing(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_unkeptAnswers->mutex);
    // The condition is tested before the first wait, so with nothing left to keep this returns
    // true at once.
    return m_unkeptAnswers->kept.wait_for(lock, limit, [this] { return m_unkeptAnswers->count == 0; });
}

void QVFilesLibrary::replaceContent(const Lists& lists, bool fromRemoval) {
    // Episodes change before any update is posted, so that listeners find the series complete.
    // Removals come first, so an episode in both lists ends up present.
    for (const auto& [series, episode] : lists.removedEpisodes)
        series->removeEpisode(episode);
    for (const auto& [series, episode] : lists.addedEpisodes)
        series->addEpisode(episode);
    // Read before `didPlaceFirstBatch` sets the flag below, so that the first batch is still
    // recognised as such here.
    const bool placed = m_hasReceivedFiles;
    bool emptinessChanged = false;
    auto store = [&](auto& list, const auto& replacement, const QString& section) {
        if (!replacement)
            return;
        // Compared before the list is overwritten. Going from 0 to 3 movies adds a section and
        // needs a group update; going from 3 to 5 needs just the section's own.
        emptinessChanged |= list.isEmpty() != replacement->isEmpty();
        list = *replacement;
        if (placed)
            postUpdate(section);
    };
    store(m_movies, lists.movies, MoviesSection);
    store(m_series, lists.series, SeriesSection);
    store(m_videos, lists.videos, VideosSection);
    if (placed && (lists.movies || lists.series || lists.videos))
        postUpdate(AllSection);
    // Before the first batch a waiting request builds the group itself.
    if (emptinessChanged && (placed || fromRemoval || m_hasAnswered))
        postUpdate(QString());
    // Comes last, so that the requests it releases find the new lists in place.
    didPlaceFirstBatch();
}
