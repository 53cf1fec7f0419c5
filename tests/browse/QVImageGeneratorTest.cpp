#include "browse/QVFrameGrabSlots.h"
#include "browse/QVImageGenerator.h"
#include "browse/QVImageGeneratorRules.h"
#include "browse/QVQuitGate.h"
#include "core/QVKVCache.h"
#include "core/kd/KDImageStore.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/FileURL.h"
#include "platform/foundation/ProcessSetup.h"
#include "platform/gst/GstDiscovererProbe.h"
#include "platform/gst/GstFrameGrab.h"
#include "platform/vlc/VLCThumbnailer.h"
#include "tests/browse/BrowseMedia.h"
#include "tests/browse/BrowseTestItems.h"
#include "tests/support/FakeProductService.h"
#include "tests/support/ProcessOfItsOwn.h"
#include "tests/support/ScriptedHttpServer.h"
#include "tests/support/TestHelpers.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using namespace QVImageGeneratorRules;

namespace {

QByteArray pngOf(const QColor& color, QSize size = QSize(40, 60)) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

struct Delivery {
    QImage image; // null: failure
    std::shared_ptr<QVItem> item;
    QUrl url;
};

class RecordingDelegate : public QVImageGeneratorDelegate {
public:
    void imageGeneratorDidGenerateImage(QVImageGenerator&, const QImage& image, const std::shared_ptr<QVItem>& item,
                                        const QUrl& url) override {
        deliveries.append({image, item, url});
    }
    bool imageGeneratorDidFailToGenerateImageForItem(QVImageGenerator&, const std::shared_ptr<QVItem>& item) override {
        deliveries.append({QImage(), item, QUrl()});
        return true;
    }
    QList<Delivery> deliveries;
};

bool isGreen(QRgb pixel) {
    return qGreen(pixel) > 90 && qRed(pixel) < 60;
}
bool isBlack(QRgb pixel) {
    return qRed(pixel) < 20 && qGreen(pixel) < 20 && qBlue(pixel) < 20;
}

class QVImageGeneratorTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_now = 1000000;
        m_cache = std::make_unique<QVKVCache>(QDir(qvtest::testRoot()).filePath(u"kv-%1.db"_s.arg(++s_caches)),
                                              [this] { return m_now; });
        m_store = KDImageStore::create({});
        QVImageGenerator::Options options;
        options.apiBaseURL = m_service.baseURL();
        options.cache = m_cache.get();
        options.imageStore = m_store;
        options.grabDeadline = 10s;
        m_options = options;
        QVImageGenerator::setDefaultOptions(options);
        m_generator = QVImageGenerator::create(options);
        m_delegate = std::make_shared<RecordingDelegate>();
        m_generator->setDelegate(m_delegate);
        QVFrameGrabSlots::shared().resetCounts();
    }
    void TearDown() override {
        m_generator.reset();
        EXPECT_TRUE(qvtest::waitUntil([] { return QVFrameGrabSlots::shared().held() == 0; }, 15s));
        // A grab's picture is encoded for the store on a background worker after it was
        // delivered. The program's quit closes a gate and waits for that work; a test's end
        // does not, and an encode still running as the process exits crashed in Qt's image
        // writer. The background queue starts its work in order: once a task queued now
        // runs, the encodes queued before it have begun, and each holds the gate and counts
        // as a write of the store while it runs.
        const auto reached = std::make_shared<std::atomic<bool>>(false);
        platform::DispatchQueue::global(platform::DispatchPriority::Background)->async([reached] { *reached = true; });
        EXPECT_TRUE(qvtest::waitUntil([&] { return reached->load(); }, 15s));
        EXPECT_TRUE(qvtest::waitUntil([] { return QVQuitGate::shared().inside() == 0; }, 15s));
        EXPECT_TRUE(m_store->drain(15s));
        QVImageGenerator::setDefaultOptions({});
    }

    bool waitForDeliveries(int count, std::chrono::milliseconds timeout = 20s) {
        return qvtest::waitUntil([&] { return m_delegate->deliveries.size() >= count; }, timeout);
    }
    std::shared_ptr<qvtest::TestVideoItem> clipItem(const QString& name) {
        const QString path = qvtest::redGreenClip(name);
        return std::make_shared<qvtest::TestVideoItem>(name, QList<QUrl>{QUrl::fromLocalFile(path)});
    }
    int imageListRequests() const {
        int count = 0;
        for (const auto& request : m_service.requests())
            count += request.path().endsWith("/images") ? 1 : 0;
        return count;
    }

    static inline int s_caches = 0;
    qint64 m_now = 0;
    qvtest::FakeProductService m_service;
    std::unique_ptr<QVKVCache> m_cache;
    std::shared_ptr<KDImageStore> m_store;
    QVImageGenerator::Options m_options;
    std::shared_ptr<QVImageGenerator> m_generator;
    std::shared_ptr<RecordingDelegate> m_delegate;
};

} // namespace

TEST(QVImageGeneratorRules, RequestedSizes) {
    const struct {
        QSizeF given, requested;
    } rows[] = {{{-1, -1}, {0, 0}}, {{-1, 100}, {-1, 100}}, {{200, 300}, {200, 300}}, {{-5, -0.5}, {0, 0}}};
    for (const auto& row : rows)
        EXPECT_EQ(requestedSizeForSize(row.given), row.requested) << row.given.width() << "x" << row.given.height();
    EXPECT_TRUE(isZeroSize({0, 0}));
    EXPECT_FALSE(isZeroSize({0, 1}));
}

// A 16:9 frame into 200×300: a 113-row band with 94 rows of black below it, cut at the
// top when the frame is taller than the canvas.
TEST(QVImageGeneratorRules, FinalImageFitsTheWidthOnBlack) {
    QImage frame(1920, 1080, QImage::Format_RGB32);
    frame.fill(Qt::green);
    const QImage image = finalImage(frame, {200, 300});
    ASSERT_EQ(image.size(), QSize(200, 300));
    EXPECT_TRUE(isBlack(image.pixel(100, 92)));
    EXPECT_TRUE(isGreen(image.pixel(100, 94)));
    EXPECT_TRUE(isGreen(image.pixel(100, 204)));
    EXPECT_TRUE(isBlack(image.pixel(100, 206)));
    EXPECT_TRUE(isBlack(image.pixel(100, 299)));

    QImage tall(100, 400, QImage::Format_RGB32);
    tall.fill(Qt::green);
    const QImage cut = finalImage(tall, {100, 100});
    EXPECT_TRUE(isGreen(cut.pixel(50, 0)) && isGreen(cut.pixel(50, 99)));
    EXPECT_EQ(finalImage(frame, {0, 0}).size(), frame.size());
    EXPECT_EQ(finalImage(frame, {-1, 100}).size(), frame.size());
}

// The key is the content URL's text escaped whole: URLs that a URL parser would fold
// together, or whose text holds the key's own separators, keep keys of their own.
TEST(QVImageGeneratorRules, ThumbnailKeysNeverCollide) {
    const QList<QUrl> urls = {QUrl(u"file:///films/a b.mkv"_s), QUrl(u"file:///films/a%20b.mkv"_s),
                              QUrl(u"file:///films/a#b.mkv"_s), QUrl(u"file:///films/a&w=1.mkv"_s),
                              QUrl(u"file:///films/été.mkv"_s), QUrl(u"file:///films/e%CC%81te%CC%81.mkv"_s),
                              QUrl::fromLocalFile(u"/films/a#b.mkv"_s), QUrl::fromLocalFile(u"/films/a&h=2.mkv"_s)};
    QSet<QString> keys;
    for (const QUrl& url : urls) {
        const QUrl key = thumbnailCacheURL(url, {200, 300});
        EXPECT_TRUE(key.isValid()) << url.toString().toStdString();
        keys.insert(key.toString(QUrl::FullyEncoded));
    }
    QSet<QString> distinctInputs;
    for (const QUrl& url : urls)
        distinctInputs.insert(url.toString(QUrl::FullyEncoded));
    EXPECT_EQ(keys.size(), distinctInputs.size());
    EXPECT_NE(thumbnailCacheURL(urls.first(), {200, 300}), thumbnailCacheURL(urls.first(), {220, 124}));
    EXPECT_TRUE(thumbnailCacheURL(urls.first(), {200, 300}).toString().endsWith(u"&w=200.000000&h=300.000000"_s));
}

TEST(QVImageGeneratorRules, ImageListsKeepOnlyWebURLs) {
    EXPECT_FALSE(imageListFromData("{}"));
    EXPECT_FALSE(imageListFromData("[1]"));
    EXPECT_FALSE(imageListFromData("not json"));
    const auto list = imageListFromData(
        R"({"poster":"https://img.example/p.jpg","background":12,"logo":"file:///etc/passwd","x":"http://h/x.png","y":["http://h/y"]})");
    ASSERT_TRUE(list);
    EXPECT_EQ(imageURLInList(*list, u"poster"_s), QUrl(u"https://img.example/p.jpg"_s));
    EXPECT_FALSE(imageURLInList(*list, u"background"_s));
    EXPECT_FALSE(imageURLInList(*list, u"logo"_s));
    EXPECT_EQ(imageURLsInList(*list), (QList<QUrl>{QUrl(u"https://img.example/p.jpg"_s), QUrl(u"http://h/x.png"_s)}));
}

TEST(QVImageGeneratorRules, OnlyNonEmptyRegularFilesAreDecoded) {
    const QString dir = qvtest::testRoot();
    const QString fifo = QDir(dir).filePath(u"pipe.mkv"_s);
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QFile empty(QDir(dir).filePath(u"empty.mp4"_s));
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();
    EXPECT_FALSE(canGrabFrom(QUrl::fromLocalFile(fifo)));
    EXPECT_FALSE(canGrabFrom(QUrl::fromLocalFile(empty.fileName())));
    EXPECT_FALSE(canGrabFrom(QUrl::fromLocalFile(QDir(dir).filePath(u"missing.mkv"_s))));
    EXPECT_TRUE(canGrabFrom(QUrl(u"http://127.0.0.1/x.mkv"_s)));
    EXPECT_TRUE(grabsWithGStreamer(QUrl(u"file:///a/CLIP.MP4"_s)));
    EXPECT_TRUE(grabsWithGStreamer(QUrl(u"file:///a/b.mov"_s)));
    EXPECT_FALSE(grabsWithGStreamer(QUrl(u"file:///a/b.mkv"_s)));
}

TEST_F(QVImageGeneratorTest, ZeroSizeFailsAndFetchesNothing) {
    auto item = std::make_shared<qvtest::TestVideoItem>(u"x"_s, QList<QUrl>{},
                                                        m_service.imageFileURL(u"p.png"_s));
    m_generator->generateImageForItem(item, {0, 0});
    EXPECT_TRUE(m_delegate->deliveries.isEmpty()); // never before the call returned
    ASSERT_TRUE(waitForDeliveries(1));
    EXPECT_TRUE(m_delegate->deliveries.first().image.isNull());
    EXPECT_EQ(m_delegate->deliveries.first().item, nullptr);
    qvtest::spinEventLoop(50ms);
    EXPECT_EQ(m_service.server().requestCount(), 0);
    EXPECT_EQ(m_delegate->deliveries.size(), 1);
}

TEST_F(QVImageGeneratorTest, ItemImageURLComesFirst) {
    m_service.setImageFile(u"p.png"_s, pngOf(Qt::blue));
    auto item = std::make_shared<qvtest::TestVideoItem>(u"x"_s, QList<QUrl>{}, m_service.imageFileURL(u"p.png"_s));
    m_generator->generateImageForItem(item, {20, 30});
    ASSERT_TRUE(waitForDeliveries(1));
    const Delivery& got = m_delegate->deliveries.first();
    EXPECT_EQ(got.item, item);
    EXPECT_EQ(got.url, m_service.imageFileURL(u"p.png"_s));
    EXPECT_EQ(got.image.size(), QSize(20, 30));
}

// A series' background comes from its image list; without one, the poster chain.
TEST_F(QVImageGeneratorTest, SeriesBackgroundFromTheImageList) {
    m_service.setImageFile(u"bg.png"_s, pngOf(Qt::red));
    m_service.setImageFile(u"poster.png"_s, pngOf(Qt::blue));
    m_service.setImageList(u"tt1"_s, QJsonDocument(QJsonObject{
                                                       {u"background"_s, m_service.imageFileURL(u"bg.png"_s).toString()},
                                                       {u"poster"_s, m_service.imageFileURL(u"poster.png"_s).toString()}})
                                         .toJson());
    m_service.setImageList(u"tt2"_s, QJsonDocument(QJsonObject{
                                                       {u"poster"_s, m_service.imageFileURL(u"poster.png"_s).toString()}})
                                         .toJson());
    auto withBackground = std::make_shared<qvtest::TestSeriesItem>(u"tt1"_s);
    m_generator->generateBackgroundImageForItem(withBackground);
    ASSERT_TRUE(waitForDeliveries(1));
    EXPECT_EQ(m_delegate->deliveries.at(0).url, m_service.imageFileURL(u"bg.png"_s));

    auto posterOnly = std::make_shared<qvtest::TestSeriesItem>(u"tt2"_s);
    m_generator->generateBackgroundImageForItem(posterOnly);
    ASSERT_TRUE(waitForDeliveries(2));
    EXPECT_EQ(m_delegate->deliveries.at(1).url, m_service.imageFileURL(u"poster.png"_s));
    EXPECT_EQ(m_delegate->deliveries.at(1).item, posterOnly);
    // The request carried no access token.
    for (const auto& request : m_service.requests())
        EXPECT_FALSE(request.target.contains("access_token"));
}

// An error reply of the service never replaces a good list: once the cached list has
// expired and the service fails, the stale list still gives the background.
TEST_F(QVImageGeneratorTest, ServiceErrorsNeverReplaceTheCachedList) {
    m_service.setImageFile(u"bg.png"_s, pngOf(Qt::red));
    const QByteArray good =
        QJsonDocument(QJsonObject{{u"background"_s, m_service.imageFileURL(u"bg.png"_s).toString()}}).toJson();
    m_service.setImageList(u"tt9"_s, good);
    auto series = std::make_shared<qvtest::TestSeriesItem>(u"tt9"_s);
    m_generator->generateBackgroundImageForItem(series);
    ASSERT_TRUE(waitForDeliveries(1));
    ASSERT_EQ(imageListRequests(), 1);

    m_now += 8 * 24 * 3600;
    qvtest::FakeProductService::Failure failure;
    failure.status = 503;
    failure.body = R"({"error":{"message":"Service unavailable."}})";
    m_service.failPath(u"/images"_s, failure);
    for (int attempt = 0; attempt < 2; ++attempt) {
        m_generator->generateBackgroundImageForItem(series);
        ASSERT_TRUE(waitForDeliveries(2 + attempt));
        EXPECT_EQ(m_delegate->deliveries.last().url, m_service.imageFileURL(u"bg.png"_s));
    }
    EXPECT_EQ(imageListRequests(), 3);
    std::optional<QByteArray> stored;
    bool read = false;
    m_cache->cachedDataForKey(m_service.baseURL().toString() + u"/images?i=tt9"_s, true,
                              [&](std::optional<QByteArray> data, qint64, qint64) {
                                  stored = data;
                                  read = true;
                              });
    ASSERT_TRUE(qvtest::waitUntil([&] { return read; }));
    EXPECT_EQ(stored, good);
}

// "CLIP.MP4" goes through GStreamer, a Matroska file through libvlc; both take the
// green frame at 30% and fit it alike as the 113-row band of a 200×300 picture.
TEST_F(QVImageGeneratorTest, FramesFromBothEnginesFitAlike) {
    for (const QString& name : {u"CLIP.MP4"_s, u"clip.mkv"_s}) {
        auto item = clipItem(name);
        ASSERT_FALSE(item->contentURLs()->first().toLocalFile().isEmpty());
        const int before = m_delegate->deliveries.size();
        m_generator->generateImageForItem(item, {200, 300});
        ASSERT_TRUE(waitForDeliveries(before + 1, 30s)) << name.toStdString();
        const Delivery& got = m_delegate->deliveries.last();
        ASSERT_FALSE(got.image.isNull()) << name.toStdString();
        EXPECT_EQ(got.url, item->contentURLs()->first());
        EXPECT_EQ(got.image.size(), QSize(200, 300));
        EXPECT_TRUE(isBlack(got.image.pixel(100, 91))) << name.toStdString();
        EXPECT_TRUE(isGreen(got.image.pixel(100, 100))) << name.toStdString();
        EXPECT_TRUE(isGreen(got.image.pixel(100, 198))) << name.toStdString();
        EXPECT_TRUE(isBlack(got.image.pixel(100, 208))) << name.toStdString();
    }
    EXPECT_LE(QVFrameGrabSlots::shared().mostHeld(), QVFrameGrabSlots::Count);
    // Shown again, the thumbnail comes from the cache: no slot taken.
    auto again = clipItem(u"clip.mkv"_s);
    const QUrl key = thumbnailCacheURL(again->contentURLs()->first(), {200, 300});
    ASSERT_TRUE(qvtest::waitUntil([&] { return !m_store->cachedImageWithURL(key).isNull(); }));
    // The grab that made it gives its slot back only after its picture is on the way.
    ASSERT_TRUE(qvtest::waitUntil([] { return QVFrameGrabSlots::shared().held() == 0; }));
    QVFrameGrabSlots::shared().resetCounts();
    m_generator->generateImageForItem(again, {200, 300});
    ASSERT_TRUE(waitForDeliveries(3));
    EXPECT_FALSE(m_delegate->deliveries.last().image.isNull());
    EXPECT_EQ(QVFrameGrabSlots::shared().mostHeld(), 0);
}

// A file whose name is not UTF-8 ("Caf\xE9" in Latin-1) is found by its URL's bytes and
// grabbed by either engine; a name that shows alike keeps a thumbnail of its own.
TEST_F(QVImageGeneratorTest, ANameThatIsNotUtf8GetsItsFrameFromEitherEngine) {
    for (const QString& name : {u"CLIP.MP4"_s, u"clip.mkv"_s}) {
        const QByteArray path = QFile::encodeName(qvtest::testRoot()) + "/Caf\xE9 " + name.toUtf8();
        const QString copy = QDir(qvtest::testRoot()).filePath(u"copy of "_s + name);
        ASSERT_TRUE(QFile::copy(qvtest::redGreenClip(name), copy));
        ASSERT_EQ(std::rename(QFile::encodeName(copy).constData(), path.constData()), 0);
        const QUrl url = platform::FileURL::withPath(path);
        EXPECT_TRUE(canGrabFrom(url)) << url.toEncoded().constData();
        const auto item = std::make_shared<qvtest::TestVideoItem>(name, QList<QUrl>{url});
        const int before = m_delegate->deliveries.size();
        m_generator->generateImageForItem(item, {200, 300});
        ASSERT_TRUE(waitForDeliveries(before + 1, 30s)) << name.toStdString();
        const Delivery& got = m_delegate->deliveries.last();
        ASSERT_FALSE(got.image.isNull()) << name.toStdString();
        EXPECT_EQ(got.url, url);
        EXPECT_TRUE(isGreen(got.image.pixel(100, 150))) << name.toStdString();
        QByteArray twin = path;
        twin.replace('\xE9', '\xE8');
        EXPECT_NE(thumbnailCacheURL(platform::FileURL::withPath(twin), {200, 300}), thumbnailCacheURL(url, {200, 300}));
        EXPECT_FALSE(canGrabFrom(platform::FileURL::withPath(twin)));
        ::unlink(path.constData());
    }
}

TEST_F(QVImageGeneratorTest, NeverMoreThanFiveGrabsAtOnce) {
    const QString mp4 = qvtest::redGreenClip(u"many.mp4"_s);
    const QString mkv = qvtest::redGreenClip(u"many.mkv"_s);
    QList<std::shared_ptr<QVImageGenerator>> generators;
    QList<std::shared_ptr<RecordingDelegate>> delegates;
    for (int i = 0; i < 9; ++i) {
        auto generator = QVImageGenerator::create(m_options);
        auto delegate = std::make_shared<RecordingDelegate>();
        generator->setDelegate(delegate);
        auto item = std::make_shared<qvtest::TestVideoItem>(
            u"c"_s, QList<QUrl>{QUrl::fromLocalFile(i % 2 ? mkv : mp4)});
        generator->generateImageForItem(item, {100.0 + i, 60});
        generators.append(generator);
        delegates.append(delegate);
    }
    ASSERT_TRUE(qvtest::waitUntil(
        [&] { return std::all_of(delegates.begin(), delegates.end(), [](auto& d) { return !d->deliveries.isEmpty(); }); },
        60s));
    for (const auto& delegate : delegates)
        EXPECT_FALSE(delegate->deliveries.first().image.isNull());
    EXPECT_LE(QVFrameGrabSlots::shared().mostHeld(), QVFrameGrabSlots::Count);
    EXPECT_GE(QVFrameGrabSlots::shared().mostHeld(), 1);
}

// Two hundred cells ask for frames of .mp4 files, then all but the last move on while
// their grabs wait: the grabs running then finish, the others are dropped before they
// take a slot, no worker of the global pool waits for one, other background work runs at
// once, and the last cell's picture comes next: at most one grab is begun after the
// switch, within a few grabs' time as this machine takes them at the moment: dropping
// the others costs next to nothing (a drop that cost as much as a grab would take some
// forty grabs' time for the 199, even five at once).
TEST_F(QVImageGeneratorTest, GrabsNoLongerWantedNeverTakeASlotNorAWorker) {
    const QString clip = qvtest::redGreenClip(u"crowd.mp4"_s);
    ASSERT_FALSE(clip.isEmpty());
    constexpr int Cells = 200;
    QList<std::shared_ptr<QVImageGenerator>> generators;
    QList<std::shared_ptr<RecordingDelegate>> delegates;
    const int threadsBefore = qvtest::processThreadCount();
    // One grab of the clip alone, timed: the second of two, as the first starts libvlc.
    const auto timedGrab = [&](double width) {
        auto generator = QVImageGenerator::create(m_options);
        auto delegate = std::make_shared<RecordingDelegate>();
        generator->setDelegate(delegate);
        const auto began = std::chrono::steady_clock::now();
        generator->generateImageForItem(
            std::make_shared<qvtest::TestVideoItem>(u"c"_s, QList<QUrl>{QUrl::fromLocalFile(clip)}), {width, 60});
        EXPECT_TRUE(qvtest::waitUntil([&] { return !delegate->deliveries.isEmpty(); }, 30s));
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
    };
    (void)timedGrab(80);
    const std::chrono::milliseconds oneGrab = timedGrab(90);
    QVFrameGrabSlots::shared().resetCounts();
    int threadPeak = 0;
    const auto sampleThreads = [&] { threadPeak = std::max(threadPeak, qvtest::processThreadCount()); };
    for (int i = 0; i < Cells; ++i) {
        auto generator = QVImageGenerator::create(m_options);
        auto delegate = std::make_shared<RecordingDelegate>();
        generator->setDelegate(delegate);
        // One file, a size of its own per cell: two hundred thumbnails to make.
        auto item = std::make_shared<qvtest::TestVideoItem>(u"c"_s, QList<QUrl>{QUrl::fromLocalFile(clip)});
        generator->generateImageForItem(item, {100.0 + i, 60});
        generators.append(generator);
        delegates.append(delegate);
    }
    auto& grabSlots = QVFrameGrabSlots::shared();
    ASSERT_TRUE(qvtest::waitUntil([&] {
        sampleThreads();
        return grabSlots.granted() + grabSlots.waiting() >= Cells;
    }, 20s));
    ASSERT_GT(grabSlots.waiting(), 0);
    for (int i = 0; i < Cells - 1; ++i)
        generators[i]->cancel();
    const int grantedAtSwitch = grabSlots.granted();
    // A grab may have ended before its cell moved on (on a loaded machine the two hundred
    // requests take a while): its picture came while it was still wanted.
    QList<bool> deliveredBeforeSwitch;
    for (int i = 0; i < Cells - 1; ++i)
        deliveredBeforeSwitch.append(!delegates[i]->deliveries.isEmpty());
    const auto switched = std::chrono::steady_clock::now();

    std::atomic<qint64> ranAfterMs{-1};
    platform::DispatchQueue::global()->async([&ranAfterMs, switched] {
        ranAfterMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - switched)
                         .count();
    });
    const auto& left = delegates.last();
    // The grabs running at the switch (five at once, each slower than one alone) and then
    // the last cell's: a few grabs' time, and a second to spare.
    const auto pictureBound = 6 * oneGrab + 1s;
    EXPECT_TRUE(qvtest::waitUntil([&] {
        sampleThreads();
        return !left->deliveries.isEmpty();
    }, pictureBound)) << "one grab took " << oneGrab.count() << " ms";
    ASSERT_EQ(left->deliveries.size(), 1);
    EXPECT_FALSE(left->deliveries.first().image.isNull());
    EXPECT_TRUE(qvtest::waitUntil([&] { return ranAfterMs >= 0; }, 5s));
    EXPECT_LT(ranAfterMs, 100);
    ASSERT_TRUE(qvtest::waitUntil([&] { return grabSlots.held() == 0 && grabSlots.waiting() == 0; }, 10s));
    EXPECT_LE(grabSlots.mostHeld(), QVFrameGrabSlots::Count);
    EXPECT_LE(grabSlots.granted() - grantedAtSwitch, 1);
    EXPECT_LE(grabSlots.granted(), Cells - grabSlots.dropped());
    EXPECT_GE(grabSlots.dropped(), Cells - grantedAtSwitch - 1);
    // Under 40 threads in a test process of its own, which starts with 3: counted from what
    // this one had, so that threads earlier tests left idle do not count.
    EXPECT_LT(threadPeak - threadsBefore + 3, 40) << threadsBefore << " before, " << threadPeak << " at most";
    for (int i = 0; i < Cells - 1; ++i)
        EXPECT_TRUE(deliveredBeforeSwitch[i] || delegates[i]->deliveries.isEmpty()) << i;
    EXPECT_LE(deliveredBeforeSwitch.count(true), QVFrameGrabSlots::Count);
}

// A thumbnail's frame is scaled to its width before the colour conversion: a grab of a
// 1080p film never holds the 8 MB converted frame, only frames of the width asked for
// (the height keeping the picture's shape). Without a width, the video's own size.
TEST(GstFrameGrab, AThumbnailIsScaledBeforeItIsConverted) {
    const QString clip = qvtest::redGreenClip(u"wide.mp4"_s, u"1920x1080"_s);
    ASSERT_FALSE(clip.isEmpty());
    const struct {
        int width;
        QSize frame;
    } cases[] = {{200, {200, 113}}, {320, {320, 180}}, {0, {1920, 1080}}};
    for (const auto& c : cases) {
        platform::gst::FrameGrabOptions options;
        options.width = c.width;
        const auto result = platform::gst::grabFrame(QUrl::fromLocalFile(clip), 0.3, 20s, options);
        ASSERT_FALSE(result.frame.isNull()) << c.width << ": " << result.error.toStdString();
        EXPECT_EQ(result.frame.size(), c.frame)
            << c.width << ": " << result.frame.width() << "×" << result.frame.height();
        EXPECT_TRUE(isGreen(result.frame.pixel(result.frame.width() / 2, result.frame.height() / 2))) << c.width;
    }
}

// A grab of a local MP4 or Matroska file seeks before its first frame is decoded: the
// frame at the start of the film, which the position asked for flushes at once, is never
// decoded, scaled and converted. The decoder then starts at the first key frame at or
// after the position (these clips, red for 2 s then green, have one a second and
// B-frames), not at an index point seconds before it, and gets only the frames it needs
// before it gives that one out; past the last key frame, it gets the last one. A film
// read through uridecodebin is not affected.
TEST(GstFrameGrab, ALocalFilmsFrameStartsAtTheKeyFrameAtOrAfterThePosition) {
    const struct {
        double fraction;
        bool green;
    } cases[] = {{0.3, true}, {0.1, false}, {0.97, true}};
    for (const QString& name : {u"first.mp4"_s, u"first.mkv"_s}) {
        const QString clip = qvtest::redGreenClip(name);
        ASSERT_FALSE(clip.isEmpty());
        for (const auto& c : cases) {
            const std::string what = name.toStdString() + " at " + std::to_string(c.fraction);
            platform::gst::FrameGrabOptions options;
            options.width = 160;
            const auto result = platform::gst::grabFrame(QUrl::fromLocalFile(clip), c.fraction, 20s, options);
            ASSERT_FALSE(result.frame.isNull()) << what << ": " << result.error.toStdString();
            EXPECT_EQ(isGreen(result.frame.pixel(result.frame.width() / 2, result.frame.height() / 2)), c.green)
                << what;
            EXPECT_EQ(result.framesMade, 1) << what;
            // The key frame and the two B-frames that follow it in decoding order.
            EXPECT_GE(result.framesDecoded, 1) << what;
            EXPECT_LE(result.framesDecoded, 3) << what;
        }
    }
}

// A cell that moves on while its frame is being grabbed ends that grab at once: the slot
// goes to the cells now in view, not to a film that no one will see. The film here comes
// from a server one byte a second, so the grab would otherwise hold its slot until its
// deadline of two minutes.
TEST_F(QVImageGeneratorTest, AGrabWhoseCellMovedOnEndsAtOnce) {
    QFile clip(qvtest::redGreenClip(u"trickle.mp4"_s));
    ASSERT_TRUE(clip.open(QIODevice::ReadOnly));
    const QByteArray bytes = clip.readAll();
    const auto lifted = std::make_shared<std::atomic_bool>(false);
    qvtest::ScriptedHttpServer server;
    server.setResponder([bytes, lifted](const qvtest::ScriptedHttpServer::Request& request) {
        auto response = qvtest::ScriptedHttpServer::Response::forFile(request, bytes, "\"film\"");
        response.headers.append(qvtest::ScriptedHttpServer::Header("Content-Type", "video/mp4"));
        response.bytesPerSecond = 1;
        response.paceLifted = lifted;
        return std::optional(response);
    });
    QVImageGenerator::Options options = m_options;
    options.grabDeadline = 120s;
    auto generator = QVImageGenerator::create(options);
    auto delegate = std::make_shared<RecordingDelegate>();
    generator->setDelegate(delegate);
    auto& grabSlots = QVFrameGrabSlots::shared();
    const auto item = std::make_shared<qvtest::TestVideoItem>(u"Far"_s, QList<QUrl>{server.url(u"/far.mp4"_s)});
    generator->generateImageForItem(item, {200, 300});
    ASSERT_TRUE(qvtest::waitUntil([&] { return server.requestCount() > 0 && grabSlots.held() == 1; }, 20s))
        << server.requestCount() << " requests, " << grabSlots.held()
        << " grabs";

    generator->generateImageForItem(clipItem(u"near.mp4"_s), {200, 300});
    const bool ended = qvtest::waitUntil([&] { return grabSlots.held() == 0 && !delegate->deliveries.isEmpty(); }, 30s);
    lifted->store(true);
    ASSERT_TRUE(ended) << grabSlots.held() << " grabs still running";
    ASSERT_EQ(delegate->deliveries.size(), 1);
    EXPECT_FALSE(delegate->deliveries.first().image.isNull());
    EXPECT_EQ(delegate->deliveries.first().url.fileName(), u"near.mp4"_s);
}

// The ids of this process's threads.
QSet<QString> threadIds() {
    const QStringList ids = QDir(u"/proc/self/task"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    return {ids.begin(), ids.end()};
}

// The most threads that came and went at once while `work` ran: those of the process
// before it and after it (shared instances, which their helpers start and end as they
// please) do not count, nor does the sampler's own.
qsizetype mostThreadsDuring(const std::function<void()>& work) {
    const QSet<QString> before = threadIds();
    std::atomic<bool> working = true;
    QList<QSet<QString>> seen; // the sampler's, until it is joined
    QString samplerId;
    std::thread sampler([&] {
        samplerId = QString::number(::gettid());
        while (working) {
            QSet<QString> now = threadIds();
            if (seen.isEmpty() || now != seen.last())
                seen.append(std::move(now));
            std::this_thread::yield();
        }
    });
    work();
    working = false;
    sampler.join();
    const QSet<QString> after = threadIds();
    qsizetype most = 0;
    for (QSet<QString> ids : seen) {
        ids.subtract(before);
        ids.subtract(after);
        ids.remove(samplerId);
        most = std::max(most, ids.size());
    }
    return most;
}

// A libvlc grab decodes on one thread. Left to itself, libavcodec starts a thread per core
// and one more (six at most) for every grab, and five grabs at once on a machine of many
// cores pass the process's thread bound. The threads that come and go with a grab of a
// Matroska clip (libvlc's road) are counted all through it. With one decoding thread, a
// grab has its input, decoder and picture threads, and on a loaded machine one more may be
// seen coming or going beside them; libavcodec's own make it six on two cores, nine on eight.
TEST(VLCThumbnailerThreads, AGrabAddsOnlyAFewThreads) {
    const QString clip = qvtest::redGreenClip(u"threads.mkv"_s);
    ASSERT_FALSE(clip.isEmpty());
    const QUrl url = QUrl::fromLocalFile(clip);
    // The first grab makes the shared instance and whatever threads it keeps.
    ASSERT_FALSE(platform::vlc::Thumbnailer(url, 160, 0.3, 20s).run().frame.isNull());
    platform::vlc::Thumbnailer::Result result;
    const qsizetype most = mostThreadsDuring([&] { result = platform::vlc::Thumbnailer(url, 160, 0.3, 20s).run(); });
    ASSERT_FALSE(result.frame.isNull()) << result.error.toStdString();
    EXPECT_TRUE(isGreen(result.frame.pixel(result.frame.width() / 2, result.frame.height() / 2)));
    EXPECT_GE(most, 1) << "no thread of the grab seen";
    EXPECT_LE(most, 5) << most << " threads of the grab at once, on " << std::thread::hardware_concurrency()
                       << " cores";
}

// A GStreamer grab of a local MP4 or Matroska file reads it with its demuxer alone, whose
// task also decodes: one thread of its own, where a decodebin over the file adds a
// typefinder's paused task and a multiqueue's. Five grabs at once, as the slots run them,
// are counted with their own five threads and the threads GStreamer keeps in its pool
// after them.
TEST(GstFrameGrabThreads, FiveGrabsOfLocalFilesAddTwoThreadsEach) {
    ASSERT_TRUE(platform::gst::initialize());
    for (const QString& name : {u"threads.mp4"_s, u"threads.mkv"_s}) {
        const QString clip = qvtest::redGreenClip(name);
        ASSERT_FALSE(clip.isEmpty());
        const QUrl url = QUrl::fromLocalFile(clip);
        platform::gst::FrameGrabOptions options;
        options.width = 160;
        std::atomic<int> green = 0;
        const auto fiveGrabs = [&] {
            std::atomic<int> frames = 0;
            std::vector<std::thread> grabs;
            for (int i = 0; i < QVFrameGrabSlots::Count; ++i) {
                grabs.emplace_back([&] {
                    const QImage frame = platform::gst::grabFrame(url, 0.3, 20s, options).frame;
                    frames += frame.isNull() ? 0 : 1;
                    green += !frame.isNull() && isGreen(frame.pixel(frame.width() / 2, frame.height() / 2)) ? 1 : 0;
                });
            }
            for (std::thread& grab : grabs)
                grab.join();
            return frames.load();
        };
        const int before = qvtest::processThreadCount();
        std::atomic<bool> grabbing = true;
        std::atomic<int> most = 0;
        QStringList namesAtMost; // the sampler's own
        std::thread sampler([&] {
            while (grabbing) {
                const int now = qvtest::processThreadCount();
                if (now > most) {
                    most = now;
                    namesAtMost = qvtest::processThreadNames();
                }
                std::this_thread::yield();
            }
        });
        // Twice: the threads GStreamer keeps in its pool after the first count in the second.
        const int frames = fiveGrabs() + fiveGrabs();
        grabbing = false;
        sampler.join();
        EXPECT_EQ(frames, 2 * QVFrameGrabSlots::Count) << name.toStdString();
        EXPECT_EQ(green.load(), 2 * QVFrameGrabSlots::Count) << name.toStdString();
        // The sampler is one of them.
        EXPECT_LE(most - before - 1, 2 * QVFrameGrabSlots::Count)
            << name.toStdString() << ": " << before << " threads before, " << most
            << " at most: " << namesAtMost.join(u", "_s).toStdString();
    }
}

namespace {

void grabABurstAndLookAtTheHeap(const QString& clip) {
    ASSERT_TRUE(platform::gst::initialize());
    const QUrl url = QUrl::fromLocalFile(clip);
    platform::gst::FrameGrabOptions options;
    options.width = 320;
    QVFrameGrabSlots grabSlots(QVFrameGrabSlots::Count, 100ms);
    std::atomic<int> frames = 0;
    const auto grabs = [&](int count) {
        for (int i = 0; i < count; ++i)
            grabSlots.enqueue(nullptr, [&] {
                frames += platform::gst::grabFrame(url, 0.3, 60s, options).frame.isNull() ? 0 : 1;
            });
    };
    const auto anonymous = [] { return qvtest::processStatusSize("RssAnon"); };
    // The decoders' libraries loaded by a first grab, and the heap's free pages given
    // back: the measure to come back to.
    grabs(1);
    ASSERT_TRUE(qvtest::waitUntil([&] { return frames == 1 && grabSlots.threads() == 0; }, 60s));
    platform::returnFreedMemory();
    const unsigned long long before = anonymous();
    ASSERT_GT(before, 0u);
    constexpr int Burst = 4 * QVFrameGrabSlots::Count;
    grabs(Burst);
    unsigned long long most = 0;
    ASSERT_TRUE(qvtest::waitUntil(
        [&] {
            most = std::max(most, anonymous());
            return frames == 1 + Burst && grabSlots.threads() == 0;
        },
        120s));
    constexpr unsigned long long MiB = 1024 * 1024;
    // Frames of five decoders at once: far over the bound below while they ran.
    if (most <= before + 30 * MiB)
        qvtest::failAloud(u"the burst held only %1 MiB more: not what this test is about"_s.arg((most - before) / MiB));
    if (!qvtest::waitUntil([&] { return anonymous() <= before + 12 * MiB; }, 10s))
        qvtest::failAloud(u"the slots are idle, yet %1 MiB more anonymous memory than before the burst is still held "
                  "(%2 MiB more at most during it)"_s.arg((anonymous() - before) / MiB)
                      .arg((most - before) / MiB));
}

} // namespace

// A burst of grabs frees tens of MiB of 1080p decoders' frames and tables on the slots'
// threads, which glibc keeps in those threads' arenas until it is asked. Once the slots
// are idle, the process's anonymous memory must come back near where it was before the
// burst: the program's first start over a large folder had kept its grabs' memory for the
// rest of its life. In a process of its own, since the measure is of the whole process's
// heap.
TEST(QVFrameGrabSlotsMemory, WhatABurstOfGrabsFreedGoesBackOnceTheSlotsAreIdle) {
    if (qvtest::heapNotMeasurable)
        GTEST_SKIP() << qvtest::heapNotMeasurable;
    const QString clip = qvtest::redGreenClip(u"memory.mp4"_s, u"1920x1080"_s);
    ASSERT_FALSE(clip.isEmpty());
    qvtest::inAProcessOfItsOwn([&] { grabABurstAndLookAtTheHeap(clip); });
}

// A Matroska film's thumbnail costs its slot one more thread, the demuxer's, not a
// libvlc player's input, decoder and output threads and its pool of full-size pictures.
// Five films at once through five generators, as a grid's cells ask for them: the
// threads that come and go meanwhile (the slots' own stay a while after, and are not
// counted) stay at two a grab, room for a worker of the process's pools beside each.
TEST_F(QVImageGeneratorTest, MatroskaThumbnailsAddAtMostTwoThreadsEach) {
    QList<std::shared_ptr<QVImageGenerator>> generators;
    QList<std::shared_ptr<RecordingDelegate>> delegates;
    QList<std::shared_ptr<qvtest::TestVideoItem>> items;
    for (int i = 0; i < QVFrameGrabSlots::Count; ++i) {
        generators << QVImageGenerator::create(m_options);
        delegates << std::make_shared<RecordingDelegate>();
        generators.last()->setDelegate(delegates.last());
        items << clipItem(u"few-threads-%1.mkv"_s.arg(i));
    }
    const qsizetype most = mostThreadsDuring([&] {
        for (int i = 0; i < QVFrameGrabSlots::Count; ++i)
            generators[i]->generateImageForItem(items[i], {160, 90});
        EXPECT_TRUE(qvtest::waitUntil([&] {
            return std::all_of(delegates.begin(), delegates.end(), [](const auto& d) { return !d->deliveries.isEmpty(); });
        }, 30s));
    });
    for (const auto& delegate : delegates) {
        ASSERT_EQ(delegate->deliveries.size(), 1);
        const QImage& image = delegate->deliveries.first().image;
        ASSERT_FALSE(image.isNull());
        EXPECT_TRUE(isGreen(image.pixel(image.width() / 2, image.height() / 2)));
    }
    EXPECT_LE(most, 2 * QVFrameGrabSlots::Count) << most << " threads came and went during five grabs";
}

// The grab slots run at most as many grabs at once as they have, and drop a grab that is
// no longer wanted when its turn comes, without running it.
TEST(QVFrameGrabSlots, RunsAtMostTheirCountAndDropsWhatIsNoLongerWanted) {
    QVFrameGrabSlots grabSlots(2, 200ms);
    std::mutex mutex;
    std::condition_variable release;
    bool open = false;
    QList<int> ran;
    std::atomic<bool> wanted{true};
    for (int i = 0; i < 5; ++i) {
        grabSlots.enqueue(i == 3 ? std::function<bool()>([&wanted] { return wanted.load(); }) : nullptr, [&, i] {
            std::unique_lock lock(mutex);
            ran << i;
            release.wait(lock, [&] { return open; });
        });
        // Both first grabs have begun, not only taken their slots: each has noted itself.
        if (i == 1) {
            ASSERT_TRUE(qvtest::waitUntil([&] {
                std::lock_guard lock(mutex);
                return grabSlots.held() == 2 && ran.size() == 2;
            }, 5s));
        }
    }
    EXPECT_EQ(grabSlots.waiting(), 3);
    EXPECT_EQ(grabSlots.threads(), 2);
    wanted = false;
    {
        std::lock_guard lock(mutex);
        open = true;
    }
    release.notify_all();
    ASSERT_TRUE(qvtest::waitUntil([&] { return grabSlots.held() == 0 && grabSlots.waiting() == 0; }, 5s));
    std::lock_guard lock(mutex);
    EXPECT_EQ(ran.size(), 4);
    EXPECT_TRUE(ran.mid(0, 2) == (QList<int>{0, 1}) || ran.mid(0, 2) == (QList<int>{1, 0}));
    EXPECT_FALSE(ran.contains(3));
    EXPECT_EQ(grabSlots.dropped(), 1);
    EXPECT_EQ(grabSlots.mostHeld(), 2);
    // Idle threads end by themselves, and a grab queued afterwards starts one again.
    EXPECT_TRUE(qvtest::waitUntil([&] { return grabSlots.threads() == 0; }, 5s));
    std::atomic<bool> again{false};
    grabSlots.enqueue(nullptr, [&again] { again = true; });
    EXPECT_TRUE(qvtest::waitUntil([&] { return again.load(); }, 5s));
}

// Grabs waiting for a slot run newest first: when a grid's scroll stops, the cells that
// came into view last, the ones now shown, go before those queued on the way.
TEST(QVFrameGrabSlots, WaitingGrabsRunNewestFirst) {
    QVFrameGrabSlots grabSlots(1, 5s);
    std::mutex mutex;
    std::condition_variable release;
    bool open = false;
    QList<int> ran;
    const auto grab = [&](int i) {
        return [&, i] {
            std::unique_lock lock(mutex);
            ran << i;
            release.wait(lock, [&] { return open; });
        };
    };
    grabSlots.enqueue(nullptr, grab(0));
    ASSERT_TRUE(qvtest::waitUntil([&] { return grabSlots.held() == 1; }, 5s));
    for (int i = 1; i <= 3; ++i)
        grabSlots.enqueue(nullptr, grab(i));
    {
        std::lock_guard lock(mutex);
        open = true;
    }
    release.notify_all();
    ASSERT_TRUE(qvtest::waitUntil([&] { return grabSlots.held() == 0 && grabSlots.waiting() == 0; }, 5s));
    std::lock_guard lock(mutex);
    EXPECT_EQ(ran, (QList<int>{0, 3, 2, 1}));
}

// Stopping (as the shared slots do when the application object goes) waits for the grab
// running then, drops the queued ones unrun and refuses later ones: no grab thread is left
// inside a media library while the process unloads its libraries.
TEST(QVFrameGrabSlots, StoppingWaitsForTheRunningGrabAndDropsTheRest) {
    QVFrameGrabSlots grabSlots(1, 5s);
    std::atomic<bool> started{false};
    std::atomic<bool> release{false};
    std::atomic<bool> finished{false};
    std::atomic<int> others{0};
    grabSlots.enqueue(nullptr, [&] {
        started = true;
        while (!release.load())
            std::this_thread::yield();
        finished = true;
    });
    ASSERT_TRUE(qvtest::waitUntil([&] { return started.load(); }, 5s));
    grabSlots.enqueue(nullptr, [&] { others.fetch_add(1); });
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        grabSlots.stop();
        stopped = finished.load();
    });
    ASSERT_TRUE(qvtest::waitUntil([&] { return grabSlots.waiting() == 0; }, 5s));
    release = true;
    stopper.join();
    EXPECT_TRUE(stopped.load()) << "stop() returned while its grab was still running";
    EXPECT_EQ(grabSlots.threads(), 0);
    grabSlots.enqueue(nullptr, [&] { others.fetch_add(1); });
    EXPECT_EQ(grabSlots.waiting(), 0);
    EXPECT_EQ(others.load(), 0);
    EXPECT_EQ(grabSlots.dropped(), 1);
}

// A grab that runs past what it was allowed (its thread held by an opening of a quiet
// share's file) gives its slot back to the grabs waiting; its thread is left to end when
// the grab does. No more threads are left behind than there are slots: past that, grabs
// wait again until one ends. Stopping with a limit says when a thread did not end.
TEST(QVFrameGrabSlots, AGrabThatOverrunsGivesItsSlotBackAndStopSaysWhatDidNotEnd) {
    QVFrameGrabSlots grabSlots(1, 5s);
    struct Gate {
        std::atomic<bool> entered{false}, open{false};
        std::function<void()> grab() {
            return [this] {
                entered = true;
                while (!open.load())
                    std::this_thread::yield();
            };
        }
    };
    Gate first, second;
    std::atomic<bool> third{false};
    grabSlots.enqueue(nullptr, first.grab(), 50ms);
    ASSERT_TRUE(qvtest::waitUntil([&] { return first.entered.load(); }, 5s));
    grabSlots.enqueue(nullptr, second.grab(), 50ms);
    ASSERT_TRUE(qvtest::waitUntil([&] { return second.entered.load(); }, 5s)) << "the overrunning grab kept its slot";
    EXPECT_EQ(grabSlots.leftBehind(), 1);
    EXPECT_EQ(grabSlots.threads(), 1);
    EXPECT_EQ(grabSlots.held(), 1);
    // The second overruns too, but one thread is already left behind: the third waits.
    grabSlots.enqueue(nullptr, [&] { third = true; });
    EXPECT_FALSE(qvtest::waitUntil([&] { return third.load(); }, 500ms)) << "a second thread was left behind";
    first.open = true;
    ASSERT_TRUE(qvtest::waitUntil([&] { return third.load(); }, 5s)) << "the third grab never ran";
    ASSERT_TRUE(qvtest::waitUntil([&] { return grabSlots.leftBehind() == 1 && grabSlots.held() == 0; }, 5s));
    EXPECT_FALSE(grabSlots.stop(100ms)) << "stop() said every thread ended while a grab was still held";
    second.open = true;
    EXPECT_TRUE(grabSlots.stop(5s));
    EXPECT_EQ(grabSlots.leftBehind(), 0);
}

TEST_F(QVImageGeneratorTest, SwitchingItemsNeverDeliversTheOldPicture) {
    m_service.setImageFile(u"b.png"_s, pngOf(Qt::blue));
    auto video = clipItem(u"switch.mkv"_s);
    auto poster = std::make_shared<qvtest::TestVideoItem>(u"p"_s, QList<QUrl>{}, m_service.imageFileURL(u"b.png"_s));
    m_generator->generateImageForItem(video, {200, 300});
    m_generator->generateImageForItem(poster, {20, 30});
    ASSERT_TRUE(waitForDeliveries(1));
    qvtest::spinEventLoop(300ms);
    ASSERT_TRUE(qvtest::waitUntil([] { return QVFrameGrabSlots::shared().held() == 0; }, 15s));
    qvtest::spinEventLoop(50ms);
    ASSERT_EQ(m_delegate->deliveries.size(), 1);
    EXPECT_EQ(m_delegate->deliveries.first().item, poster);
}

// Damaged files, FIFOs, empty files and a 16×4000 video each end as one failure
// within the deadline, every slot given back.
TEST_F(QVImageGeneratorTest, BadVideosEndAsOneFailure) {
    const QDir dir(qvtest::testRoot());
    QFile damaged(dir.filePath(u"damaged.mkv"_s));
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write(QByteArray(4096, 'x'));
    damaged.close();
    QFile damagedMp4(dir.filePath(u"damaged.mp4"_s));
    ASSERT_TRUE(damagedMp4.open(QIODevice::WriteOnly));
    damagedMp4.write(QByteArray("\0\0\0\x20" "ftypisom", 12) + QByteArray(4000, '\x7f'));
    damagedMp4.close();
    const QString fifo = dir.filePath(u"fifo.mp4"_s);
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QFile empty(dir.filePath(u"zero.mkv"_s));
    ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
    empty.close();
    const QString narrow = qvtest::redGreenClip(u"narrow.mkv"_s, u"16x4000"_s);
    ASSERT_FALSE(narrow.isEmpty());

    m_options.grabDeadline = 3s;
    for (const QString& path : {damaged.fileName(), damagedMp4.fileName(), fifo, empty.fileName(), narrow}) {
        auto generator = QVImageGenerator::create(m_options);
        auto delegate = std::make_shared<RecordingDelegate>();
        generator->setDelegate(delegate);
        auto item = std::make_shared<qvtest::TestVideoItem>(path, QList<QUrl>{QUrl::fromLocalFile(path)});
        generator->generateImageForItem(item, {200, 300});
        // Well past the grab's deadline: a loaded machine, or a sanitizer build, makes the
        // engines slow to start and to give up.
        ASSERT_TRUE(qvtest::waitUntil([&] { return !delegate->deliveries.isEmpty(); }, 30s)) << path.toStdString();
        qvtest::spinEventLoop(50ms);
        EXPECT_EQ(delegate->deliveries.size(), 1) << path.toStdString();
        EXPECT_TRUE(delegate->deliveries.first().image.isNull()) << path.toStdString();
        EXPECT_TRUE(qvtest::waitUntil([] { return QVFrameGrabSlots::shared().held() == 0; }, 5s));
    }
}

TEST_F(QVImageGeneratorTest, OneShotDeliversOnceThenGoes) {
    m_service.setImageFile(u"o.png"_s, pngOf(Qt::blue));
    auto item = std::make_shared<qvtest::TestVideoItem>(u"o"_s, QList<QUrl>{}, m_service.imageFileURL(u"o.png"_s));
    int calls = 0;
    QUrl from;
    const std::weak_ptr<QVImageGenerator> generator = QVImageGenerator::generateImageWithItem(
        item, [&](const QImage& image, const std::shared_ptr<QVItem>& forItem, const QUrl& url,
                  const std::optional<platform::Error>& error) {
            ++calls;
            from = url;
            EXPECT_FALSE(image.isNull());
            EXPECT_EQ(forItem, item);
            EXPECT_FALSE(error);
        });
    EXPECT_FALSE(generator.expired());
    ASSERT_TRUE(qvtest::waitUntil([&] { return calls == 1 && generator.expired(); }));
    qvtest::spinEventLoop(50ms);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(from, m_service.imageFileURL(u"o.png"_s));
}

// Prefetching keeps one request per identifier and runs at most four at once.
TEST_F(QVImageGeneratorTest, PrefetchKeepsEveryIdentifier) {
    QStringList ids;
    for (int i = 0; i < 10; ++i) {
        const QString id = u"tt%1"_s.arg(100 + i);
        ids << id << id;
        m_service.setImageList(id, QJsonDocument(QJsonObject{{u"poster"_s, m_service.imageFileURL(u"p.png"_s).toString()}}).toJson());
    }
    m_service.setImageFile(u"p.png"_s, pngOf(Qt::blue));
    m_service.delayPath(u"/images"_s, 30ms);
    QVImageGenerator::prefetchImagesWithImdbIDs(ids);
    ASSERT_TRUE(qvtest::waitUntil([&] { return imageListRequests() == 10; }, 10s));
    qvtest::spinEventLoop(200ms);
    EXPECT_EQ(imageListRequests(), 10);
    EXPECT_LE(m_service.server().mostRequestsInProgress(), 4 + 1); // the image fetch may overlap
    // Every list is cached now: a look-up for any of them asks the service nothing more.
    auto series = std::make_shared<qvtest::TestSeriesItem>(u"tt100"_s);
    m_generator->generateImageForItem(series, {20, 30});
    ASSERT_TRUE(waitForDeliveries(1));
    EXPECT_FALSE(m_delegate->deliveries.first().image.isNull());
    EXPECT_EQ(imageListRequests(), 10);
}

// A cell that asks for a list the prefetch is already fetching waits for that request: one
// request per list in flight. A cell that moves on meanwhile leaves the prefetch its answer.
TEST_F(QVImageGeneratorTest, OneRequestPerListInFlight) {
    m_service.setImageFile(u"p.png"_s, pngOf(Qt::blue));
    for (const QString& id : {u"tt300"_s, u"tt301"_s})
        m_service.setImageList(id, QJsonDocument(QJsonObject{{u"poster"_s, m_service.imageFileURL(u"p.png"_s).toString()}}).toJson());
    m_service.delayPath(u"/images"_s, 300ms);
    QVImageGenerator::prefetchImagesWithImdbIDs({u"tt300"_s, u"tt301"_s});
    m_generator->generateImageForItem(std::make_shared<qvtest::TestSeriesItem>(u"tt300"_s), {20, 30});
    ASSERT_TRUE(waitForDeliveries(1));
    EXPECT_FALSE(m_delegate->deliveries.first().image.isNull());
    EXPECT_EQ(imageListRequests(), 2);

    // A cell that moves on while it waits leaves the prefetch its answer, which is cached.
    // The prefetch's request is out first (and held long enough for the cell to join it):
    // a cell that asks before the prefetch has, and moves on, ends its own request instead.
    m_service.delayPath(u"/images"_s, 3s);
    m_service.setImageList(u"tt302"_s, QJsonDocument(QJsonObject{{u"poster"_s, m_service.imageFileURL(u"p.png"_s).toString()}}).toJson());
    QVImageGenerator::prefetchImagesWithImdbIDs({u"tt302"_s});
    ASSERT_TRUE(qvtest::waitUntil([&] { return imageListRequests() == 3; }));
    m_generator->generateImageForItem(std::make_shared<qvtest::TestSeriesItem>(u"tt302"_s), {20, 30});
    m_generator->cancel();
    ASSERT_TRUE(qvtest::waitUntil([&] { return imageListRequests() == 3; }));
    const auto cached = std::make_shared<std::atomic<bool>>(false);
    ASSERT_TRUE(qvtest::waitUntil([&] {
        m_cache->cachedDataForKey(m_service.baseURL().toString() + u"/images?i=tt302"_s, false,
                                  [cached](std::optional<QByteArray> data, qint64, qint64) {
                                      if (data)
                                          *cached = true;
                                  });
        qvtest::spinEventLoop(20ms);
        return cached->load();
    }, 10s));
    QStringList asked;
    for (const auto& request : m_service.requests())
        asked << QString::fromUtf8(request.target);
    EXPECT_EQ(imageListRequests(), 3) << asked.join(u' ').toStdString();
    EXPECT_EQ(m_delegate->deliveries.size(), 1);
}

// The shut-down's drain waits for an image the store is still encoding on another thread.
TEST(KDImageStoreDrainTest, WaitsForAWriteInProgress) {
    auto store = KDImageStore::create({});
    // Noise encodes slowly: the write is still running when the drain begins.
    QImage noise(1500, 1500, QImage::Format_RGB32);
    for (int y = 0; y < noise.height(); ++y) {
        auto* line = reinterpret_cast<quint32*>(noise.scanLine(y));
        for (int x = 0; x < noise.width(); ++x)
            line[x] = 0xff000000u | quint32((x * 2654435761u) ^ (y * 40503u) ^ (x * y * 2246822519u));
    }
    const QUrl url(u"cache://noise"_s);
    std::thread writer([&] { store->cacheImage(noise, {}, std::nullopt, url); });
    ASSERT_TRUE(qvtest::waitUntil([&] { return store->writesInProgress() == 1; }, 5s));
    EXPECT_TRUE(store->drain(20s));
    EXPECT_EQ(store->writesInProgress(), 0);
    EXPECT_FALSE(store->cachedImageWithURL(url).isNull());
    writer.join();
    EXPECT_TRUE(store->drain(0ms));
}

// A media server's Matroska film (here a plain HTTP server that honours ranges, as minidlna
// does) gets its frame at 30% of its duration as a file on disk does: green, not the red
// of its first seconds.
TEST_F(QVImageGeneratorTest, AServersMatroskaFilmGetsItsFrameAtThirtyPercent) {
    QFile clip(qvtest::redGreenClip(u"served.mkv"_s));
    ASSERT_TRUE(clip.open(QIODevice::ReadOnly));
    const QByteArray bytes = clip.readAll();
    qvtest::ScriptedHttpServer server;
    server.setResponder([bytes](const qvtest::ScriptedHttpServer::Request& request) {
        auto response = qvtest::ScriptedHttpServer::Response::forFile(request, bytes, "\"film\"");
        response.headers.append(qvtest::ScriptedHttpServer::Header("Content-Type", "video/x-matroska"));
        return std::optional(response);
    });
    const QUrl url = server.url(u"/MediaItems/31.mkv"_s);
    auto item = std::make_shared<qvtest::TestVideoItem>(u"Served"_s, QList<QUrl>{url});
    m_generator->generateImageForItem(item, {200, 300});
    ASSERT_TRUE(waitForDeliveries(1, 30s));
    const Delivery& got = m_delegate->deliveries.last();
    ASSERT_FALSE(got.image.isNull());
    EXPECT_EQ(got.url, url);
    const QRgb centre = got.image.pixel(100, 150);
    EXPECT_TRUE(isGreen(centre)) << "red " << qRed(centre) << " green " << qGreen(centre) << " blue " << qBlue(centre);
}
