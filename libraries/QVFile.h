#pragma once
// Class operations over any file or URL: the URL behind it, its real size (from the
// file system or an HTTP HEAD request), a byte range of it (a local read or an HTTP
// range request) and the 64-bit movie hash by which the subtitles and product
// services identify a video, kept 30 days under "mh:<URL>" in the key-value store.
//
// Threads: every operation may be called from any thread. A file URL's size is
// reported on the caller's thread, an HTTP size on a global queue, reads on the
// high-priority global queue, and the movie hash on whichever of those finished
// last (a cache hit on the background queue). Nothing is moved to the main queue.
// The hash's key names the URL without its password, which is never stored.

#include "catalogue/QVFileProtocol.h"
#include "platform/foundation/Error.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class KDKVCache;

class QVFile {
public:
    // A file object or a plain URL; an empty item is neither.
    struct Item {
        Item() = default;
        Item(std::shared_ptr<QVFileProtocol> file) : file(std::move(file)) {} // NOLINT: implicit on purpose
        Item(QUrl url) : url(std::move(url)) {}                                // NOLINT: implicit on purpose
        std::shared_ptr<QVFileProtocol> file;
        std::optional<QUrl> url;
        // How messages name the item: the URL, or the file's name when it has none.
        [[nodiscard]] QString description() const;
    };

    using SizeCompletion = QVFileProtocol::SizeCompletion;
    using DataCompletion = QVFileProtocol::DataCompletion;
    using OffsetCompletion =
        std::function<void(qint64 offset, qint64 fileSize, const std::optional<platform::Error>& error)>;
    using HashCompletion =
        std::function<void(quint64 hash, qint64 size, const std::optional<platform::Error>& error)>;

    // The length of each of the two blocks the hash reads, and the lifetime of a
    // cached hash in seconds.
    static constexpr qint64 HashBlockSize = 65536;
    static constexpr double HashCacheLifetime = 2592000;
    // The time-out of HEAD and range requests, in seconds.
    static constexpr double RequestTimeout = 5.0;

    QVFile() = delete;

    // The store of cached hashes; the shared key-value store until set.
    static void setCache(std::shared_ptr<KDKVCache> cache);
    [[nodiscard]] static std::shared_ptr<KDKVCache> cache();

    // "QVErrorDomain", code 3, with `message` as the description.
    [[nodiscard]] static platform::Error errorWithMessage(const QString& message);
    // The file's URL, or the URL itself; else nothing and (when asked) the error
    // "Can't find URL for item %@".
    [[nodiscard]] static std::optional<QUrl> URLWithItem(const Item& item, std::optional<platform::Error>* error);
    // The "mh:" key of a URL: "mh:" and the URL without its password.
    [[nodiscard]] static QString movieHashKeyWithURL(const QUrl& url);

    static void actualFileSizeWithFile(const std::shared_ptr<QVFileProtocol>& file, const SizeCompletion& completion);
    static void actualFileSizeWithURL(const QUrl& url, const SizeCompletion& completion);
    static void actualFileSizeWithItem(const Item& item, const SizeCompletion& completion);

    // A negative offset counts from the end. Reads only regular local files; over
    // HTTP it reads at most `length` bytes and accepts only a partial answer that
    // starts at the offset (or a whole answer for offset 0).
    static void readDataWithItem(const Item& item, qint64 length, qint64 offset, const DataCompletion& completion);
    static void readDataWithItem(const Item& item, qint64 length, qint64 offset, qint64 fileSize,
                                 const DataCompletion& completion);
    static void resolveAbsoluteReadOffsetWithItem(const Item& item, qint64 length, qint64 offset, qint64 fileSize,
                                                  const OffsetCompletion& completion);

    static void movieHashWithItem(const Item& item, const HashCompletion& completion);
    static void movieHashWithFile(const std::shared_ptr<QVFileProtocol>& file, const HashCompletion& completion) {
        movieHashWithItem(Item(file), completion);
    }
    static void movieHashWithURL(const QUrl& url, const HashCompletion& completion) {
        movieHashWithItem(Item(url), completion);
    }
    // The size plus every little-endian 64-bit word of both blocks, modulo 2^64; 0
    // unless both blocks are exactly HashBlockSize bytes long.
    [[nodiscard]] static quint64 hashWithStartBlock(const QByteArray& start, const QByteArray& end, qint64 size);

private:
    static void readResolved(const QUrl& url, qint64 length, qint64 offset, const DataCompletion& completion);
};
