// The play-history merge of a long first exchange: 10,000 service events written
// through QVDatabase, and the same statements through the raw SQLite API in one
// transaction, side by side. Prints the ratio raw time / QVDatabase time (1 means
// as fast as the raw API).
//
//   qvdb_merge_bench [--benchmark_repetitions=N ...]

#include "catalogue/QVDatabase.h"
#include "core/sqdb/SQDatabase.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <map>

using namespace Qt::StringLiterals;

namespace {

constexpr int EventCount = 10000;

// Each run of 20 indexes shares one title, so the ids go from tt1000000 to tt1000499. Every event
// gets a key of its own, which is why a merge into an empty table inserts all of them.
QList<QVPlayEvent> makeEvents() {
    QList<QVPlayEvent> events;
    for (int index = 0; index < EventCount; ++index) {
        QVPlayEvent event;
        event.setImdbID(u"tt%1"_s.arg(1000000 + index / 20, 7, 10, QLatin1Char('0')));
        // The first event of each title keeps season and episode unset. Index 27 gives season 27 %
        // 20 / 10 + 1 = 1 and episode 27 % 10 + 1 = 8.
        if (index % 20) {
            event.setSeason(index % 20 / 10 + 1);
            event.setEpisode(index % 10 + 1);
        }
        event.setOpened(true);
        event.setPlayed(index % 3 == 0);
        event.setUpdated(1600000000.0 + index);
        events.append(event);
    }
    return events;
}

// Built on the first call and kept, so both benchmarks merge the same events.
const QList<QVPlayEvent>& events() {
    static const QList<QVPlayEvent> list = makeEvents();
    return list;
}

void BM_MergeThroughQVDatabase(benchmark::State& state) {
    QTemporaryDir dir;
    QVDatabase::Options options;
    options.path = dir.filePath(u"qv.db"_s);
    auto database = std::make_shared<QVDatabase>(options);
    int round = 0;
    for (auto _ : state) {
        ++round;
        // The merge runs on the database's own queue, and sync waits for it, so the measured time
        // covers the whole merge.
        database->queue()->sync([&] { database->mergeEvents(events(), 2000000000.0 + round, 1700000000.0); });
        // The table is emptied off the clock. Otherwise later rounds would meet the rows of the
        // round before instead of starting empty.
        state.PauseTiming();
        database->queue()->sync([&] { database->database()->executeUpdate(u"DELETE FROM played"_s); });
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * EventCount);
}

// Fills three consecutive parameters starting at first: 4 to 6 for the update, 1 to 3 for the
// insert. SQLITE_STATIC makes SQLite keep the pointer without copying, so imdb must stay alive
// until the statement has been stepped.
void bindKey(sqlite3_stmt* statement, int first, const QVPlayEvent& event, const QByteArray& imdb) {
    sqlite3_bind_text(statement, first, imdb.constData(), int(imdb.size()), SQLITE_STATIC);
    if (event.season())
        sqlite3_bind_int64(statement, first + 1, *event.season());
    else
        sqlite3_bind_null(statement, first + 1);
    if (event.episode())
        sqlite3_bind_int64(statement, first + 2, *event.episode());
    else
        sqlite3_bind_null(statement, first + 2);
}

// Reads and drops any rows until the statement ends, then resets it, since SQLite refuses new
// bindings on a statement still in progress.
void step(sqlite3_stmt* statement) {
    while (sqlite3_step(statement) == SQLITE_ROW) {
    }
    sqlite3_reset(statement);
}

void rawMerge(sqlite3* db, sqlite3_stmt* select, sqlite3_stmt* update, sqlite3_stmt* insert, sqlite3_stmt* meta,
              double now) {
    sqlite3_exec(db, "BEGIN EXCLUSIVE TRANSACTION", nullptr, nullptr, nullptr);
    sqlite3_bind_double(select, 1, now); // rows changed meanwhile (none here)
    step(select);
    for (const QVPlayEvent& event : events()) {
        const QByteArray imdb = event.imdbID().toUtf8();
        sqlite3_bind_int(update, 1, event.opened());
        sqlite3_bind_int(update, 2, event.played());
        sqlite3_bind_double(update, 3, event.updated());
        bindKey(update, 4, event, imdb);
        step(update);
        // The count belongs to the latest completed write, so it must be read right after the
        // update. Zero means no row had this key and the event is inserted.
        if (sqlite3_changes(db) == 0) {
            bindKey(insert, 1, event, imdb);
            sqlite3_bind_int(insert, 4, event.opened());
            sqlite3_bind_int(insert, 5, event.played());
            sqlite3_bind_double(insert, 6, event.updated());
            step(insert);
        }
    }
    for (const char* key : {"sync-server-date", "sync-local-date"}) {
        sqlite3_bind_text(meta, 1, key, -1, SQLITE_STATIC);
        // The length 5 leaves out the terminating zero of the text.
        sqlite3_bind_blob(meta, 2, "stamp", 5, SQLITE_STATIC);
        step(meta);
    }
    sqlite3_exec(db, "COMMIT TRANSACTION", nullptr, nullptr, nullptr);
}

void BM_MergeThroughRawSQLite(benchmark::State& state) {
    QTemporaryDir dir;
    { // the same file and schema
        // Constructed only for its effect on the file: the statements prepared below need the
        // played and meta tables. The scope destroys it before the raw connection opens.
        QVDatabase::Options options;
        options.path = dir.filePath(u"qv.db"_s);
        QVDatabase schema(options);
    }
    sqlite3* db = nullptr;
    sqlite3_open(dir.filePath(u"qv.db"_s).toUtf8().constData(), &db);
    sqlite3_stmt *select = nullptr, *update = nullptr, *insert = nullptr, *meta = nullptr;
    sqlite3_prepare_v2(db, "SELECT imdb_id, season, episode, opened, played, updated FROM played WHERE updated >= ?", -1,
                       &select, nullptr);
    // IS also matches NULL with NULL, where = would never find the rows without season and
    // episode.
    sqlite3_prepare_v2(db,
                       "UPDATE played SET opened = ?, played = ?, updated = ? WHERE imdb_id = ? AND season IS ? and "
                       "episode IS ?",
                       -1, &update, nullptr);
    sqlite3_prepare_v2(db,
                       "INSERT INTO played (imdb_id, season, episode, opened, played, updated) VALUES (?, ?, ?, ?, ?, ?)",
                       -1, &insert, nullptr);
    sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO meta (key, value) VALUES (?, ?)", -1, &meta, nullptr);
    for (auto _ : state) {
        rawMerge(db, select, update, insert, meta, 1700000000.0);
        state.PauseTiming();
        sqlite3_exec(db, "DELETE FROM played", nullptr, nullptr, nullptr);
        state.ResumeTiming();
    }
    // Statements go first, because sqlite3_close refuses to close a connection that still has
    // unfinalized ones.
    for (sqlite3_stmt* statement : {select, update, insert, meta})
        sqlite3_finalize(statement);
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * EventCount);
}

BENCHMARK(BM_MergeThroughQVDatabase)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_MergeThroughRawSQLite)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Keeps each benchmark's mean real time per iteration to print the ratio at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // Aggregate rows of repeated runs are skipped so that they don't count twice in the
            // mean. The plain function name is the key main looks up, without suffixes such as the
            // minimum time.
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                times[run.run_name.function_name].push_back(run.GetAdjustedRealTime());
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, std::vector<double>> times;
};

double mean(const std::vector<double>& values) {
    double sum = 0;
    for (double value : values)
        sum += value;
    return values.empty() ? 0 : sum / double(values.size());
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // A benchmark left out by a filter yields an empty list here, its mean is 0, and no ratio is
    // printed. With 40 ms raw and 80 ms here the ratio is 0.50.
    const double ours = mean(reporter.times["BM_MergeThroughQVDatabase"]);
    const double raw = mean(reporter.times["BM_MergeThroughRawSQLite"]);
    if (ours > 0 && raw > 0)
        std::printf("ratio raw/QVDatabase: %.2f (goal >= 0.5)\n", raw / ours);
    benchmark::Shutdown();
    return 0;
}
