// The URL cache and the key-value store over it never put a password on disk: an address
// with one (a film opened as http://user:password@host/...) is stored under its form
// without the password, also where it sits escaped inside another address (a key-value
// key, a thumbnail's address), and rows an earlier build stored with one are removed when
// the cache opens. The tests read every file of the cache's folder, write-ahead log included.

#include "core/QVLog.h"
#include "core/kd/KDKVCache.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

using namespace Qt::StringLiterals;

namespace {

// The files under `folder` whose bytes hold `needle`.
QStringList filesHolding(const QString& folder, const QByteArray& needle) {
    QStringList found;
    QDirIterator files(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(needle))
            found << file.fileName();
    }
    return found;
}

void execute(sqlite3* db, const QByteArray& sql) {
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.constData(), nullptr, nullptr, &message), SQLITE_OK) << sql.constData() << ": "
                                                                                           << (message ? message : "");
    sqlite3_free(message);
}

int rowCount(const QString& path) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM cache", -1, &statement, nullptr);
    const int rows = sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int(statement, 0) : -1;
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}

// Every road by which an address reaches the file: a key-value key that names it, the
// address itself, and the address escaped into a query value (a thumbnail's entry).
TEST(KDURLCachePasswords, NoStoredAddressKeepsItsPassword) {
    QTemporaryDir folder;
    const QString path = folder.filePath(u"kdurlcache.db"_s);
    QStringList logged;
    const QVLogSink previous = QVSetLogSink([&](const QString& line) { logged << line; });
    {
        const auto urlCache = std::make_shared<KDURLCache>(path);
        KDKVCache store(urlCache);
        const QString annKey = u"mh:http://ann:s3cret@127.0.0.1:9/film.mp4"_s;
        const QString bobKey = u"mh:http://bob:s3cret@127.0.0.1:9/film.mp4"_s;
        store.storeData("ann's", annKey, 60);
        store.storeData("bob's", bobKey, 60, [] {});
        const QUrl poster(u"http://ann:s3cret@127.0.0.1:9/poster.jpg"_s);
        urlCache->storeResponse(KDURLResponse::okResponse(poster, {{u"Content-Type"_s, u"image/jpeg"_s}}), "jpeg",
                                QNetworkRequest(poster));
        const QUrl thumbnail(u"cache://thumbnail?url=http%3A%2F%2Fann%3As3cret%40127.0.0.1%3A9%2Ffilm.mp4&w=1"_s);
        urlCache->storeCachedData("thumb", thumbnail);

        // Each is found again under the address it was stored with; two accounts stay apart.
        EXPECT_EQ(store.dataForKey(annKey), QByteArray("ann's"));
        EXPECT_EQ(store.dataForKey(bobKey), QByteArray("bob's"));
        EXPECT_EQ(urlCache->cachedDataForURL(poster), QByteArray("jpeg"));
        EXPECT_EQ(urlCache->cachedDataForURL(thumbnail), QByteArray("thumb"));
        urlCache->close();
        urlCache->open();
        EXPECT_EQ(store.dataForKey(annKey), QByteArray("ann's"));
        EXPECT_EQ(urlCache->cachedDataForURL(thumbnail), QByteArray("thumb"));
        EXPECT_EQ(filesHolding(folder.path(), "s3cret").join(u' ').toStdString(), "") << "while open";
    }
    QVSetLogSink(previous);
    EXPECT_EQ(filesHolding(folder.path(), "s3cret").join(u' ').toStdString(), "");
    EXPECT_TRUE(logged.filter(u"s3cret"_s).isEmpty()) << logged.join(u'\n').toStdString();
}

// A cache file as an earlier build left it: a movie hash stored under its address with the
// password, next to a clean entry. Opening removes that row, leaves no trace of it in any
// file, and keeps the clean one.
TEST(KDURLCachePasswords, RowsAnEarlierBuildStoredWithAPasswordGoWhenTheCacheOpens) {
    QTemporaryDir folder;
    const QString path = folder.filePath(u"kdurlcache.db"_s);
    const QUrl clean(u"http://127.0.0.1:9/clean.jpg"_s);
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
        execute(db, "CREATE TABLE cache (h UNSIGNED INTEGER PRIMARY KEY UNIQUE, d BLOB, rd BLOB, dt UNSIGNED "
                    "INTEGER, s UNSIGNED INTEGER, lu UNSIGNED INTEGER, me UNSIGNED INTEGER)");
        execute(db, "PRAGMA journal_mode=WAL");
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO cache (h, d, rd, dt, s, lu) VALUES (?, ?, ?, 0, 4, 1)", -1, &insert,
                           nullptr);
        const struct {
            qint64 key;
            QUrl url;
        } rows[] = {
            {1, QUrl(u"kv://key/mh%3Ahttp%3A%2F%2Fann%3As3cret%40127.0.0.1%3A9%2Ffilm.mp4"_s)},
            {2, QUrl(u"http://ann:s3cret@127.0.0.1:9/poster.jpg"_s)},
            {KDURLCache::cacheKeyWithURL(clean), clean},
        };
        for (const auto& row : rows) {
            const QByteArray archive = KDURLResponse::okResponse(row.url).archivedData();
            sqlite3_bind_int64(insert, 1, row.key);
            sqlite3_bind_blob(insert, 2, "data", 4, SQLITE_TRANSIENT);
            sqlite3_bind_blob(insert, 3, archive.constData(), int(archive.size()), SQLITE_TRANSIENT);
            EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_close(db);
    }
    ASSERT_FALSE(filesHolding(folder.path(), "s3cret").isEmpty()) << "the planted rows";

    const auto urlCache = std::make_shared<KDURLCache>(path);
    EXPECT_EQ(urlCache->cachedDataForURL(clean), QByteArray("data"));
    EXPECT_EQ(filesHolding(folder.path(), "s3cret").join(u' ').toStdString(), "") << "while open";
    EXPECT_EQ(rowCount(path), 1);
    urlCache->close();
    EXPECT_EQ(filesHolding(folder.path(), "s3cret").join(u' ').toStdString(), "");
}

} // namespace
