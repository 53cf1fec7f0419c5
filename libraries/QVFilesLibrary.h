#pragma once
// A browsable library over one files source: the catalogue's file identification
// sorts the source's files into movies, series and other videos, and the three
// lists follow the source's changes. One root group with up to four sections:
// "all", "movies", "series" ("TV Shows") and "videos" ("Others").
//
// Threads: every public member on the main thread; completions on the main thread.
// Recording, merging and removing run in order on the library's serial queue
// "QVFilesLibrary", which alone holds the working lists and the URL index. A parse that
// has not answered within a moment (the catalogue's look-ups of a first start) lists its
// files as plain videos meanwhile, so that their names show at once; its answer then
// moves the files it identified to the movies and series. The main
// thread only swaps in finished copies and adds episodes to (or takes them from) the
// series items it shows, which the queue never changes once they are shown. A reset (prepareForReload) starts a new
// generation, and work of an older one is dropped. Made with create().

#include "libraries/QVImdbParserProtocol.h"
#include "libraries/QVLibraryProtocol.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/NotificationCenter.h"

#include <QHash>
#include <QLatin1StringView>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

class QVEpisode;
namespace QVFilesListing {
class Store;
}


// How long a files library's requests wait for the first batch, and how long a parse
// may take before its files are listed as plain videos while the catalogue answers.
struct QVFilesLibraryTiming {
    std::chrono::milliseconds wait{30000};
    std::chrono::milliseconds provisional{200};
};

class QVFilesLibrary : public QVLibraryProtocol, public std::enable_shared_from_this<QVFilesLibrary> {
public:
    using MovieList = QVImdbParserProtocol::MovieList;
    using SeriesList = QVImdbParserProtocol::SeriesList;
    using ItemList = QVItem::ItemList;

    // Files below this size are left out while "ignore-small-videos" is on.
    static constexpr qint64 SmallVideoSize = 52428800;

    using Timing = QVFilesLibraryTiming;

    // Keeps the source, resets and asks it for its files.
    [[nodiscard]] static std::shared_ptr<QVFilesLibrary> create(std::shared_ptr<QVFilesSourceProtocol> source,
                                                                std::shared_ptr<QVImdbParserProtocol> parser,
                                                                Timing timing = Timing());
    ~QVFilesLibrary() override;

    const std::shared_ptr<QVFilesSourceProtocol>& source() const { return m_source; }

    QString className() const override;
    QString libraryTitle() const override { return m_source->libraryTitle(); }
    qint64 libraryType() const override { return m_source->libraryType(); }
    std::optional<QImage> libraryImage() const override { return m_source->libraryImage(); }
    std::optional<bool> isRemote() const override { return m_source->sourceIsRemote(); }
    std::optional<QString> loadingInformativeText() const override { return m_loadingText; }
    // From the request of the source's files until every parse under way has been merged.
    bool isLoading() const override { return m_gathering || m_parsesUnderway > 0; }
    void setLoadingTextChangedHandler(std::function<void()> handler) { m_loadingTextChanged = std::move(handler); }
    QString rootGroupId() const { return m_source->sourceId(); }

    // The group id is not looked at: the answer is always the root group.
    void groupWithId(const QString& groupId, const GroupCompletion& completion) override;
    // The whole section in one page; an unknown section gives nothing, without error.
    void itemsInGroup(const std::shared_ptr<QVGroup>& group, const std::shared_ptr<QVSection>& section,
                      const QVariant& continuation, const ItemsCompletion& completion) override;
    bool prepareForReload() override;
    bool mostRecentSeriesEpisodeWithImdbID(const QString& imdbID, const EpisodeCompletion& completion) override;

    // Waits, up to `limit`, until every parse that has answered has had its listing
    // handed to the listing store. A quit calls it before the caches close, so that a
    // program closed just after its parse still lists at once on its next start. False
    // when the limit passed first. Main thread.
    bool waitForKeptListing(std::chrono::milliseconds limit);

    const MovieList& movies() const { return m_movies; }
    const SeriesList& series() const { return m_series; }
    const ItemList& videos() const { return m_videos; }

    // Where every files library keeps its last listing between starts; none by default.
    // Set before the libraries are made.
    static void setListingStore(std::shared_ptr<QVFilesListing::Store> store);
    [[nodiscard]] static std::shared_ptr<QVFilesListing::Store> listingStore();

    // Whether a file passes the "ignore-small-videos" rule.
    [[nodiscard]] static bool shouldIncludeFile(const QVFileProtocol& file);
    // Ascending by title, without regard to case.
    static void sortItems(ItemList& items);

    struct Working; // the lists and the URL index, on the serial queue

    // Episodes to add to or take from series already shown, in order.
    using EpisodeChanges = QList<std::pair<std::shared_ptr<QVSeriesItem>, std::shared_ptr<QVEpisode>>>;

private:
    // What the queue hands to the main thread: the lists that changed, and the
    // episodes of series it shows (a series item is only changed where it is read).
    struct Lists {
        std::optional<MovieList> movies;
        std::optional<SeriesList> series;
        std::optional<ItemList> videos;
        EpisodeChanges addedEpisodes;
        EpisodeChanges removedEpisodes;
    };

    QVFilesLibrary(std::shared_ptr<QVFilesSourceProtocol> source, std::shared_ptr<QVImdbParserProtocol> parser,
                   Timing timing);

    void initializeInternalState();
    void initializeFilesIfNeeded();
    // "ignore-small-videos" is read as files are taken in; a change takes the small
    // files of the source in or out again at once, without waiting for a new start.
    void observeSmallVideoRule();
    void smallVideoRuleDidChange();
    // Asks the source for its files and hands them to `then` on the main thread, unless the
    // library is gone or was reset meanwhile; `ahead`, when given, gets them first, on the
    // thread the source answers on, with the generation they were asked for.
    using AheadOfMain = std::function<void(QVFilesLibrary&, quint64, const QVFilesSourceProtocol::FileList&)>;
    void withSourceFiles(std::function<void(QVFilesLibrary&, const QVFilesSourceProtocol::FileList&)> then,
                         AheadOfMain ahead = {});
    // The files a library takes in of those its source lists. Any thread.
    [[nodiscard]] static QVFilesSourceProtocol::FileList includedFiles(const QVFilesSourceProtocol::FileList& files);
    void didReceiveFiles(const QVFilesSourceProtocol::FileList& files);
    void sourceFilesDidChange(const platform::Notification& notification);
    void removeFiles(const QVFilesSourceProtocol::FileList& files);
    // On the library queue.
    void listProvisionally(quint64 generation, const QVFilesSourceProtocol::FileList& files);
    // The parse's early answer: its movies and series for good, its other files as
    // plain videos until it answers.
    void listEarly(quint64 generation, const Lists& early);
    void merge(quint64 generation, const MovieList& movies, const SeriesList& series, const ItemList& videos);
    // The kept listing of the files of the first batch, listed before the parse runs;
    // every batch's stamps are noted for the listing kept after it.
    void listKept(quint64 generation, const QVFilesSourceProtocol::FileList& files,
                  const std::shared_ptr<QVFilesListing::Store>& store, const QString& sourceId);
    // Reads the kept listing while the source still gathers its files.
    void readKeptAhead(quint64 generation, const std::shared_ptr<QVFilesListing::Store>& store, const QString& sourceId);
    // The parse's answer over a kept listing: replaces what that listing showed.
    void mergeOverKept(quint64 generation, const MovieList& movies, const SeriesList& series, const ItemList& videos);
    void keepListing(quint64 generation, const std::shared_ptr<QVFilesListing::Store>& store, const QString& sourceId);
    bool listedFromKept() const;
    void publish(quint64 generation, Lists lists, bool fromRemoval);
    void replaceContent(const Lists& lists, bool fromRemoval);
    void groupWithIdWaiting(const GroupCompletion& completion, std::chrono::milliseconds wait);
    // Runs `then` on a later turn of the main thread: once the first batch is placed, or
    // once `wait` has passed without it, whichever comes first.
    void waitForFirstBatch(std::chrono::milliseconds wait, std::function<void()> then);
    // The first batch is placed: the requests waiting for it go on.
    void didPlaceFirstBatch();
    void itemsWaiting(const QString& sectionId, const ItemsCompletion& completion, std::chrono::milliseconds wait);
    std::shared_ptr<QVGroup> rootGroup() const;
    void setLoadingText(const QString& text);
    // Announces the end of the loading, once nothing is gathered or parsed any more.
    void loadingMayHaveEnded();
    void postUpdate(const QString& sectionId) const;

    const std::shared_ptr<QVFilesSourceProtocol> m_source;
    const std::shared_ptr<QVImdbParserProtocol> m_parser;
    const Timing m_timing;
    const platform::DispatchQueuePtr m_queue;
    std::shared_ptr<Working> m_working; // touched only on m_queue
    // Parses that have answered and whose listing is not kept yet. Any thread.
    struct UnkeptAnswers {
        std::mutex mutex;
        std::condition_variable kept;
        int count = 0;
    };
    const std::shared_ptr<UnkeptAnswers> m_unkeptAnswers = std::make_shared<UnkeptAnswers>();
    std::atomic<quint64> m_generation{0};

    // Main thread only.
    bool m_hasRequestedFiles = false;
    bool m_hasReceivedFiles = false;
    bool m_hasAnswered = false;
    // Requests waiting for the first batch, each emptied once it has run.
    QList<std::shared_ptr<std::function<void()>>> m_waitingForFiles;
    MovieList m_movies;
    SeriesList m_series;
    ItemList m_videos;
    std::optional<QString> m_loadingText;
    bool m_gathering = false;  // the source's files are asked for
    int m_parsesUnderway = 0;  // parses of this generation not yet merged
    std::function<void()> m_loadingTextChanged;
    platform::ScopedObserver m_sourceObserver;
    platform::ScopedObserver m_settingsObserver;
};
