/*
 * Carries one Batch through a fixed chain: parseFiles() fills it and starts the offline parse,
 * localMerge() places what that parse recognised and collects the rest in forServer, and
 * serverMerge() places those from the service's answer and posts the completion to the main queue.
 * The steps follow one another, so only the workers inside localMerge() compete for the batch's
 * collections. The lambdas passed along hold the batch and, until the last merge, the parser,
 * which keeps both alive without the caller's help.
 */
#include "catalogue/QVImdbParser.h"

#include "catalogue/QVEpisode.h"
#include "catalogue/QVFileProtocol.h"
#include "catalogue/QVFileServices.h"
#include "catalogue/QVMovieItem.h"
#include "catalogue/QVSeriesItem.h"
#include "catalogue/QVTitleInfo.h"
#include "core/BundleQV.h"
#include "core/QVLog.h"
#include "platform/dispatch/DispatchGroup.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/ProcessSetup.h"

#include <QDateTime>
#include <QThread>

#include <mutex>

using namespace Qt::StringLiterals;

namespace {

// The item of a file when no file item is plugged in: named and keyed by the file.
class PlainFileItem : public QVItem {
public:
    // The file must not be null, since title() and basename() read it unchecked; parseFiles()
    // drops null entries before items are made.
    explicit PlainFileItem(std::shared_ptr<QVFileProtocol> file)
        : m_file(std::move(file)) {}
    QString title() const override { return m_file->basename(); }
    qint64 itemType() const override { return TypePlayable; }
    std::optional<QString> basename() const override { return m_file->basename(); }
    std::shared_ptr<QVFileProtocol> file() const override { return m_file; }

private:
    std::shared_ptr<QVFileProtocol> m_file;
};

// Wall-clock time in seconds, used only for the durations in the debug log, so a clock change
// during a batch skews a logged figure and nothing else.
double seconds() {
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

platform::DispatchQueuePtr highQueue() {
    return platform::DispatchQueue::global(platform::DispatchPriority::High);
}

} // namespace

// The working state of one batch; each collection and each series has its own lock.
struct QVImdbParser::Batch {
    struct Series {
        std::shared_ptr<QVSeriesItem> item;
        // Held by pointer because a Series is copied in and out of the hash and a std::mutex
        // cannot be copied; all copies of an entry thus lock the same mutex.
        std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
        // Null for a series made from a service record. answerEarly() reads it before any such
        // series is added.
        std::shared_ptr<IMDBItem> imdb; // the catalogue item a local series was made from
    };
    FileList files;
    double start = 0;
    std::mutex moviesMutex;
    QList<std::shared_ptr<QVMovieItem>> movies;
    std::mutex seriesMutex;
    QHash<QString, Series> series;
    std::mutex serverMutex;
    FileList forServer;
    std::mutex unidentifiedMutex;
    QList<std::shared_ptr<QVItem>> unidentified;
    Completion completion;
    EarlyAnswer early;

    void addMovie(std::shared_ptr<QVMovieItem> movie) {
        std::lock_guard lock(moviesMutex);
        movies.append(std::move(movie));
    }
    // The series stored under `imdbID`, made by `make` when there is none, in one step.
    Series seriesFor(const QString& imdbID, const std::function<Series()>& make) {
        // One lock covers both the search and the insertion, so two workers that meet the same new
        // series cannot each create it and split its episodes.
        std::lock_guard lock(seriesMutex);
        auto found = series.find(imdbID);
        if (found == series.end())
            found = series.insert(imdbID, make());
        // Returns a copy, which stays usable when a later insertion moves the hash's entries; it
        // still shares the item and the mutex with the stored one.
        return *found;
    }
    void addEpisode(const Series& target, qint64 season, const QList<qint64>& numbers,
                    const std::shared_ptr<QVItem>& item) {
        // The episode is built before the lock is taken, so workers adding to one series wait for
        // each other only while appending.
        auto episode = std::make_shared<QVEpisode>(season, numbers, item);
        std::lock_guard lock(*target.mutex);
        target.item->addEpisodeWhileBuilding(episode); // the batch's own until it completes
    }
};

QVImdbParser::QVImdbParser(std::shared_ptr<IMDBParser> parser, std::shared_ptr<QVAPI> api)
    : m_parser(parser ? std::move(parser) : std::make_shared<IMDBParser>())
    , m_api(std::move(api)) {
    // The extension list is set on the IMDBParser class, not on one parser, so it is applied once
    // per process. An empty list from the bundle is ignored and leaves the parser's own setting
    // alone.
    static std::once_flag extensions;
    std::call_once(extensions, [] {
        const QStringList types = BundleQV::supportedFileTypes();
        if (!types.isEmpty())
            IMDBParser::setVideoFileTypes(types);
    });
}

// Chosen at each call, not in the constructor, so the shared client is not requested until some
// file has to go to the service.
std::shared_ptr<QVAPI> QVImdbParser::api() const {
    return m_api ? m_api : QVAPI::sharedAPI();
}

std::shared_ptr<QVItem> QVImdbParser::itemWithFile(const std::shared_ptr<QVFileProtocol>& file) {
    // The plugged-in function may decline a file by returning null; the plain item then stands in,
    // so callers always get an item.
    if (const auto make = QVFileServices::itemWithFileFunction()) {
        if (auto item = make(file))
            return item;
    }
    return std::make_shared<PlainFileItem>(file);
}

void QVImdbParser::parseFiles(const FileList& files, Completion completion, IMDBParser::Progress progress,
                              EarlyAnswer early) {
    auto batch = std::make_shared<Batch>();
    for (const auto& file : files) {
        if (file)
            batch->files.append(file);
    }
    batch->start = seconds();
    batch->completion = std::move(completion);
    batch->early = std::move(early);
    // Each file is looked up under the name identification sends for it: a name that is
    // not UTF-8 is read as Latin-1, never with U+FFFD.
    QStringList names;
    // Files without a name are not looked up, but they stay in the batch and localMerge() passes
    // them on to the service.
    for (const auto& file : std::as_const(batch->files)) {
        const QString name = file->identificationName();
        if (!name.isEmpty())
            names.append(name);
    }
    // Requires the parser to be owned by a std::shared_ptr; otherwise shared_from_this() throws
    // std::bad_weak_ptr.
    auto self = shared_from_this();
    m_parser->parseFilenames(
        names,
        [self, batch](const IMDBParser::Results& results) {
            QVDebugLog(u"parser", u"took %1 in IMDBParser to parse %2 items"_s, seconds() - batch->start,
                       batch->files.size());
            // Moves the merge off the thread that reports the parse, so that thread is not held
            // while items are built.
            highQueue()->async([self, batch, results] { self->localMerge(batch, results); });
        },
        std::move(progress));
}

void QVImdbParser::localMerge(const std::shared_ptr<Batch>& batch, const IMDBParser::Results& results) {
    // Runs on several workers at once. It refers to the results without copying them, which is
    // valid only because this method waits for the group before it returns.
    const auto place = [batch, &results](const std::shared_ptr<QVFileProtocol>& file) {
        const QString name = file ? file->identificationName() : QString();
        const auto result = name.isEmpty() ? nullptr : results.value(name);
        const auto imdb = result ? result->item() : nullptr;
        if (imdb && imdb->type() == IMDBItem::TypeMovie) {
            auto movie = std::make_shared<QVMovieItem>(imdb);
            movie->setItem(itemWithFile(file));
            batch->addMovie(movie);
        } else if (imdb && imdb->type() == IMDBItem::TypeSeries) {
            // The first file of a series to arrive supplies the catalogue item for it; later files
            // with the same identifier only add their episodes.
            const auto series = batch->seriesFor(imdb->imdbId(), [&] {
                return Batch::Series{std::make_shared<QVSeriesItem>(imdb), std::make_shared<std::mutex>(), imdb};
            });
            batch->addEpisode(series, result->season(), result->episodes(), itemWithFile(file));
        } else {
            // Reached by a file with no name, no result, a result without an item, or an item that
            // is neither movie nor series.
            std::lock_guard lock(batch->serverMutex);
            batch->forServer.append(file);
        }
    };
    // Several files at once, a share of the batch per worker.
    const qsizetype workers = std::max<qsizetype>(1, std::min<qsizetype>(QThread::idealThreadCount(), batch->files.size()));
    platform::DispatchGroup group;
    for (qsizetype worker = 0; worker < workers; ++worker) {
        group.async(highQueue(), [batch, place, worker, workers] {
            // Workers step through the list in strides: with 10 files and 4 workers, worker 1
            // takes indexes 1, 5 and 9. No index is visited twice, and no shared counter is
            // needed.
            for (qsizetype index = worker; index < batch->files.size(); index += workers)
                place(batch->files[index]);
        });
    }
    (void)group.wait();
    // Must stay after the wait and before the request: answerEarly() reads the collections without
    // locks.
    if (batch->early)
        answerEarly(*batch);
    QVDebugLog(u"parser", u"sending %1 files for server resolution"_s, batch->forServer.size());
    auto self = shared_from_this();
    // The request's error is dropped here; without titles, serverMerge() lists the files as
    // unidentified and the batch still completes. With nothing to send, the merge runs at once on
    // this thread.
    identifyFiles(batch->forServer, [self, batch](const auto& titles, const auto& seasons, const auto& episodes,
                                                  const auto&) { self->serverMerge(batch, titles, seasons, episodes); });
}

void QVImdbParser::answerEarly(const Batch& batch) {
    // Between the merges nothing else touches the batch. The server's merge may add
    // episodes to the batch's series, so the receiver gets series and episodes of its
    // own; the movies and file items are not changed after they are made.
    QList<std::shared_ptr<QVSeriesItem>> series;
    for (const Batch::Series& entry : batch.series) {
        // Built from the same catalogue item as the batch's series. The episodes below are new
        // objects too, but they share the file items.
        auto copy = std::make_shared<QVSeriesItem>(entry.imdb);
        for (const auto& episode : entry.item->episodes())
            copy->addEpisodeWhileBuilding(std::make_shared<QVEpisode>(episode->season(), episode->episodeNumbers(), episode->item()));
        series.append(copy);
    }
    QList<std::shared_ptr<QVItem>> waiting;
    waiting.reserve(batch.forServer.size());
    // serverMerge() asks itemWithFile() again for these files, so a receiver should not count on
    // meeting the same objects in the completion.
    for (const auto& file : batch.forServer)
        waiting.append(itemWithFile(file));
    batch.early(batch.movies, series, waiting);
}

void QVImdbParser::serverMerge(const std::shared_ptr<Batch>& batch,
                               const std::optional<QHash<QString, std::shared_ptr<QVTitleInfo>>>& titles,
                               const std::optional<QHash<QString, qint64>>& seasons,
                               const std::optional<QHash<QString, QList<qint64>>>& episodes) {
    for (const auto& file : batch->forServer) {
        const QString name = file ? file->basename() : QString();
        const auto fileItem = itemWithFile(file);
        const auto record = titles ? titles->value(name) : nullptr;
        if (record && record->titleType() == QVTitleInfo::TitleTypeMovie) {
            auto movie = std::make_shared<QVMovieItem>(record);
            movie->setItem(fileItem);
            batch->addMovie(movie);
        } else if (record && record->titleType() == QVTitleInfo::TitleTypeSeries) {
            // Local episodes are keyed by the catalogue identifier; look for it among the series.
            Batch::Series target;
            {
                std::lock_guard lock(batch->seriesMutex);
                // Compares each item's own identifier instead of using the hash key. Series added
                // earlier in this loop are found as well, so two files of one new series share an
                // entry.
                for (const Batch::Series& series : std::as_const(batch->series)) {
                    if (series.item->imdbID() == record->imdbID())
                        target = series;
                }
                if (!target.item) {
                    target = Batch::Series{std::make_shared<QVSeriesItem>(record), std::make_shared<std::mutex>(), nullptr};
                    batch->series.insert(record->imdbID(), target);
                }
            }
            // A name missing from an answer gives season 0 and an empty episode list; the file
            // still becomes an episode of its series.
            batch->addEpisode(target, seasons ? seasons->value(name) : 0,
                              episodes ? episodes->value(name) : QList<qint64>(), fileItem);
        } else {
            std::lock_guard lock(batch->unidentifiedMutex);
            batch->unidentified.append(fileItem);
        }
    }
    // Results come in no fixed order: workers append movies as they finish, and a QHash does not
    // keep insertion order.
    platform::dispatchAsyncMain([batch] {
        QVDebugLog(u"parser", u"took %1 to parse %2 items"_s, seconds() - batch->start, batch->files.size());
        QList<std::shared_ptr<QVSeriesItem>> series;
        for (const Batch::Series& entry : std::as_const(batch->series))
            series.append(entry.item);
        if (batch->completion)
            batch->completion(batch->movies, series, batch->unidentified);
        // A large batch's look-ups and answers ran on the network thread and its merges on
        // the workers, whose allocator would keep what they freed for the rest of the
        // program's life. Given back on a worker, since that takes tens of milliseconds.
        platform::DispatchQueue::global(platform::DispatchPriority::Background)->async([] {
            platform::returnFreedMemory();
        });
    });
}

void QVImdbParser::identifyFiles(const FileList& files, QVAPI::IdentifyCompletion completion) {
    if (files.isEmpty()) {
        // Called directly on the caller's thread, with no error, since there was nothing to ask.
        if (completion)
            completion(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
        return;
    }
    api()->identifyFiles(files, [completion](const auto& titles, const auto& seasons, const auto& episodes,
                                             const auto& error) {
        // Captures by value because the answer's references may end with this callback, before the
        // queued block runs.
        highQueue()->async([=] {
            if (completion)
                completion(titles, seasons, episodes, error);
        });
    });
}

void QVImdbParser::parseFile(const std::shared_ptr<QVFileProtocol>& file, ItemCompletion completion) {
    if (!completion)
        return;
    // One file yields at most one item, so the order of the checks loses nothing. A null file is
    // dropped by parseFiles() and completes with a null item.
    parseFiles({file}, [completion](const auto& movies, const auto& series, const auto& files) {
        std::shared_ptr<QVItem> item;
        if (!movies.isEmpty())
            item = movies.first();
        else if (!series.isEmpty())
            item = series.first();
        else if (!files.isEmpty())
            item = files.first();
        completion(item);
    });
}
