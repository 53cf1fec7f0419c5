#include "core/kd/KDURLCache.h"

#include "core/QVCache.h"
#include "core/URLQV.h"
#include "core/kd/KDURLCacheDatabase.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>

#include <openssl/evp.h>

#include <array>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

qint64 systemNow() {
    return QDateTime::currentSecsSinceEpoch();
}

} // namespace

std::shared_ptr<KDURLCache> KDURLCache::sharedCache() {
    // Lives as long as the process; the application's quit closes it.
    static const auto* cache = [] {
        const QString path = defaultDatabasePath();
        QDir().mkpath(QFileInfo(path).absolutePath());
        return new std::shared_ptr<KDURLCache>(std::make_shared<KDURLCache>(path));
    }();
    return *cache;
}

QString KDURLCache::defaultDatabasePath() {
    return QVAppendPathComponent(QVCache::rootCacheDir(), u"kdurlcache.db"_s);
}

KDURLCache::KDURLCache(QString databasePath, Clock clock)
    : m_databasePath(std::move(databasePath))
    , m_clock(clock ? std::move(clock) : Clock(systemNow))
    , m_queue(platform::DispatchQueue::serial(u"KDURLCache"_s)) {
    m_pendingLRUUpdates.reserve(PendingLRUUpdateLimit);
    open();
    observeApplication();
}

KDURLCache::~KDURLCache() {
    m_applicationWatcher.reset();
    close(); // also runs the work queued before, which refers to this cache
    // A delayed write of waiting stores may still be due; it finds the cache gone.
    m_queue->sync([alive = m_alive] { *alive = false; });
}

void KDURLCache::observeApplication() {
    QCoreApplication* application = QCoreApplication::instance();
    if (!application)
        return;
    m_applicationWatcher = std::make_unique<QObject>();
    m_applicationWatcher->moveToThread(application->thread());
    QObject::connect(application, &QCoreApplication::aboutToQuit, m_applicationWatcher.get(),
                     [this] { applicationWillTerminate(); });
    if (auto* gui = qobject_cast<QGuiApplication*>(application)) {
        QObject::connect(gui, &QGuiApplication::applicationStateChanged, m_applicationWatcher.get(),
                         [this](Qt::ApplicationState state) {
                             if (state != Qt::ApplicationActive)
                                 applicationWillResignActive();
                         });
    }
}

void KDURLCache::applicationWillResignActive() {
    flushPendingLURUpdatesWithCompletion();
}

void KDURLCache::applicationWillTerminate() {
    close();
}

bool KDURLCache::open() {
    syncAfterStores([this] {
        if (!m_db) {
            m_front.clear(); // a store made later while it closed was never written
            m_db = KDURLCacheDatabase::open(m_databasePath);
        }
        m_isOpen = m_db != nullptr;
    });
    if (m_isOpen)
        relearnKeys();
    return m_isOpen;
}

void KDURLCache::close() {
    syncAfterStores([this] {
        if (!m_db)
            return;
        writePendingLRUUpdates();
        m_db.reset();
        m_isOpen = false;
        m_front.clear();
        (void)m_keys.restart();
    });
}

bool KDURLCache::isOpen() const {
    return m_isOpen;
}

qint64 KDURLCache::now() const {
    return m_clock();
}

namespace {

// The URL's encoded form without passwords; encoded, it is ASCII.
QByteArray storedEncoding(const QUrl& url) {
    QByteArray encoded = url.toEncoded();
    if (!encoded.contains('@') && !encoded.contains("%40") && !encoded.contains("%2540"))
        return encoded;
    return URLQV::textWithoutPasswords(QString::fromLatin1(encoded)).toLatin1();
}

} // namespace

QUrl KDURLCache::storedURL(const QUrl& url) {
    const QByteArray encoded = storedEncoding(url);
    return encoded == url.toEncoded() ? url : QUrl::fromEncoded(encoded);
}

qint64 KDURLCache::cacheKeyWithURL(const QUrl& url) {
    // A caller usually looks a URL up and then stores under it: comparing it with the last
    // one costs less than encoding it again.
    thread_local QUrl lastURL;
    thread_local qint64 lastKey = 0;
    if (!lastURL.isEmpty() && url == lastURL)
        return lastKey;
    QByteArray text = storedEncoding(url);
    if (const qsizetype zero = text.indexOf('\0'); zero >= 0)
        text.truncate(zero);
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    // Fetched once: naming the digest by EVP_md5() fetches it again on every call, which
    // costs more than the digest of a short URL (and every lookup makes one).
    static EVP_MD* const fetched = EVP_MD_fetch(nullptr, "MD5", nullptr);
    static const EVP_MD* const md5 = fetched ? fetched : EVP_md5();
    thread_local const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                                       EVP_MD_CTX_free);
    if (!context || !EVP_DigestInit_ex2(context.get(), md5, nullptr) ||
        !EVP_DigestUpdate(context.get(), text.constData(), size_t(text.size())) ||
        !EVP_DigestFinal_ex(context.get(), digest.data(), &length))
        EVP_Digest(text.constData(), size_t(text.size()), digest.data(), &length, md5, nullptr);
    digest[0] ^= digest[1];
    quint64 key = 0;
    for (int i = 7; i >= 0; --i)
        key = (key << 8) | digest[size_t(i)];
    lastURL = url;
    lastKey = qint64(key);
    return qint64(key);
}
