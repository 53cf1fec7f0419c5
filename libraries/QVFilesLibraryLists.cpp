// The files library's working lists: recorded, merged and removed in order on the
// library's serial queue, then copied to the main thread. A series item, once shown,
// is read on the main thread, so its episodes are added and taken there too: the
// queue keeps its own account of which series holds which episode.

#include "libraries/QVFilesLibrary.h"

#include "catalogue/QVEpisode.h"
#include "libraries/QVFileItem.h"
#include "libraries/QVFilesListing.h"
#include "core/QVLog.h"

#include <QElapsedTimer>
#include <QHash>
#include <QSet>
#include <QUrl>

using namespace Qt::StringLiterals;

struct QVFilesLibrary::Working {
    QHash<QUrl, std::shared_ptr<QVItem>> itemsByURL; // content URL -> movie, episode or video
    MovieList movies;
    SeriesList series;
    ItemList videos;
    QHash<const QVEpisode*, std::shared_ptr<QVSeriesItem>> seriesOfEpisode; // listed episodes
    QHash<const QVSeriesItem*, qsizetype> episodeCounts;                    // listed series
    QSet<QUrl> provisional; // listed as plain videos until the running parse answers
    // The kept listing: the files' stamps, whether the first batch looked at it, whether
    // it listed any file (then the parse's answer replaces what it listed), and the
    // bytes last kept.
    QHash<QUrl, QVFilesListing::Stamp> stamps;
    bool keptListingRead = false;
    std::optional<QVFilesListing::Kept> kept; // read ahead, while the files are gathered
    bool listedFromKept = false;
    QByteArray keptBytes;
};

namespace {

// The content URL of the item that plays `item`; empty when there is none.
QUrl contentURLOf(const std::shared_ptr<QVItem>& item) {
    if (!item)
        return {};
    const auto playable = QVItem::playableItemWithItem(item);
    if (!playable)
        return {};
    return playable->contentURL().value_or(QUrl());
}

// A copy with a buffer of its own. A list handed to the main thread must not share its
// buffer with the queue's working list: when the main thread drops its copy, the queue's
// next removal edits the buffer in place, and the sharing count is read without an order
// that would make the main thread's earlier reads happen before that edit.
template <typename List>
std::optional<List> unshared(const std::optional<List>& list) {
    if (!list)
        return std::nullopt;
    return List(list->cbegin(), list->cend());
}

template <typename List>
void sortList(List& list) {
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
        return a->title().compare(b->title(), Qt::CaseInsensitive) < 0;
    });
}

} // namespace

void QVFilesLibrary::initializeInternalState() {
    m_hasRequestedFiles = false;
    m_hasReceivedFiles = false;
    m_gathering = false;
    m_parsesUnderway = 0; // the parses under way belong to the generation that ends
    m_movies.clear();
    m_series.clear();
    m_videos.clear();
    m_sourceObserver.reset();
    const quint64 generation = ++m_generation;
    // Work of the previous generation still queued finds the generation changed.
    m_queue->async([self = shared_from_this(), generation] {
        if (self->m_generation == generation)
            self->m_working = std::make_shared<Working>();
    });
}

namespace {

// Records an item under its content URL; a file already listed is not listed twice.
bool record(QVFilesLibrary::Working& working, const std::shared_ptr<QVItem>& item) {
    const QUrl url = contentURLOf(item);
    if (url.isEmpty() || working.itemsByURL.contains(url))
        return false;
    working.itemsByURL.insert(url, item);
    return true;
}

// Appends the new items of `incoming` to `list`; returns the sorted list when it grew.
template <typename List>
std::optional<List> appended(QVFilesLibrary::Working& working, List& list, const List& incoming) {
    List grown = list;
    for (const auto& item : incoming) {
        if (record(working, item))
            grown.append(item);
    }
    if (grown.size() == list.size())
        return std::nullopt;
    sortList(grown);
    list = grown;
    return grown;
}

// Adds the episodes of a series already listed to it (on the main thread, through
// `added`), and lists the other series.
std::optional<QVFilesLibrary::SeriesList> mergedSeries(QVFilesLibrary::Working& working,
                                                       const QVFilesLibrary::SeriesList& incoming,
                                                       QVFilesLibrary::EpisodeChanges& added) {
    QHash<QString, std::shared_ptr<QVSeriesItem>> seriesById;
    for (const auto& current : working.series) {
        if (!current->imdbID().isEmpty())
            seriesById.insert(current->imdbID(), current);
    }
    bool changed = false;
    QVFilesLibrary::SeriesList grown = working.series;
    for (const auto& series : incoming) {
        if (!series)
            continue;
        const auto existing = series->imdbID().isEmpty() ? nullptr : seriesById.value(series->imdbID());
        const QVSeriesItem::EpisodeList episodes = series->episodes(); // a copy: removals change the list
        for (const auto& episode : episodes) {
            if (!record(working, episode)) {
                if (!existing)
                    series->removeEpisode(episode); // not shown yet: still this queue's
            } else if (existing) {
                added.append({existing, episode});
                working.seriesOfEpisode.insert(episode.get(), existing);
                ++working.episodeCounts[existing.get()];
                changed = true;
            } else {
                working.seriesOfEpisode.insert(episode.get(), series);
            }
        }
        if (!existing && !series->episodes().isEmpty()) {
            working.episodeCounts.insert(series.get(), series->episodes().size());
            grown.append(series);
            if (!series->imdbID().isEmpty())
                seriesById.insert(series->imdbID(), series);
            changed = true;
        }
    }
    if (!changed)
        return std::nullopt;
    sortList(grown);
    working.series = grown;
    return grown;
}

// Takes the plain videos listed for files that the parse placed as movies or episodes
// out of the videos; returns whether any was taken. Files it left unidentified keep the
// item they are listed with.
bool dropIdentified(QVFilesLibrary::Working& working, const QVFilesLibrary::MovieList& movies,
                    const QVFilesLibrary::SeriesList& series) {
    if (working.provisional.isEmpty())
        return false;
    bool dropped = false;
    const auto drop = [&](const std::shared_ptr<QVItem>& identified) {
        const QUrl url = contentURLOf(identified);
        if (url.isEmpty() || !working.provisional.remove(url))
            return;
        working.videos.removeOne(working.itemsByURL.take(url));
        dropped = true;
    };
    for (const auto& movie : movies)
        drop(movie);
    for (const auto& entry : series) {
        if (entry) {
            for (const auto& episode : entry->episodes())
                drop(episode);
        }
    }
    return dropped;
}

} // namespace

namespace {

// Lists `items` as plain videos until the running parse answers; a file already listed
// stays as it is.
std::optional<QVFilesLibrary::ItemList> listedUntilAnswered(QVFilesLibrary::Working& working,
                                                            const QVFilesLibrary::ItemList& items) {
    for (const auto& item : items) {
        const QUrl url = contentURLOf(item);
        if (!url.isEmpty() && !working.itemsByURL.contains(url))
            working.provisional.insert(url);
    }
    return appended(working, working.videos, items);
}

} // namespace

void QVFilesLibrary::listProvisionally(quint64 generation, const QVFilesSourceProtocol::FileList& files) {
    if (m_generation != generation || !m_working)
        return;
    ItemList videos;
    videos.reserve(files.size());
    for (const auto& file : files)
        videos.append(QVFileItem::itemWithFile(file));
    Lists lists;
    lists.videos = listedUntilAnswered(*m_working, videos);
    if (lists.videos)
        publish(generation, std::move(lists), false);
}

void QVFilesLibrary::listEarly(quint64 generation, const Lists& early) {
    if (m_generation != generation || !m_working)
        return;
    Working& working = *m_working;
    const MovieList movies = early.movies.value_or(MovieList());
    const SeriesList series = early.series.value_or(SeriesList());
    // Files listed as plain videos before the parse placed them move to their movie or series.
    const bool videosDropped = dropIdentified(working, movies, series);
    Lists lists;
    lists.movies = appended(working, working.movies, movies);
    lists.series = mergedSeries(working, series, lists.addedEpisodes);
    lists.videos = listedUntilAnswered(working, early.videos.value_or(ItemList()));
    if (videosDropped && !lists.videos)
        lists.videos = working.videos;
    if (lists.movies || lists.series || lists.videos)
        publish(generation, std::move(lists), false);
}

void QVFilesLibrary::merge(quint64 generation, const MovieList& movies, const SeriesList& series,
                           const ItemList& videos) {
    // Runs on the library's queue, right after the parse it merges.
    if (m_generation != generation || !m_working)
        return;
    Working& working = *m_working;
    const bool videosDropped = dropIdentified(working, movies, series);
    // Parses run one at a time, each listing its own files: none is provisional after it.
    working.provisional.clear();
    Lists lists;
    lists.movies = appended(working, working.movies, movies);
    lists.series = mergedSeries(working, series, lists.addedEpisodes);
    lists.videos = appended(working, working.videos, videos);
    if (videosDropped && !lists.videos)
        lists.videos = working.videos;
    publish(generation, std::move(lists), false);
}

void QVFilesLibrary::removeFiles(const QVFilesSourceProtocol::FileList& files) {
    if (files.isEmpty())
        return;
    std::weak_ptr<QVFilesLibrary> weak = weak_from_this();
    const quint64 generation = m_generation;
    m_queue->async([weak, generation, files, store = listingStore(), sourceId = rootGroupId()] {
        auto self = weak.lock();
        if (!self || self->m_generation != generation || !self->m_working)
            return;
        Working& working = *self->m_working;
        Lists lists;
        for (const auto& file : files) {
            if (!file)
                continue;
            const std::shared_ptr<QVItem> item = working.itemsByURL.take(file->URL());
            if (!item)
                continue;
            if (auto movie = std::dynamic_pointer_cast<QVMovieItem>(item)) {
                if (working.movies.removeOne(movie))
                    lists.movies = working.movies;
            } else if (auto episode = std::dynamic_pointer_cast<QVEpisode>(item)) {
                const auto series = working.seriesOfEpisode.take(episode.get());
                if (!series)
                    continue;
                lists.removedEpisodes.append({series, episode});
                if (--working.episodeCounts[series.get()] > 0)
                    continue;
                working.episodeCounts.remove(series.get());
                if (working.series.removeOne(series))
                    lists.series = working.series;
            } else if (working.videos.removeOne(item)) {
                lists.videos = working.videos;
            }
        }
        self->publish(generation, std::move(lists), true);
        self->keepListing(generation, store, sourceId);
    });
}

void QVFilesLibrary::publish(quint64 generation, Lists lists, bool fromRemoval) {
    lists.movies = unshared(lists.movies);
    lists.series = unshared(lists.series);
    lists.videos = unshared(lists.videos);
    std::weak_ptr<QVFilesLibrary> weak = weak_from_this();
    platform::dispatchAsyncMain([weak, generation, lists = std::move(lists), fromRemoval] {
        auto self = weak.lock();
        if (self && self->m_generation == generation)
            self->replaceContent(lists, fromRemoval);
    });
}

namespace {

// What the working lists hold, file by file; `carriesRecords` when an item holds the
// service's record of its title, which a kept listing does not keep.
QList<QVFilesListing::Entry> entriesOf(const QVFilesLibrary::Working& working, bool* carriesRecords = nullptr) {
    QList<QVFilesListing::Entry> entries;
    entries.reserve(working.itemsByURL.size());
    for (auto it = working.itemsByURL.cbegin(); it != working.itemsByURL.cend(); ++it) {
        QVFilesListing::Entry entry{it.key(), QVFilesListing::Entry::Video, nullptr, 0, {}};
        std::shared_ptr<QVIMDBItem> titled;
        if (auto movie = std::dynamic_pointer_cast<QVMovieItem>(it.value())) {
            entry.kind = QVFilesListing::Entry::Movie;
            titled = movie;
        } else if (auto episode = std::dynamic_pointer_cast<QVEpisode>(it.value())) {
            entry.kind = QVFilesListing::Entry::Episode;
            titled = working.seriesOfEpisode.value(episode.get());
            entry.season = episode->season();
            entry.episodes = episode->episodeNumbers();
        }
        if (titled) {
            entry.title = titled->imdbItem();
            if (carriesRecords && titled->titleInfo())
                *carriesRecords = true;
        }
        entries.append(entry);
    }
    return entries;
}

} // namespace

void QVFilesLibrary::listKept(quint64 generation, const QVFilesSourceProtocol::FileList& files,
                              const std::shared_ptr<QVFilesListing::Store>& store, const QString& sourceId) {
    if (m_generation != generation || !m_working)
        return;
    Working& working = *m_working;
    QElapsedTimer clock;
    clock.start();
    for (const auto& file : files)
        working.stamps.insert(file->URL(), QVFilesListing::stampOf(*file));
    const qint64 stamped = clock.elapsed();
    if (std::exchange(working.keptListingRead, true))
        return;
    if (!working.kept) {
        if (const std::optional<QByteArray> bytes = store->listing(sourceId))
            working.kept.emplace(*bytes);
    }
    const std::optional<QVFilesListing::Kept> kept = std::exchange(working.kept, std::nullopt);
    if (!kept)
        return;
    working.keptBytes = kept->bytes();
    QVFilesListing::Lists found = kept->listsFor(files, working.stamps);
    if (found.placed == 0)
        return;
    working.listedFromKept = true;
    QVDebugLog(u"parser", u"listed %1 movies, %2 series and %3 videos of %4 files as kept, in %5 ms (%6 ms the stamps)"_s,
               found.movies.size(), found.series.size(), found.videos.size(), files.size(), clock.elapsed(), stamped);
    Lists lists;
    lists.movies = appended(working, working.movies, found.movies);
    lists.series = mergedSeries(working, found.series, lists.addedEpisodes);
    lists.videos = appended(working, working.videos, found.videos);
    publish(generation, std::move(lists), false);
}

void QVFilesLibrary::readKeptAhead(quint64 generation, const std::shared_ptr<QVFilesListing::Store>& store,
                                   const QString& sourceId) {
    if (m_generation != generation || !m_working || m_working->keptListingRead || m_working->kept)
        return;
    QElapsedTimer clock;
    clock.start();
    const std::optional<QByteArray> bytes = store->listing(sourceId);
    const qint64 read = clock.elapsed();
    if (bytes)
        m_working->kept.emplace(*bytes);
    QVDebugLog(u"parser", u"read the kept listing (%1 bytes) in %2 ms, its layout in %3 ms"_s,
               bytes ? bytes->size() : 0, read, clock.elapsed() - read);
}

void QVFilesLibrary::mergeOverKept(quint64 generation, const MovieList& movies, const SeriesList& series,
                                   const ItemList& videos) {
    // What the kept listing showed stands only until the parse answers: files that
    // changed kind, title or episodes while the program was off take their new places.
    if (m_generation != generation || !m_working)
        return;
    auto truth = std::make_shared<Working>();
    truth->stamps = m_working->stamps;
    truth->keptListingRead = true;
    truth->keptBytes = m_working->keptBytes;
    Lists unused;
    appended(*truth, truth->movies, movies);
    mergedSeries(*truth, series, unused.addedEpisodes);
    appended(*truth, truth->videos, videos);
    bool carriesRecords = false;
    const QByteArray answered = QVFilesListing::encode(entriesOf(*truth, &carriesRecords), truth->stamps);
    if (!carriesRecords && answered == QVFilesListing::encode(entriesOf(*m_working), m_working->stamps)) {
        m_working->listedFromKept = false; // what is shown is what the parse found
        return;
    }
    m_working = truth;
    publish(generation, Lists{truth->movies, truth->series, truth->videos, {}, {}}, false);
}

void QVFilesLibrary::keepListing(quint64 generation, const std::shared_ptr<QVFilesListing::Store>& store,
                                 const QString& sourceId) {
    if (!store || m_generation != generation || !m_working)
        return;
    Working& working = *m_working;
    const QByteArray bytes = QVFilesListing::encode(entriesOf(working), working.stamps);
    if (bytes == working.keptBytes)
        return;
    working.keptBytes = bytes;
    store->keep(sourceId, bytes);
}

bool QVFilesLibrary::listedFromKept() const { return m_working && m_working->listedFromKept; }
