#pragma once
// A web API client wired to the fake product service, with its own database,
// key-value cache, user defaults and cookie file in a temporary folder. Main thread.

#include "DatabaseTestSupport.h"

#include "catalogue/QVAPI.h"
#include "catalogue/QVFileProtocol.h"
#include "catalogue/QVUser.h"
#include "core/QVKVCache.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/support/FakeProductService.h"
#include "tests/support/TestHelpers.h"

#include <QTemporaryDir>
#include <QUrlQuery>

#include <gtest/gtest.h>

namespace apitest {

using namespace Qt::StringLiterals;

class TestFile : public QVFileProtocol {
public:
    TestFile(QString name, QUrl url)
        : m_name(std::move(name))
        , m_url(std::move(url)) {}
    QString basename() const override { return m_name; }
    QUrl URL() const override { return m_url; }
    qint64 fileType() const override { return TypePlayable; }
    qint64 fileSize() const override { return -1; }

private:
    QString m_name;
    QUrl m_url;
};

// The query items of a recorded request's target.
inline QVariantMap queryOf(const qvtest::ScriptedHttpServer::Request& request) {
    QVariantMap map;
    const qsizetype mark = request.target.indexOf('?');
    if (mark < 0)
        return map;
    for (const auto& [key, value] :
         QUrlQuery(QString::fromUtf8(request.target.mid(mark + 1))).queryItems(QUrl::FullyDecoded))
        map.insert(key, value);
    return map;
}

class APITest : public ::testing::Test {
protected:
    void SetUp() override {
        QVDatabase::Options databaseOptions;
        databaseOptions.path = dir.filePath(u"qv.db"_s);
        databaseOptions.clock = [clockValue = clockValue] { return clockValue->load(); };
        database = std::make_shared<QVDatabase>(databaseOptions);
        service.addAccount(u"alice"_s, u"secret-password"_s, u"alice@example.org"_s);
    }
    void TearDown() override {
        api.reset();
        // Replies aborted by a test are deleted later, by the event loop and Qt's network thread.
        qvtest::spinEventLoop(std::chrono::milliseconds(50));
        database->drain();
        cache.close();
    }

    QVAPI::Options options() {
        QVAPI::Options o;
        o.baseURL = service.baseURL();
        o.database = database;
        o.databaseSet = true;
        o.cache = &cache;
        o.defaults = &defaults;
        o.cookieFile = dir.filePath(u"Cookies/cookies"_s);
        o.syncInterval = 60;
        o.subscriptionsInterval = 120;
        o.hashWait = std::chrono::milliseconds(300);
        o.clock = [clockValue = clockValue] { return clockValue->load(); };
        return o;
    }
    std::shared_ptr<QVAPI> makeClient() {
        auto client = QVAPI::create(options());
        database->setPlayHistoryClient(client);
        return client;
    }

    // Signs alice in and waits for the exchange that follows a sign-in.
    std::shared_ptr<QVUser> signIn() {
        std::optional<std::pair<std::shared_ptr<QVUser>, QVAPI::Error>> answer;
        api->signInWithUsername(u"alice"_s, u"secret-password"_s,
                                [&](const auto& user, const auto& error) { answer = std::pair(user, error); });
        EXPECT_TRUE(qvtest::waitUntil([&] { return answer.has_value(); }));
        EXPECT_TRUE(qvtest::waitUntil([&] { return service.requestsTo(u"/sync"_s).size() >= 1; }));
        return answer ? answer->first : nullptr;
    }

    // Waits for the writes queued on the key-value cache (a read runs after them).
    void flushCache() {
        auto read = std::make_shared<std::atomic<bool>>(false);
        cache.cachedDataForKey(u"flush"_s, true, [read](auto, qint64, qint64) { *read = true; });
        EXPECT_TRUE(qvtest::waitUntil([&] { return read->load(); }));
    }

    QTemporaryDir dir;
    // Shared with the stores, whose queued work may outlive the test.
    std::shared_ptr<std::atomic<double>> clockValue = std::make_shared<std::atomic<double>>(100000);
    std::atomic<double>& clock = *clockValue;
    qvtest::FakeProductService service;
    QVKVCache cache{dir.filePath(u"kvcache.db"_s), [clockValue = clockValue] { return qint64(clockValue->load()); }};
    platform::UserDefaults defaults{dir.filePath(u"test.defaults"_s)};
    std::shared_ptr<QVDatabase> database;
    std::shared_ptr<QVAPI> api;
};

} // namespace apitest
