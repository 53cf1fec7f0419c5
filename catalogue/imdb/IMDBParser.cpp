// The release-name parser's batches: the offline stage, then one series lookup per
// series name and one movie lookup per name still unresolved, on a worker that
// blocks on a dispatch group while the lookups answer on other threads. Each stage
// asks the search for all its lookups at once, so that the answers already cached
// come in one read of the cache rather than one round trip each.

#include "catalogue/imdb/IMDBParser.h"

#include "platform/dispatch/DispatchGroup.h"
#include "platform/dispatch/DispatchQueue.h"

#include <QMutex>

#include <atomic>

namespace {

// The state one batch shares with the answers of its lookups, which arrive on any
// thread in any order. Results and the unresolved list are guarded by the mutex.
class Batch : public std::enable_shared_from_this<Batch> {
public:
    Batch(std::shared_ptr<IMDBSearch> search, qint64 total, IMDBParser::Progress progress)
        : m_search(std::move(search))
        , m_total(total)
        , m_progress(std::move(progress)) {}

    // Looks every series name up; the records of a name not found become movie candidates.
    void resolveSeries(IMDBParserMatches& matches);
    void resolveMovies(const QList<IMDBParserNoMatchPtr>& candidates);
    void finish(const IMDBParser::Completion& completion);

private:
    void report(qint64 resolved);
    void storeSeries(const std::shared_ptr<IMDBItem>& item, const QList<IMDBParserSeriesMatchPtr>& records);
    void storeMovie(const std::shared_ptr<IMDBItem>& item, const IMDBParserNoMatch& record);

    std::shared_ptr<IMDBSearch> m_search;
    const qint64 m_total;
    IMDBParser::Progress m_progress;
    std::shared_ptr<std::atomic<qint64>> m_resolved = std::make_shared<std::atomic<qint64>>(0);
    platform::DispatchGroup m_group;
    QMutex m_mutex;
    IMDBParser::Results m_results;
    QList<IMDBParserNoMatchPtr> m_unresolved;
};

// A query that is empty once trimmed names nothing: it is not asked of the catalogue.
bool isQuery(const QString& query) {
    return !IMDBParser::stringByTrimmingString(query).isEmpty();
}

void Batch::report(qint64 resolved) {
    m_resolved->fetch_add(resolved);
    if (!m_progress)
        return;
    platform::DispatchQueue::main()->async(
        [progress = m_progress, counter = m_resolved, total = m_total] { progress(counter->load(), total); });
}

void Batch::storeSeries(const std::shared_ptr<IMDBItem>& item,
                        const QList<IMDBParserSeriesMatchPtr>& records) {
    report(records.size());
    QMutexLocker lock(&m_mutex);
    for (const auto& record : records)
        m_results.insert(record->filename,
                         std::make_shared<IMDBParserResult>(item, record->season, record->episodes));
}

void Batch::storeMovie(const std::shared_ptr<IMDBItem>& item, const IMDBParserNoMatch& record) {
    report(1);
    QMutexLocker lock(&m_mutex);
    m_results.insert(record.filename, std::make_shared<IMDBParserResult>(item, 0, QList<qint64>{}));
}

void Batch::resolveSeries(IMDBParserMatches& matches) {
    QList<IMDBSearch::Query> queries;
    QList<QList<IMDBParserSeriesMatchPtr>> recordsOfQuery;
    for (const QString& key : std::as_const(matches.seriesKeys)) {
        const QList<IMDBParserSeriesMatchPtr> records = matches.series.value(key);
        if (!m_search || !isQuery(key)) {
            QMutexLocker lock(&m_mutex);
            for (const auto& record : records)
                m_unresolved.append(record);
            continue;
        }
        queries.append({key, IMDBParser::SeriesLookup});
        recordsOfQuery.append(records);
    }
    if (!queries.isEmpty()) {
        for (qsizetype i = 0; i < queries.size(); ++i)
            m_group.enter();
        m_search->resultsWithQueries(
            queries, [self = shared_from_this(), recordsOfQuery](qsizetype index,
                                                                 const std::shared_ptr<IMDBItem>& item,
                                                                 const std::optional<platform::Error>&) {
                const QList<IMDBParserSeriesMatchPtr>& records = recordsOfQuery[index];
                if (item) {
                    self->storeSeries(item, records);
                } else {
                    QMutexLocker lock(&self->m_mutex);
                    for (const auto& record : records)
                        self->m_unresolved.append(record);
                }
                self->m_group.leave();
            });
        (void)m_group.wait();
    }
    QMutexLocker lock(&m_mutex);
    matches.movies += std::exchange(m_unresolved, {});
}

void Batch::resolveMovies(const QList<IMDBParserNoMatchPtr>& candidates) {
    QList<IMDBSearch::Query> queries;
    QList<IMDBParserNoMatchPtr> candidateOfQuery;
    for (const IMDBParserNoMatchPtr& candidate : candidates) {
        if (!m_search || !isQuery(candidate->extractedName))
            continue;
        queries.append({candidate->extractedName, IMDBParser::MovieLookup});
        candidateOfQuery.append(candidate);
    }
    if (queries.isEmpty())
        return;
    for (qsizetype i = 0; i < queries.size(); ++i)
        m_group.enter();
    m_search->resultsWithQueries(
        queries, [self = shared_from_this(), candidateOfQuery](qsizetype index,
                                                               const std::shared_ptr<IMDBItem>& item,
                                                               const std::optional<platform::Error>&) {
            if (item)
                self->storeMovie(item, *candidateOfQuery[index]);
            self->m_group.leave();
        });
    (void)m_group.wait();
}

void Batch::finish(const IMDBParser::Completion& completion) {
    if (m_progress) {
        platform::DispatchQueue::main()->async(
            [progress = m_progress, total = m_total] { progress(total, total); });
    }
    IMDBParser::Results results;
    {
        QMutexLocker lock(&m_mutex);
        results = m_results;
    }
    completion(results);
}

} // namespace

IMDBParser::IMDBParser()
    : IMDBParser(std::make_shared<IMDBSearch>()) {}

IMDBParser::IMDBParser(std::shared_ptr<IMDBSearch> search)
    : m_search(std::move(search)) {}

std::shared_ptr<IMDBSearch> IMDBParser::search() const {
    std::lock_guard lock(m_mutex);
    return m_search;
}

void IMDBParser::setSearch(std::shared_ptr<IMDBSearch> search) {
    std::lock_guard lock(m_mutex);
    m_search = std::move(search);
}

void IMDBParser::parseFilenames(const QStringList& filenames, Completion completion, Progress progress) {
    if (!completion)
        return;
    // The worker holds the search, not the parser, which may go away meanwhile.
    auto parser = std::make_shared<IMDBParser>(search());
    platform::DispatchQueue::global()->async(
        [parser, filenames, completion = std::move(completion), progress = std::move(progress)] {
            parser->reallyParseFilenames(filenames, completion, progress);
        });
}

void IMDBParser::parseFilename(const QString& filename, ResultCompletion completion) {
    if (!completion)
        return;
    parseFilenames({filename}, [filename, completion = std::move(completion)](const Results& results) {
        completion(results.value(filename));
    });
}

void IMDBParser::reallyParseFilenames(const QStringList& filenames, const Completion& completion,
                                      const Progress& progress) {
    if (!completion)
        return;
    if (filenames.isEmpty()) {
        completion({});
        return;
    }
    IMDBParserMatches matches = matchFilenames(filenames);
    auto batch = std::make_shared<Batch>(search(), filenames.size(), progress);
    if (!matches.seriesKeys.isEmpty())
        batch->resolveSeries(matches);
    if (!matches.movies.isEmpty())
        batch->resolveMovies(matches.movies);
    batch->finish(completion);
}
