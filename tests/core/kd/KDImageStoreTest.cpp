// The image store end to end: shared fetches against a scripted server, the limit on fetches in
// flight, both caches, delivery and failures.

#include "core/kd/KDImageStore.h"
#include "core/kd/KDURLCache.h"
#include "core/kd/KDURLRequest.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/TestHelpers.h"

#include <QBuffer>
#include <QEventLoop>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <ctime>

using namespace std::chrono_literals;
using qvtest::ScriptedHttpServer;

namespace {

QByteArray encodedImage(const QSize& size, const char* format) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(200, 60, 20));
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return data;
}

ScriptedHttpServer::Response imageResponse(const QSize& size, const char* format,
                                           std::chrono::milliseconds delay = 0ms) {
    const QByteArray type = "image/" + QByteArray(format).toLower();
    auto response = ScriptedHttpServer::Response::withBody(encodedImage(size, format), type);
    response.delay = delay;
    return response;
}

// The processor time used so far by the calling thread.
std::chrono::nanoseconds mainThreadCPUTime() {
    timespec time{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
    return std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
}

// What one request received.
struct Delivery {
    int count = 0;
    QImage image;
    QUrl url;
    std::optional<platform::Error> error;
};

class RecordingDelegate : public KDImageStoreDelegate {
public:
    void imageStoreDidReceiveImage(KDImageStore&, const QImage& image, const QUrl& url) override {
        ++received.count;
        received.image = image;
        received.url = url;
    }
    void imageStoreFailedWithURL(KDImageStore&, const QUrl& url,
                                 const std::optional<platform::Error>& error) override {
        ++failed.count;
        failed.url = url;
        failed.error = error;
    }
    Delivery received;
    Delivery failed;
};

class KDImageStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        // The first cache key initialises the crypto library, whose state for that thread is
        // only released at exit for the main thread: a pool thread still parked when the
        // library cleans up would show as a leak.
        (void)KDURLCache::cacheKeyWithURL(QUrl(u"http://127.0.0.1/"_qs));
        diskCache = std::make_shared<KDURLCache>(folder.filePath(u"kdurlcache.db"_qs));
        ASSERT_TRUE(diskCache->isOpen());
        store = makeStore();
    }

    void TearDown() override {
        // Let the store's last tasks and the cache's queued writes finish, so that the cache
        // goes with this fixture's reference, on this thread.
        const std::weak_ptr<KDImageStore> gone = store;
        store.reset();
        EXPECT_TRUE(qvtest::waitUntil([&] { return gone.expired(); }));
        (void)diskCache->hasCachedResponseForURL(QUrl(u"http://127.0.0.1/"_qs));
    }

    std::shared_ptr<KDImageStore> makeStore() {
        KDImageStore::Options options;
        options.diskCache = diskCache;
        return KDImageStore::create(std::move(options));
    }

    // Requests `url` with a completion that records into the returned delivery.
    std::shared_ptr<Delivery> request(const QUrl& url, const QSizeF& size = {},
                                      int type = KDImageResizingTypeFill,
                                      std::shared_ptr<KDImageStoreRequest>* handle = nullptr) {
        auto delivery = std::make_shared<Delivery>();
        auto result = store->requestImageWithURL(
            url, size, type, [delivery](const QImage& image, const QUrl& url, const auto& error) {
                ++delivery->count;
                delivery->image = image;
                delivery->url = url;
                delivery->error = error;
            });
        if (handle)
            *handle = result;
        return delivery;
    }

    static bool allDelivered(const QList<std::shared_ptr<Delivery>>& deliveries) {
        return std::all_of(deliveries.begin(), deliveries.end(), [](const auto& d) { return d->count > 0; });
    }

    QTemporaryDir folder;
    ScriptedHttpServer server;
    std::shared_ptr<KDURLCache> diskCache;
    std::shared_ptr<KDImageStore> store;
};

TEST_F(KDImageStoreTest, SizesOfOneURLShareOneFetchAndCompleteTheMissingSide) {
    server.setDefaultResponse(imageResponse({200, 300}, "PNG", 100ms));
    const QUrl url = server.url(u"/poster.png"_qs);
    const auto natural = request(url);
    const auto byWidth = request(url, {100, 0}, KDImageResizingTypeFill);
    const auto byHeight = request(url, {0, 60}, KDImageResizingTypeFit);
    const auto square = request(url, {50, 50}, KDImageResizingTypeFit);
    const auto exact = request(url, {200, 300}, KDImageResizingTypeFill);
    ASSERT_TRUE(qvtest::waitUntil([&] { return allDelivered({natural, byWidth, byHeight, square, exact}); }));

    EXPECT_EQ(server.requestCount(), 1);
    EXPECT_EQ(natural->image.size(), QSize(200, 300));
    EXPECT_EQ(byWidth->image.size(), QSize(100, 150));
    EXPECT_EQ(byHeight->image.size(), QSize(40, 60));
    EXPECT_EQ(square->image.size(), QSize(50, 50));
    EXPECT_EQ(exact->image.size(), QSize(200, 300));
    EXPECT_FALSE(diskCache->hasCachedResponseForURL(KDImageStore::diskCacheURL(url, {200, 300}, 0)))
        << "an image of the requested size is delivered as it is";
    EXPECT_TRUE(diskCache->hasCachedResponseForURL(KDImageStore::diskCacheURL(url, {100, 150}, 0)));
    for (const auto& delivery : {natural, byWidth, byHeight, square, exact}) {
        EXPECT_EQ(delivery->count, 1);
        EXPECT_EQ(delivery->url, url);
        EXPECT_FALSE(delivery->error.has_value());
    }
}

TEST_F(KDImageStoreTest, AnImageInMemoryIsDeliveredBeforeTheCallReturns) {
    server.setDefaultResponse(imageResponse({200, 300}, "PNG"));
    const QUrl url = server.url(u"/poster.png"_qs);
    const auto first = request(url, {100, 150});
    ASSERT_TRUE(qvtest::waitUntil([&] { return first->count == 1; }));

    // The variant has a key of its own, so both sizes are answered from memory.
    for (const QSizeF size : {QSizeF(), QSizeF(100, 150)}) {
        std::shared_ptr<KDImageStoreRequest> handle =
            std::make_shared<KDImageStoreRequest>(size, 0, std::weak_ptr<KDImageStoreDelegate>(), nullptr);
        const auto again = request(url, size, KDImageResizingTypeFill, &handle);
        EXPECT_EQ(again->count, 1) << size.width();
        EXPECT_EQ(handle, nullptr);
        EXPECT_EQ(again->image.size(), size.isEmpty() ? QSize(200, 300) : QSize(100, 150));
    }
    EXPECT_EQ(server.requestCount(), 1);
    EXPECT_TRUE(store->memoryCache().lastUse(url.toString()).has_value());
}

TEST_F(KDImageStoreTest, ACancelledRequestGetsNothingWhileTheOthersDo) {
    server.setDefaultResponse(imageResponse({20, 30}, "PNG", 50ms));
    const QUrl url = server.url(u"/poster.png"_qs);
    std::shared_ptr<KDImageStoreRequest> cancelledNatural, cancelledVariant;
    const auto gone = request(url, {}, 0, &cancelledNatural);
    const auto goneVariant = request(url, {10, 10}, 0, &cancelledVariant);
    const auto kept = request(url);
    const auto keptVariant = request(url, {10, 10});
    cancelledNatural->cancel();
    cancelledVariant->cancel();

    ASSERT_TRUE(qvtest::waitUntil([&] { return allDelivered({kept, keptVariant}); }));
    qvtest::spinEventLoop(100ms);
    EXPECT_EQ(gone->count, 0);
    EXPECT_EQ(goneVariant->count, 0);
    EXPECT_EQ(server.requestCount(), 1);
}

TEST_F(KDImageStoreTest, NoMoreThanTenFetchesRunAtOnceAndTheRestWaitTheirTurn) {
    constexpr auto answerDelay = 500ms;
    server.setDefaultResponse(imageResponse({8, 8}, "PNG", answerDelay));
    int inFlight = 0;
    int mostInFlight = 0;
    platform::ScopedObserver starts(KDImageStoreWillStartRequestNotification, nullptr, [&](const auto& n) {
        EXPECT_NE(static_cast<const KDHTTPRequest*>(n.sender)->url().path(), QString());
        mostInFlight = std::max(mostInFlight, ++inFlight);
    });
    platform::ScopedObserver finishes(KDImageStoreWillFinishRequestNotification, nullptr,
                                      [&](const auto&) { --inFlight; });

    // Some URLs name the server by another host name, so that the network layer's own limit of
    // connections per host cannot stand in for the store's limit.
    QList<std::shared_ptr<Delivery>> deliveries;
    for (int i = 0; i < KDImageStore::MaxConcurrentFetches + 1; ++i) {
        QUrl url = server.url(u"/image-%1.png"_qs.arg(i));
        if (i % 2)
            url.setHost(u"localhost"_qs);
        deliveries.append(request(url));
    }
    ASSERT_TRUE(
        qvtest::waitUntil([&] { return server.requestCount() == KDImageStore::MaxConcurrentFetches; }));
    // No answer leaves the server for a while yet: the last fetch must keep waiting, and without
    // keeping the main thread busy meanwhile.
    const std::chrono::nanoseconds cpuBefore = mainThreadCPUTime();
    QEventLoop idle;
    QTimer::singleShot(answerDelay / 3, &idle, &QEventLoop::quit);
    idle.exec();
    EXPECT_LT(mainThreadCPUTime() - cpuBefore, 20ms) << "a fetch waiting its turn spins the main thread";
    EXPECT_EQ(server.requestCount(), KDImageStore::MaxConcurrentFetches);
    EXPECT_EQ(server.requestsInProgress(), KDImageStore::MaxConcurrentFetches);

    ASSERT_TRUE(qvtest::waitUntil([&] { return allDelivered(deliveries); }, 10s));
    EXPECT_EQ(server.requestCount(), KDImageStore::MaxConcurrentFetches + 1);
    EXPECT_EQ(mostInFlight, KDImageStore::MaxConcurrentFetches);
    EXPECT_EQ(server.mostRequestsInProgress(), KDImageStore::MaxConcurrentFetches);
    EXPECT_EQ(inFlight, 0);
    for (const auto& delivery : deliveries)
        EXPECT_EQ(delivery->image.size(), QSize(8, 8));
}

TEST_F(KDImageStoreTest, VariantsOfPNGSourcesStayPNGAndOthersBecomeJPEG) {
    const QList<std::pair<const char*, QString>> cases = {
        {"PNG", u"image/png"_qs}, {"JPEG", u"image/jpeg"_qs}, {"BMP", u"image/jpeg"_qs}};
    server.setResponder(
        [](const ScriptedHttpServer::Request& r) -> std::optional<ScriptedHttpServer::Response> {
            return imageResponse({60, 40}, r.path().mid(1).constData());
        });
    for (const auto& [format, stored] : cases) {
        const QUrl url = server.url(u"/"_qs + QLatin1StringView(format));
        const auto natural = request(url);
        const auto variant = request(url, {30, 30}, KDImageResizingTypeFill);
        ASSERT_TRUE(qvtest::waitUntil([&] { return allDelivered({natural, variant}); }));
        const auto bytes = diskCache->cachedDataForURL(KDImageStore::diskCacheURL(url, {30, 30}, 0));
        ASSERT_TRUE(bytes.has_value()) << format;
        EXPECT_EQ(KDImageStore::imageFormatWithData(*bytes), stored) << format;

        // Later the variant is made from the image in memory, whose bytes are not at hand.
        const auto later = request(url, {20, 20}, KDImageResizingTypeFill);
        ASSERT_TRUE(qvtest::waitUntil([&] { return later->count == 1; }));
        const auto laterBytes = diskCache->cachedDataForURL(KDImageStore::diskCacheURL(url, {20, 20}, 0));
        ASSERT_TRUE(laterBytes.has_value()) << format;
        EXPECT_EQ(KDImageStore::imageFormatWithData(*laterBytes), stored) << format;
    }
    EXPECT_EQ(server.requestCount(), cases.size());
}

// The variant is made from the natural image already in memory (downloaded or read from
// disk before it was asked for), whose bytes are no longer at hand: it is still PNG.
TEST_F(KDImageStoreTest, VariantOfAPNGMadeAfterTheNaturalImageIsPNG) {
    server.setDefaultResponse(imageResponse({60, 40}, "PNG"));
    const QUrl url = server.url(u"/poster.png"_qs);
    for (const bool fromDisk : {false, true}) {
        if (fromDisk)
            store = makeStore(); // the natural image comes from the disk cache this time
        const auto natural = request(url);
        ASSERT_TRUE(qvtest::waitUntil([&] { return natural->count == 1; }));
        const QSizeF size = fromDisk ? QSizeF(20, 20) : QSizeF(30, 30);
        const auto variant = request(url, size, KDImageResizingTypeFill);
        ASSERT_TRUE(qvtest::waitUntil([&] { return variant->count == 1; }));
        const auto bytes = diskCache->cachedDataForURL(KDImageStore::diskCacheURL(url, size, 0));
        ASSERT_TRUE(bytes.has_value()) << fromDisk;
        EXPECT_EQ(KDImageStore::imageFormatWithData(*bytes), u"image/png"_qs) << fromDisk;
    }
    EXPECT_EQ(server.requestCount(), 1);
}

TEST_F(KDImageStoreTest, AStoreFindsImagesAndVariantsOnDisk) {
    server.setDefaultResponse(imageResponse({200, 300}, "JPEG"));
    const QUrl url = server.url(u"/poster.jpg"_qs);
    const auto first = request(url, {100, 150});
    ASSERT_TRUE(qvtest::waitUntil([&] { return first->count == 1; }));

    store = makeStore(); // an empty memory cache, as after a restart
    const auto natural = request(url);
    const auto variant = request(url, {100, 150});
    ASSERT_TRUE(qvtest::waitUntil([&] { return allDelivered({natural, variant}); }));
    EXPECT_EQ(natural->image.size(), QSize(200, 300));
    EXPECT_EQ(variant->image.size(), QSize(100, 150));
    EXPECT_EQ(server.requestCount(), 1);
    EXPECT_FALSE(store->cachedImageWithURL(url).isNull());
}

TEST_F(KDImageStoreTest, ACorruptDiskEntryIsAMissAndTheImageIsFetchedAgain) {
    server.setDefaultResponse(imageResponse({16, 16}, "PNG"));
    const QUrl url = server.url(u"/poster.png"_qs);
    diskCache->storeCachedData("\x89PNG\r\n\x1a\n truncated", url);
    EXPECT_TRUE(store->cachedImageWithURL(url).isNull());

    const auto delivery = request(url);
    ASSERT_TRUE(qvtest::waitUntil([&] { return delivery->count == 1; }));
    EXPECT_EQ(delivery->image.size(), QSize(16, 16));
    EXPECT_EQ(server.requestCount(), 1);
    const auto bytes = diskCache->cachedDataForURL(url);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_FALSE(KDImageStore::imageWithData(*bytes).isNull()) << "the good bytes replace the corrupt ones";
}

TEST_F(KDImageStoreTest, FailuresReachEveryWaitingRequestOnce) {
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const QUrl unreachable(u"http://127.0.0.1:%1/poster.png"_qs.arg(closed.serverPort()));
    closed.close();

    const QByteArray png = encodedImage({40, 40}, "PNG");
    server.setResponder(
        [png](const ScriptedHttpServer::Request& r) -> std::optional<ScriptedHttpServer::Response> {
            if (r.path() == "/dropped") {
                ScriptedHttpServer::Response dropped;
                dropped.closeWithoutAnswer = true;
                return dropped;
            }
            if (r.path() == "/truncated")
                return ScriptedHttpServer::Response::withBody(png.left(png.size() / 2), "image/png");
            if (r.path() == "/html")
                return ScriptedHttpServer::Response::withBody("<html></html>", "text/html");
            return ScriptedHttpServer::Response::withBody(png, "image/png", 404);
        });
    struct Case {
        const char* name;
        QUrl url;
        bool requireOK;
        bool withError;
    };
    const QList<Case> cases = {
        {"unreachable host", unreachable, false, true},
        {"non-HTTP scheme", QUrl(u"gopher://127.0.0.1/poster.png"_qs), false, true},
        {"connection dropped", server.url(u"/dropped"_qs), false, true},
        {"truncated image", server.url(u"/truncated"_qs), false, false},
        {"not an image", server.url(u"/html"_qs), false, false},
        {"refused status", server.url(u"/missing"_qs), true, false},
    };
    for (const Case& c : cases) {
        store->setRequireOKResponse(c.requireOK);
        const auto natural = request(c.url);
        const auto variant = request(c.url, {10, 10});
        ASSERT_TRUE(qvtest::waitUntil([&] { return allDelivered({natural, variant}); }, 10s)) << c.name;
        qvtest::spinEventLoop(20ms);
        for (const auto& delivery : {natural, variant}) {
            EXPECT_EQ(delivery->count, 1) << c.name;
            EXPECT_TRUE(delivery->image.isNull()) << c.name;
            EXPECT_EQ(delivery->url, c.url) << c.name;
            EXPECT_EQ(delivery->error.has_value(), c.withError) << c.name;
        }
    }

    // Without the status check, a 404 that carries an image is an image.
    store->setRequireOKResponse(false);
    const auto lenient = request(server.url(u"/missing-but-image"_qs));
    ASSERT_TRUE(qvtest::waitUntil([&] { return lenient->count == 1; }));
    EXPECT_EQ(lenient->image.size(), QSize(40, 40));
}

TEST_F(KDImageStoreTest, ACompletionThatAsksAgainStartsAFreshFetch) {
    server.enqueue(ScriptedHttpServer::Response::withBody("busy", "text/plain", 503));
    server.enqueue(imageResponse({12, 12}, "PNG"));
    const QUrl url = server.url(u"/retry.png"_qs);
    std::shared_ptr<Delivery> retry;
    int failures = 0;
    store->requestImageWithURL(url, [&](const QImage& image, const QUrl&, const auto&) {
        if (image.isNull() && ++failures == 1)
            retry = request(url);
    });
    ASSERT_TRUE(qvtest::waitUntil([&] { return retry && retry->count > 0; }));
    qvtest::spinEventLoop(20ms);
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(retry->count, 1);
    EXPECT_EQ(retry->image.size(), QSize(12, 12));
    EXPECT_EQ(server.requestCount(), 2);
}

// A strip of 1 x 400 pixels asked for at a width of 1000 would need a canvas of 1000 x 400000:
// the variant fails rather than allocating it, and only that one.
TEST_F(KDImageStoreTest, AVariantTooLargeToMakeFailsWithoutAnError) {
    server.setDefaultResponse(imageResponse({1, 400}, "PNG"));
    const QUrl url = server.url(u"/strip.png"_qs);
    const auto huge = request(url, {1000, 0});
    const auto small = request(url, {2, 0});
    ASSERT_TRUE(qvtest::waitUntil([&] { return allDelivered({huge, small}); }));
    EXPECT_TRUE(huge->image.isNull());
    EXPECT_FALSE(huge->error.has_value());
    EXPECT_EQ(small->image.size(), QSize(2, 800));
}

TEST_F(KDImageStoreTest, ARequestWithoutURLFailsAtOnceWithTheNilURLError) {
    auto delegate = std::make_shared<RecordingDelegate>();
    bool called = false;
    const auto handle = store->requestImageWithURL(
        QUrl(), {}, 0, delegate, [&](const QImage& image, const QUrl& url, const auto& error) {
            called = true;
            EXPECT_TRUE(image.isNull());
            EXPECT_TRUE(url.isEmpty());
            ASSERT_TRUE(error.has_value());
            EXPECT_EQ(error->domain(), KDImageStoreErrorDomain);
            EXPECT_EQ(error->code(), KDImageStoreErrorNilURL);
            EXPECT_EQ(error->localizedDescription(), u"nil URL"_qs);
        });
    EXPECT_TRUE(called);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(delegate->failed.count, 1);
    EXPECT_EQ(delegate->failed.error,
              platform::Error::withDescription(KDImageStoreErrorDomain, 0, u"nil URL"_qs));
}

TEST_F(KDImageStoreTest, WithoutACompletionTheDelegateHearsAndTheCompletionWinsOverIt) {
    server.setResponder(
        [](const ScriptedHttpServer::Request& r) -> std::optional<ScriptedHttpServer::Response> {
            if (r.path() == "/missing")
                return ScriptedHttpServer::Response::withBody("", "text/plain", 404);
            return imageResponse({30, 20}, "PNG");
        });
    store->setRequireOKResponse(true);
    const auto delegate = std::make_shared<RecordingDelegate>();
    const QUrl good = server.url(u"/good.png"_qs);
    store->requestImageWithURL(good, delegate);
    store->requestImageWithURL(server.url(u"/missing"_qs), QSizeF(10, 10), delegate);
    ASSERT_TRUE(
        qvtest::waitUntil([&] { return delegate->received.count == 1 && delegate->failed.count == 1; }));
    EXPECT_EQ(delegate->received.url, good);
    EXPECT_EQ(delegate->received.image.size(), QSize(30, 20));
    EXPECT_FALSE(delegate->failed.error.has_value());

    const auto bothDelegate = std::make_shared<RecordingDelegate>();
    int completions = 0;
    store->requestImageWithURL(server.url(u"/other.png"_qs), {}, 0, bothDelegate,
                               [&](const QImage&, const QUrl&, const auto&) { ++completions; });
    ASSERT_TRUE(qvtest::waitUntil([&] { return completions == 1; }));
    qvtest::spinEventLoop(20ms);
    EXPECT_EQ(bothDelegate->received.count + bothDelegate->failed.count, 0);
}

TEST_F(KDImageStoreTest, FetchesAskTheNetworkWithTheUserAgent) {
    server.setDefaultResponse(imageResponse({8, 8}, "PNG"));
    store->setUserAgent(u"Quenvo/0.1.0"_qs);
    const auto delivery = request(server.url(u"/agent.png"_qs));
    ASSERT_TRUE(qvtest::waitUntil([&] { return delivery->count == 1; }));
    ASSERT_EQ(server.requestCount(), 1);
    EXPECT_EQ(server.requests().first().header("User-Agent"), "Quenvo/0.1.0");
}

TEST_F(KDImageStoreTest, GarbageCollectionRunsByItselfAndSparesHeldImages) {
    KDImageStore::Options options;
    options.garbageCollectionInterval = 20ms;
    const auto collecting = KDImageStore::create(std::move(options));
    const QUrl unused(u"http://example.invalid/unused.png"_qs);
    const QUrl held(u"http://example.invalid/held.png"_qs);
    collecting->cacheImage(QImage(), encodedImage({4, 4}, "PNG"), std::nullopt, unused);
    collecting->cacheImage(QImage(), encodedImage({4, 4}, "PNG"), std::nullopt, held);
    const QImage holder = collecting->cachedImageWithURL(held);
    ASSERT_FALSE(holder.isNull());

    EXPECT_TRUE(qvtest::waitUntil([&] { return !collecting->memoryCache().contains(unused.toString()); }));
    EXPECT_TRUE(collecting->memoryCache().contains(held.toString()));

    collecting->didReceiveMemoryWarning();
    EXPECT_TRUE(collecting->cachedImageWithURL(held).isNull()) << "memory only, so nothing is left";
}

} // namespace
