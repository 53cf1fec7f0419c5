#pragma once
// The last listing of a files library, kept between starts so that a start over files
// it has seen shows their movies, series and videos at once, before the parse has run:
// each file by its URL, size and modification time, with the title it was listed under.
// A file whose size or time changed, or that is new, is left to the parse; a file no
// longer there is not listed. The parse's answer stands over the kept listing once it
// comes.
//
// Threads: encode() and decode() on any thread, on lists no other thread changes.
// A store's calls block the calling thread (the library's queue) until the store answers.

#include "libraries/QVFilesSourceProtocol.h"
#include "catalogue/QVItem.h"
#include "catalogue/QVMovieItem.h"
#include "catalogue/QVSeriesItem.h"

#include <QByteArray>
#include <QCborArray>
#include <QCborMap>
#include <QHash>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QVKVCache;

namespace QVFilesListing {

// What a file was listed as: a movie, an episode of a series, or a plain video.
struct Entry {
    enum Kind { Video = 0, Movie = 1, Episode = 2 };
    QUrl url;
    Kind kind = Video;
    std::shared_ptr<IMDBItem> title; // the movie's or the series' catalogue item
    qint64 season = 0;
    QList<qint64> episodes;
};

// A file's size and modification time (ms since 1970, -1 when it cannot be read, as
// for a file that is not local): a file that changed either is parsed again.
struct Stamp {
    qint64 size = -1;
    qint64 modified = -1;
    bool operator==(const Stamp&) const = default;
};
[[nodiscard]] Stamp stampOf(const QVFileProtocol& file);

// The bytes of a listing, the same for the same entries whatever their order.
[[nodiscard]] QByteArray encode(QList<Entry> entries, const QHash<QUrl, Stamp>& stamps);

// The lists a kept listing gives for `files` as they are now: only files with the kept
// stamp. Series are new items, one per title, each with its episodes.
struct Lists {
    QList<std::shared_ptr<QVMovieItem>> movies;
    QList<std::shared_ptr<QVSeriesItem>> series;
    QVItem::ItemList videos;
    qsizetype placed = 0; // how many of the files the listing placed
};
[[nodiscard]] Lists decode(const QByteArray& listing, const QVFilesSourceProtocol::FileList& files,
                           const QHash<QUrl, Stamp>& stamps);

// A kept listing read ahead, while the files are still gathered: decode() in two steps.
class Kept {
public:
    explicit Kept(const QByteArray& listing);
    [[nodiscard]] Lists listsFor(const QVFilesSourceProtocol::FileList& files, const QHash<QUrl, Stamp>& stamps) const;
    const QByteArray& bytes() const { return m_bytes; }

private:
    QByteArray m_bytes;
    QCborArray m_titles;
    QCborArray m_files;
    QHash<QString, qsizetype> m_index; // position in m_files by URL
};

// Where listings are kept, by the library's source identifier.
class Store {
public:
    virtual ~Store() = default;
    [[nodiscard]] virtual std::optional<QByteArray> listing(const QString& sourceId) = 0;
    virtual void keep(const QString& sourceId, const QByteArray& listing) = 0;
};

// Listings kept in a key-value cache under "files-listing:" and the source identifier.
// The cache must outlive the store.
[[nodiscard]] std::shared_ptr<Store> storeInCache(QVKVCache& cache);
// The same in the shared cache, opened at the first listing read or kept.
[[nodiscard]] std::shared_ptr<Store> storeInSharedCache();

} // namespace QVFilesListing
