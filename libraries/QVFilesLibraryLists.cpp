// The files library's working lists: recorded, merged and removed in order on the
// library's serial queue, then copied to the main thread.

#include "libraries/QVFilesLibrary.h"

#include "catalogue/QVEpisode.h"

#include <QHash>
#include <QUrl>

struct QVFilesLibrary::Working {
    QHash<QUrl, std::shared_ptr<QVItem>> itemsByURL; // content URL -> movie, episode or video
    MovieList movies;
    SeriesList series;
    ItemList videos;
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

void QVFilesLibrary::merge(quint64 generation, const MovieList& movies, const SeriesList& series,
                           const ItemList& videos) {
    // Runs on the library's queue, right after the parse it merges.
    {
        QVFilesLibrary* self = this;
        if (self->m_generation != generation || !self->m_working)
            return;
        Working& working = *self->m_working;
        // Record each item under its URL; a file already listed is not listed twice.
        auto record = [&working](const std::shared_ptr<QVItem>& item) {
            const QUrl url = contentURLOf(item);
            if (url.isEmpty() || working.itemsByURL.contains(url))
                return false;
            working.itemsByURL.insert(url, item);
            return true;
        };
        Lists lists;
        MovieList newMovies = working.movies;
        for (const auto& movie : movies) {
            if (record(movie))
                newMovies.append(movie);
        }
        if (newMovies.size() != working.movies.size()) {
            sortList(newMovies);
            lists.movies = working.movies = newMovies;
        }
        QHash<QString, std::shared_ptr<QVSeriesItem>> seriesById;
        for (const auto& current : working.series) {
            if (!current->imdbID().isEmpty())
                seriesById.insert(current->imdbID(), current);
        }
        bool seriesChanged = false;
        SeriesList newSeries = working.series;
        for (const auto& incoming : series) {
            if (!incoming)
                continue;
            const auto existing = incoming->imdbID().isEmpty() ? nullptr : seriesById.value(incoming->imdbID());
            const auto episodes = incoming->episodes();
            for (const auto& episode : episodes) {
                if (!record(episode)) {
                    if (!existing)
                        incoming->removeEpisode(episode);
                    continue;
                }
                if (existing) {
                    existing->addEpisode(episode);
                    seriesChanged = true;
                }
            }
            if (!existing && !incoming->episodes().isEmpty()) {
                newSeries.append(incoming);
                if (!incoming->imdbID().isEmpty())
                    seriesById.insert(incoming->imdbID(), incoming);
                seriesChanged = true;
            }
        }
        if (seriesChanged) {
            sortList(newSeries);
            lists.series = working.series = newSeries;
        }
        ItemList newVideos = working.videos;
        for (const auto& video : videos) {
            if (record(video))
                newVideos.append(video);
        }
        if (newVideos.size() != working.videos.size()) {
            sortItems(newVideos);
            lists.videos = working.videos = newVideos;
        }
        self->publish(generation, std::move(lists), false);
    }
}

void QVFilesLibrary::removeFiles(const QVFilesSourceProtocol::FileList& files) {
    if (files.isEmpty())
        return;
    std::weak_ptr<QVFilesLibrary> weak = weak_from_this();
    const quint64 generation = m_generation;
    m_queue->async([weak, generation, files] {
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
                const auto series = episode->series();
                if (!series)
                    continue;
                series->removeEpisode(episode);
                if (series->episodes().isEmpty() && working.series.removeOne(series))
                    lists.series = working.series;
            } else if (working.videos.removeOne(item)) {
                lists.videos = working.videos;
            }
        }
        self->publish(generation, std::move(lists), true);
    });
}

void QVFilesLibrary::publish(quint64 generation, Lists lists, bool fromRemoval) {
    std::weak_ptr<QVFilesLibrary> weak = weak_from_this();
    platform::dispatchAsyncMain([weak, generation, lists = std::move(lists), fromRemoval] {
        auto self = weak.lock();
        if (self && self->m_generation == generation)
            self->replaceContent(lists, fromRemoval);
    });
}
