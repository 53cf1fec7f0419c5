/*
 * Packs a library's listed files into one CBOR document and rebuilds movie, series and video items
 * from it. Encoding stores each title once and lets the file arrays refer to it by index, next to
 * the size and modification time the file had. Reading goes in two steps: Kept parses the bytes
 * and indexes the files by URL, then listsFor matches them against the files present now and takes
 * only those whose stamp is unchanged. A Store carries the bytes to and from the cache under a key
 * made from the source's id.
 */
#include "libraries/QVFilesListing.h"

#include "core/QVKVCache.h"
#include "libraries/QVFileItem.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/foundation/FileURL.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <QSet>

#include <sys/stat.h>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace QVFilesListing {

namespace {

// Bumped whenever the layout changes: a listing of another layout is not read.
constexpr qint64 Layout = 2;

// Each file is an array, read by position: URL, size, modification time, kind, then for
// a movie or an episode the title's index, and for an episode its season and numbers.
enum Field : qsizetype { FileURL, FileSize, FileModified, FileKind, FileTitle, FileSeason, FileEpisodes };

// The keys must match those titleWithMap reads: a key missing there gives an empty string or zero,
// not an error.
QCborMap titleMap(const IMDBItem& item) {
    QCborMap map;
    map.insert(u"id"_s, item.imdbId());
    map.insert(u"type"_s, item.type());
    map.insert(u"title"_s, item.title());
    map.insert(u"year"_s, item.year());
    map.insert(u"end"_s, item.endYear());
    // Left out when invalid, so that reading back leaves the date unset instead of turning a
    // default 0 into 1 January 1970.
    if (item.released().isValid())
        map.insert(u"released"_s, item.released().toMSecsSinceEpoch());
    map.insert(u"countries"_s, QCborArray::fromStringList(item.countries()));
    map.insert(u"score"_s, double(item.score()));
    map.insert(u"votes"_s, item.votes());
    map.insert(u"image"_s, item.imageURL());
    return map;
}

std::shared_ptr<IMDBItem> titleWithMap(const QCborMap& map) {
    auto item = std::make_shared<IMDBItem>();
    item->setImdbId(map.value(u"id"_s).toString());
    item->setType(map.value(u"type"_s).toInteger());
    item->setTitle(map.value(u"title"_s).toString());
    item->setYear(map.value(u"year"_s).toInteger());
    item->setEndYear(map.value(u"end"_s).toInteger());
    if (map.contains(u"released"_s))
        item->setReleased(QDateTime::fromMSecsSinceEpoch(map.value(u"released"_s).toInteger(), Qt::UTC));
    QStringList countries;
    for (const QCborValue& country : map.value(u"countries"_s).toArray())
        countries.append(country.toString());
    item->setCountries(countries);
    item->setScore(float(map.value(u"score"_s).toDouble()));
    item->setVotes(map.value(u"votes"_s).toInteger());
    item->setImageURL(map.value(u"image"_s).toString());
    return item;
}

// Holds a function rather than a cache, so the cache is looked up at each use and not when the
// store is made.
class CacheStore : public Store {
public:
    explicit CacheStore(std::function<QVKVCache&()> cache) : m_cache(std::move(cache)) {}

    // Turns the cache's callback into a blocking call. The callback writes to locals captured by
    // reference, so this must not return before it has signalled.
    std::optional<QByteArray> listing(const QString& sourceId) override {
        std::optional<QByteArray> found;
        platform::DispatchSemaphore answered(0);
        // The cache completes on its own queue, never on the one this call blocks.
        m_cache().cachedDataForKey(key(sourceId), false,
                                 [&](const std::optional<QByteArray>& data, qint64, qint64) {
                                     found = data;
                                     answered.signal();
                                 });
        (void)answered.wait();
        return found;
    }

    void keep(const QString& sourceId, const QByteArray& listing) override { m_cache().cacheData(listing, key(sourceId)); }

private:
    static QString key(const QString& sourceId) { return u"files-listing:"_s + sourceId; }
    std::function<QVKVCache&()> m_cache;
};

} // namespace

// The modification time is in milliseconds: 12 s and 345678901 ns give 12345. It stays -1 for a
// URL that is not a local file or when stat fails; two such stamps then differ by size alone.
Stamp stampOf(const QVFileProtocol& file) {
    Stamp stamp{file.fileSize(), -1};
    const QUrl url = file.URL();
    if (!url.isLocalFile())
        return stamp;
    struct stat status {};
    if (::stat(platform::FileURL::pathOf(url).constData(), &status) == 0)
        stamp.modified = qint64(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1000000;
    return stamp;
}

QByteArray encode(QList<Entry> entries, const QHash<QUrl, Stamp>& stamps) {
    // Callers compare the encoded bytes to see whether anything changed, and entries may arrive in
    // hash order. Sorting by URL makes equal contents give equal bytes, title indexes included.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.url.toString(QUrl::FullyEncoded) < b.url.toString(QUrl::FullyEncoded);
    });
    QCborArray titles;
    QHash<const IMDBItem*, qint64> titleIndex;
    QCborArray files;
    for (const Entry& entry : std::as_const(entries)) {
        const auto stamp = stamps.constFind(entry.url);
        // Without a stamp a later change could not be noticed, and a movie or episode without a
        // title could not be rebuilt.
        if (stamp == stamps.cend() || (entry.kind != Entry::Video && !entry.title))
            continue;
        QCborArray file{entry.url.toString(QUrl::FullyEncoded), stamp->size, stamp->modified, qint64(entry.kind)};
        if (entry.kind != Entry::Video) {
            // Titles are told apart by pointer, not by id. Two episodes sharing one title object
            // and then a movie get indexes 0, 0 and 1, and two titles are stored.
            auto index = titleIndex.constFind(entry.title.get());
            if (index == titleIndex.cend()) {
                index = titleIndex.insert(entry.title.get(), titles.size());
                titles.append(titleMap(*entry.title));
            }
            file.append(*index);
        }
        if (entry.kind == Entry::Episode) {
            file.append(entry.season);
            QCborArray numbers;
            for (const qint64 number : entry.episodes)
                numbers.append(number);
            file.append(numbers);
        }
        files.append(file);
    }
    QCborMap listing;
    listing.insert(u"layout"_s, Layout);
    listing.insert(u"titles"_s, titles);
    listing.insert(u"files"_s, files);
    return listing.toCborValue().toCbor();
}

// Bytes without the expected layout number leave the index empty, so listsFor places nothing; the
// bytes themselves are still held.
Kept::Kept(const QByteArray& listing) : m_bytes(listing) {
    const QCborMap map = QCborValue::fromCbor(listing).toMap();
    if (map.value(u"layout"_s).toInteger() != Layout)
        return;
    m_titles = map.value(u"titles"_s).toArray();
    m_files = map.value(u"files"_s).toArray();
    m_index.reserve(m_files.size());
    for (qsizetype i = 0; i < m_files.size(); ++i)
        m_index.insert(m_files.at(i).toArray().at(FileURL).toString(), i);
}

// Files that are new, changed or unreadable in the listing are left out of the result.
Lists Kept::listsFor(const QVFilesSourceProtocol::FileList& files, const QHash<QUrl, Stamp>& stamps) const {
    Lists lists;
    // Items are made on first use and shared by title index, so a title none of the files needs is
    // never built.
    QHash<qint64, std::shared_ptr<IMDBItem>> titleItems;
    QHash<qint64, std::shared_ptr<QVSeriesItem>> seriesByTitle;
    const auto titleAt = [&](qint64 index) -> std::shared_ptr<IMDBItem> {
        // A missing index reads as -1 and ends up here too; the file is then skipped.
        if (index < 0 || index >= m_titles.size())
            return nullptr;
        auto& item = titleItems[index];
        if (!item)
            item = titleWithMap(m_titles.at(index).toMap());
        return item;
    };
    QSet<QString> seen;
    for (const auto& file : files) {
        if (!file)
            continue;
        const QString url = file->URL().toString(QUrl::FullyEncoded);
        const auto found = m_index.constFind(url);
        if (found == m_index.cend() || seen.contains(url))
            continue; // new since, or listed twice
        seen.insert(url);
        const QCborArray entry = m_files.at(*found).toArray();
        const Stamp kept{entry.at(FileSize).toInteger(-1), entry.at(FileModified).toInteger(-1)};
        // A file without a current stamp gets -2, which cannot equal the -1 that missing fields
        // read as. A file kept with time 12345 and now at 12999 is left out as well.
        if (stamps.value(file->URL(), Stamp{-2, -2}) != kept)
            continue;
        const qint64 kind = entry.at(FileKind).toInteger();
        if (kind == Entry::Video) {
            lists.videos.append(QVFileItem::itemWithFile(file));
        } else if (kind == Entry::Movie || kind == Entry::Episode) {
            const qint64 index = entry.at(FileTitle).toInteger(-1);
            const auto title = titleAt(index);
            if (!title)
                continue;
            if (kind == Entry::Movie) {
                auto movie = std::make_shared<QVMovieItem>(title);
                movie->setItem(QVFileItem::itemWithFile(file));
                lists.movies.append(movie);
            } else {
                // One series item per title index: the first episode creates and lists it, later
                // ones join it, in the order of the files passed in.
                auto& series = seriesByTitle[index];
                if (!series) {
                    series = std::make_shared<QVSeriesItem>(title);
                    lists.series.append(series);
                }
                QList<qint64> numbers;
                for (const QCborValue& number : entry.at(FileEpisodes).toArray())
                    numbers.append(number.toInteger());
                series->addEpisodeWhileBuilding(std::make_shared<QVEpisode>(entry.at(FileSeason).toInteger(), numbers,
                                                               QVFileItem::itemWithFile(file)));
            }
        } else {
            continue;
        }
        // Counts files, not items: a series with eight episodes adds eight. Zero tells the caller
        // that the listing was of no use.
        ++lists.placed;
    }
    return lists;
}

// Parses the bytes anew on each call. Holding a Kept instead allows the parsing to be done before
// the files are known.
Lists decode(const QByteArray& bytes, const QVFilesSourceProtocol::FileList& files, const QHash<QUrl, Stamp>& stamps) {
    return Kept(bytes).listsFor(files, stamps);
}

// Captures the cache by reference, so the cache must outlive the store.
std::shared_ptr<Store> storeInCache(QVKVCache& cache) {
    return std::make_shared<CacheStore>([&cache]() -> QVKVCache& { return cache; });
}

// The shared cache is first asked for when a listing is read or kept, not here.
std::shared_ptr<Store> storeInSharedCache() {
    return std::make_shared<CacheStore>([]() -> QVKVCache& { return QVKVCache::sharedCache(); });
}

} // namespace QVFilesListing
