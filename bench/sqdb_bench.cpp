// What the SQLite wrapper costs over the raw SQLite C API on the same work:
// 100,000 rows inserted in one transaction into a fresh database file, then read
// back by one query. Both sides start from the same Qt values (qint64, QString,
// double) and end with the same Qt values; the raw side converts text the usual Qt
// way (QString::toUtf8(), QString::fromUtf8()). The wrapper runs with its statement
// cache on, as the raw side prepares its insert once. Compare the CPU times: the
// commit's disk wait varies from run to run.
//
//   sqdb_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include "core/sqdb/SQDatabase.h"
#include "core/sqdb/SQResultSet.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr int RowCount = 100'000;
constexpr const char* CreateSql = "create table items (id integer primary key, name text, score real)";
constexpr const char* InsertSql = "insert into items (id, name, score) values (?, ?, ?)";
constexpr const char* SelectSql = "select id, name, score from items";

struct Row {
    qint64 id;
    QString name;
    double score;
};

const std::vector<Row>& rows() {
    static const std::vector<Row> data = [] {
        std::vector<Row> made;
        made.reserve(RowCount);
        for (int i = 0; i < RowCount; ++i)
            made.push_back({i + 1, u"The Movie N\u00b0%1 (%2)"_s.arg(i).arg(1950 + i % 70), i * 0.25});
        return made;
    }();
    return data;
}

// What a read produces, so that both sides are checked to do the same work.
struct Checksum {
    qint64 ids = 0;
    qint64 nameLengths = 0;
    double scores = 0;
    bool operator==(const Checksum&) const = default;
};

Checksum expectedChecksum() {
    Checksum sum;
    for (const Row& row : rows()) {
        sum.ids += row.id;
        sum.nameLengths += row.name.size();
        sum.scores += row.score;
    }
    return sum;
}

QString freshDatabasePath(const QTemporaryDir& dir) {
    const QString path = dir.filePath(u"bench.db"_s);
    QFile::remove(path);
    QFile::remove(path + u"-journal"_s);
    return path;
}

void insertRaw(const QString& path) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                    nullptr);
    sqlite3_exec(db, CreateSql, nullptr, nullptr, nullptr);
    sqlite3_exec(db, "begin exclusive transaction", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, InsertSql, -1, &insert, nullptr);
    for (const Row& row : rows()) {
        const QByteArray name = row.name.toUtf8();
        sqlite3_bind_int64(insert, 1, row.id);
        sqlite3_bind_text(insert, 2, name.constData(), int(name.size()), SQLITE_STATIC);
        sqlite3_bind_double(insert, 3, row.score);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "commit transaction", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

void insertWrapper(const QString& path) {
    SQDatabase db(path);
    if (!db.open())
        return;
    db.setShouldCacheStatements(true);
    db.executeUpdate(QString::fromLatin1(CreateSql));
    db.beginTransaction();
    const QString insert = QString::fromLatin1(InsertSql);
    for (const Row& row : rows())
        db.executeUpdate(insert, {row.id, row.name, row.score});
    db.commit();
    db.close();
}

Checksum readRaw(const QString& path) {
    Checksum sum;
    sqlite3* db = nullptr;
    sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db, SelectSql, -1, &select, nullptr);
    while (sqlite3_step(select) == SQLITE_ROW) {
        sum.ids += sqlite3_column_int64(select, 0);
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(select, 1));
        const QString name = QString::fromUtf8(text, sqlite3_column_bytes(select, 1));
        sum.nameLengths += name.size();
        sum.scores += sqlite3_column_double(select, 2);
    }
    sqlite3_finalize(select);
    sqlite3_close(db);
    return sum;
}

Checksum readWrapper(const QString& path) {
    Checksum sum;
    SQDatabase db(path);
    if (!db.openWithFlags(SQLITE_OPEN_READWRITE))
        return sum;
    auto rs = db.executeQuery(QString::fromLatin1(SelectSql));
    while (rs && rs->next()) {
        sum.ids += rs->longLongIntForColumnIndex(0);
        sum.nameLengths += rs->stringForColumnIndex(1).size();
        sum.scores += rs->doubleForColumnIndex(2);
    }
    return sum;
}

template <void (*Insert)(const QString&)> void BM_Insert(benchmark::State& state) {
    QTemporaryDir dir;
    rows();
    for (auto _ : state) {
        state.PauseTiming();
        const QString path = freshDatabasePath(dir);
        state.ResumeTiming();
        Insert(path);
    }
    if (readRaw(dir.filePath(u"bench.db"_s)) != expectedChecksum())
        state.SkipWithError("the inserted rows differ from the data");
    state.SetItemsProcessed(state.iterations() * RowCount);
}

template <Checksum (*Read)(const QString&)> void BM_Read(benchmark::State& state) {
    QTemporaryDir dir;
    const QString path = freshDatabasePath(dir);
    insertRaw(path);
    const Checksum expected = expectedChecksum();
    for (auto _ : state) {
        const Checksum sum = Read(path);
        if (sum != expected) {
            state.SkipWithError("the rows read differ from the data");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * RowCount);
}

BENCHMARK(BM_Insert<insertRaw>)->Name("Insert/raw")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Insert<insertWrapper>)->Name("Insert/wrapper")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read<readRaw>)->Name("Read/raw")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read<readWrapper>)->Name("Read/wrapper")->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
