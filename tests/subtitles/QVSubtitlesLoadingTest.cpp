/*
 * Tests how subtitles are found, fetched, cleaned and handed on, from local files, embedded tracks
 * and web links. The usual path is to create a QVSubtitles, ask for its data and wait for the
 * callback, then compare the bytes with one cleaned sample. Remote cases talk to a scripted local
 * server whose queued answers are used up in order, so each request needs its answer queued first,
 * and the request count shows when the cache was used. Limits on size, time and memory are checked
 * with a slow answer and a huge gzip.
 */
#include "subtitles/QVSubtitles.h"

#include "core/ErrorQV.h"
#include "core/QVKVCache.h"
#include "platform/foundation/FileURL.h"
#include "subtitles/QVSubtitlesParser.h"
#include "subtitles/QVSubtitlesWebReader.h"
#include "tests/subtitles/QtPrinters.h"
#include "tests/subtitles/SubtitlesTestSupport.h"
#include "tests/support/ScriptedHttpServer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <future>

#include <sys/resource.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

using namespace Qt::StringLiterals;
using subtitlestest::Awaited;
using subtitlestest::runTool;
using Loaded = std::pair<std::optional<QByteArray>, std::optional<platform::Error>>;

namespace {

// Has Windows line ends, a tag, an accent and a credit in the middle. In the cleaned form below,
// the credit is gone, the third caption is renumbered 2, and a mark and a closing blank line are
// added.
const QByteArray Srt = "1\r\n00:00:01,000 --> 00:00:02,000\r\n<b>Caf\xc3\xa9</b> one\r\n\r\n"
                       "2\r\n00:00:10,000 --> 00:00:16,024\r\nCredits by timing\r\n\r\n"
                       "3\r\n00:00:20,000 --> 00:00:21,000\r\nTwo\r\n";
// What the loader hands on for Srt: the writer's bytes of the captions the filter keeps.
const QByteArray CleanedSrt = "\xEF\xBB\xBF"
                              "1\r\n00:00:01,000 --> 00:00:02,000\r\n<b>Caf\xc3\xa9</b> one\r\n\r\n"
                              "2\r\n00:00:20,000 --> 00:00:21,000\r\nTwo\r\n\r\n";

// Turns the asynchronous load into a plain call. The callback holds a reference to a local, so the
// wait must come before the return. Data and error can both be empty, as for embedded subtitles.
Loaded load(const QVSubtitles& subtitles) {
    Awaited<Loaded> loaded;
    subtitles.dataWithCompletion([&loaded](const std::optional<QByteArray>& data,
                                           const std::optional<platform::Error>& error) { loaded.set({data, error}); });
    EXPECT_TRUE(loaded.wait());
    return loaded.value();
}

// Sets the address and format by hand instead of calling subtitlesWithURL, so nothing is fetched
// until load() asks. The format stays SRT even for names ending in .gz.
std::shared_ptr<QVSubtitles> remote(const QUrl& url, qint64 format = QVSubtitlesFormatSRT) {
    auto subtitles = std::make_shared<QVSubtitles>();
    subtitles->setURL(url);
    subtitles->setFormat(format);
    return subtitles;
}

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    QFile file(dir.filePath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return file.fileName();
}

QByteArray gzipOf(const QByteArray& bytes) { return runTool(u"gzip"_s, {u"-c"_s}, bytes); }

// The highest resident size so far, which Linux gives in KiB. It never goes down, so only the
// difference between two calls says anything about the work between them.
long peakMemoryKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

TEST(QVSubtitles, FormatsTrackViewAndTitle) {
    qint64 format = 0;
    EXPECT_TRUE(QVSubtitles::subtitlesFormat(format, u"SRT"_s));
    EXPECT_EQ(format, QVSubtitlesFormatSRT);
    EXPECT_TRUE(QVSubtitles::subtitlesFormat(format, u"vtt"_s));
    EXPECT_EQ(format, QVSubtitlesFormatWebVTT);
    // An unknown extension returns false and leaves the format as it was, here WebVTT from the
    // call before.
    EXPECT_FALSE(QVSubtitles::subtitlesFormat(format, u"sub"_s));
    EXPECT_EQ(format, QVSubtitlesFormatWebVTT);
    EXPECT_EQ(QVSubtitles::subtitlesExtensionWithFormat(3), u"ass"_s);
    // An unknown format number gives an empty extension.
    EXPECT_EQ(QVSubtitles::subtitlesExtensionWithFormat(9), QString());

    QVSubtitles subtitles;
    EXPECT_FALSE(subtitles.areValid());
    EXPECT_EQ(subtitles.title(), QString());
    subtitles.setLanguage(u"de"_s);
    // With no title set, the title is the language's name in the default locale, so "de" reads
    // differently in English and French.
    QLocale::setDefault(QLocale(QLocale::English));
    EXPECT_EQ(subtitles.title(), u"German"_s);
    QLocale::setDefault(QLocale(QLocale::French));
    EXPECT_EQ(subtitles.title(), u"allemand"_s);
    // The default locale belongs to the whole process. Left at French, it would reach the tests
    // that run later.
    QLocale::setDefault(QLocale::c());
    subtitles.setURL(QUrl(u"http://example.invalid/a.srt"_s));
    subtitles.setFormat(QVSubtitlesFormatSRT);
    EXPECT_TRUE(subtitles.areValid());
    EXPECT_FALSE(subtitles.areEmbedded());
    EXPECT_EQ(subtitles.trackId(), u"http://example.invalid/a.srt"_s);
    EXPECT_EQ(subtitles.trackCodec(), u"srt"_s);
    EXPECT_EQ(subtitles.trackType(), 3);
}

TEST(QVSubtitles, SubtitlesFromTracks) {
    // The smallest track that can be passed in. Only its type varies, since that decides whether
    // subtitles are made from it.
    struct Track : QVTrackProtocol {
        qint64 type;
        explicit Track(qint64 t) : type(t) {}
        QString trackId() const override { return u"7"_s; }
        QString trackTitle() const override { return u"Track"_s; }
        QString trackCodec() const override { return {}; }
        QString trackLanguage() const override { return u"fr"_s; }
        qint64 trackType() const override { return type; }
    };
    EXPECT_FALSE(QVSubtitles::subtitlesWithTrack(Track(QVTrackTypeAudio)));
    const auto embedded = QVSubtitles::subtitlesWithTrack(Track(QVTrackTypeText));
    ASSERT_TRUE(embedded);
    EXPECT_TRUE(embedded->areEmbedded());
    EXPECT_TRUE(embedded->areValid());
    EXPECT_EQ(embedded->trackId(), u"7"_s);
    EXPECT_EQ(embedded->language(), u"fr"_s);
    // Embedded subtitles fetch nothing and have no temporary file.
    const Loaded loaded = load(*embedded);
    // Neither data nor an error: having nothing to fetch is not a failure.
    EXPECT_FALSE(loaded.first);
    EXPECT_FALSE(loaded.second);
    EXPECT_FALSE(embedded->temporaryPath());
}

TEST(QVSubtitles, LocalFilesByExtensionAndReadability) {
    QTemporaryDir dir;
    writeFile(dir, u"x.SRT"_s, Srt);
    writeFile(dir, u"x.sub"_s, Srt);
    // A gzip is refused as a local file, although the same bytes are inflated when they come from
    // the web.
    writeFile(dir, u"x.srt.gz"_s, gzipOf(Srt));
    std::optional<platform::Error> error;
    // The extension counts in either case, and the language is already known from the text once
    // the object exists.
    const auto upper = QVSubtitles::subtitlesWithURL(QUrl::fromLocalFile(dir.filePath(u"x.SRT"_s)), &error);
    ASSERT_TRUE(upper);
    EXPECT_EQ(upper->format(), QVSubtitlesFormatSRT);
    EXPECT_EQ(upper->language(), u"en"_s);
    for (const QString& name : {u"x.sub"_s, u"x.srt.gz"_s}) {
        // Clears the error of the previous name, which would otherwise satisfy the check for this
        // one.
        error.reset();
        EXPECT_FALSE(QVSubtitles::subtitlesWithURL(QUrl::fromLocalFile(dir.filePath(name)), &error));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), QVErrorCodeInvalidSubtitlesFormat);
    }
    // An unreadable file gives nothing, also when the caller asks for no error.
    const QUrl missing = QUrl::fromLocalFile(dir.filePath(u"missing.srt"_s));
    EXPECT_FALSE(QVSubtitles::subtitlesWithURL(missing));
    error.reset();
    EXPECT_FALSE(QVSubtitles::subtitlesWithURL(missing, &error));
    EXPECT_TRUE(error);
    // A FIFO or a device is refused at once instead of blocking or reading for ever.
    const QString fifo = dir.filePath(u"pipe.srt"_s);
    // Opening a FIFO for reading normally blocks until a writer appears, and there is none here.
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_FALSE(QVSubtitles::subtitlesWithURL(QUrl::fromLocalFile(fifo)));
    // The link supplies the .srt name, so the refusal has to come from what it points to.
    QFile::link(u"/dev/zero"_s, dir.filePath(u"zero.srt"_s));
    EXPECT_FALSE(QVSubtitles::subtitlesWithURL(QUrl::fromLocalFile(dir.filePath(u"zero.srt"_s))));
}

// A side file's name begins with the video's name without its extension, in any case, and ends in
// a known subtitle extension. "Film.2014.sub" fails on the extension and "Film.srt" on the
// beginning.
TEST(QVSubtitles, SideFiles) {
    QTemporaryDir dir;
    for (const QString& name : {u"Film.2014.mkv"_s, u"Film.2014.srt"_s, u"film.2014.en.srt"_s,
                                u"FILM.2014.English.SRT"_s, u"Film.2014.sub"_s, u"Film.srt"_s})
        writeFile(dir, name, "x");
    // A folder is listed too, because the search goes by name and not by kind.
    QDir(dir.path()).mkdir(u"Film.2014.folder.srt"_s);
    using Found = std::pair<std::optional<QList<QUrl>>, std::optional<platform::Error>>;
    const auto findByURL = [](const QUrl& video) {
        Awaited<Found> found;
        QVSubtitles::subtitlesWithFileURL(video,
                                          [&found](const std::optional<QList<QUrl>>& urls,
                                                   const std::optional<platform::Error>& error) {
                                              found.set({urls, error});
                                          });
        // The callback writes to a local of this lambda, which has to live until the answer is in.
        EXPECT_TRUE(found.wait());
        return found.value();
    };
    const auto find = [&](const QString& video) { return findByURL(QUrl::fromLocalFile(video)); };
    const Found found = find(dir.filePath(u"Film.2014.mkv"_s));
    ASSERT_TRUE(found.first);
    QStringList names;
    for (const QUrl& url : *found.first)
        names << url.fileName();
    // Sorting makes the check independent of the order found. It is by character code, so capitals
    // come before small letters.
    names.sort();
    EXPECT_EQ(names, (QStringList{u"FILM.2014.English.SRT"_s, u"Film.2014.folder.srt"_s, u"Film.2014.srt"_s,
                                  u"film.2014.en.srt"_s}));
    // No match is not an error: both parts are empty. A folder that cannot be listed does give an
    // error, as the next case shows.
    const Found none = find(dir.filePath(u"Other.mkv"_s));
    EXPECT_FALSE(none.first);
    EXPECT_FALSE(none.second);
    const Found unlistable = find(dir.filePath(u"no/such/folder/Film.mkv"_s));
    EXPECT_FALSE(unlistable.first);
    EXPECT_TRUE(unlistable.second);

    // Names that are not UTF-8 (Latin-1): the side file of "Caf\xE9" is found and read by
    // its bytes; that of a name shown alike ("Caf\xE8") is not its.
    const QByteArray root = QFile::encodeName(dir.path());
    for (const char* name : {"/Caf\xE9.mkv", "/Caf\xE9.fr.srt", "/Caf\xE8.srt"}) {
        const QByteArray path = root + name;
        // Plain system calls take the name as bytes. A QString name would be encoded again and
        // could not carry a lone \xE9.
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, Srt.constData(), size_t(Srt.size())), Srt.size());
        ::close(fd);
    }
    // The URL is built from the raw path, so the byte \xE9 is kept for the comparison with the
    // names in the folder.
    const Found latin = findByURL(platform::FileURL::withPath(root + "/Caf\xE9.mkv"));
    ASSERT_TRUE(latin.first);
    ASSERT_EQ(latin.first->size(), 1);
    EXPECT_EQ(platform::FileURL::pathOf(latin.first->first()), root + "/Caf\xE9.fr.srt");
    const auto side = QVSubtitles::subtitlesWithURL(latin.first->first());
    ASSERT_TRUE(side);
    EXPECT_EQ(load(*side).first, CleanedSrt);
    // Removed by their bytes, since the temporary folder's own cleanup works with QString names
    // and may not reach them.
    for (const char* name : {"/Caf\xE9.mkv", "/Caf\xE9.fr.srt", "/Caf\xE8.srt"})
        ::unlink((root + name).constData());
}

TEST(QVSubtitles, LocalFileIsCleanedAndReencoded) {
    QTemporaryDir dir;
    // The accent is now the single byte \xE9, so getting CleanedSrt back shows that the text was
    // recognized and turned into UTF-8.
    const QByteArray windows1252 = runTool(u"iconv"_s, {u"-f"_s, u"UTF-8"_s, u"-t"_s, u"WINDOWS-1252"_s}, Srt);
    const QString path = writeFile(dir, u"cp.srt"_s, windows1252);
    const auto subtitles = QVSubtitles::subtitlesWithURL(QUrl::fromLocalFile(path));
    ASSERT_TRUE(subtitles);
    const Loaded loaded = load(*subtitles);
    EXPECT_FALSE(loaded.second);
    EXPECT_EQ(loaded.first, CleanedSrt);

    // Every caption a credit: the bytes stay as they were.
    const QByteArray credits = "1\n00:00:01,000 --> 00:00:02,000\nSubtitles by somebody\n";
    const auto onlyCredits = QVSubtitles::subtitlesWithURL(QUrl::fromLocalFile(writeFile(dir, u"c.srt"_s, credits)));
    // Dropping the credits would leave no captions at all, so the input is handed on instead,
    // without even a mark.
    EXPECT_EQ(load(*onlyCredits).first, credits);

    // The temporary file holds the cleaned bytes under the digest of the URL.
    Awaited<std::optional<QString>> written;
    subtitles->temporaryPathWithCompletion(
        [&written](const std::optional<QString>& path, const std::optional<platform::Error>&) { written.set(path); });
    ASSERT_TRUE(written.wait());
    ASSERT_TRUE(written.value());
    // The name is the SHA-1 of the URL's text plus the extension, so the same URL leads to the
    // same file.
    EXPECT_EQ(*written.value(), QVSubtitles::cacheDir() + u'/' +
                                    QVSubtitles::sha1WithString(QUrl::fromLocalFile(path).toString()) + u".srt"_s);
    QFile file(*written.value());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), CleanedSrt);
    // Also keeps the test from leaving its file in the cache folder, which is not part of the
    // temporary one.
    subtitles->removeTemporaryFile();
    EXPECT_FALSE(QFile::exists(*written.value()));
}

TEST(QVSubtitles, RemoteGzipIsCleanedAndCached) {
    qvtest::ScriptedHttpServer server;
    const QByteArray compressed = gzipOf(Srt);
    server.enqueue(qvtest::ScriptedHttpServer::Response::withBody(compressed, "application/x-gzip"));
    const QUrl url = server.url(u"/subs/a.srt.gz"_s);
    // Each load uses a new object, so the second can only be served by what the two share, the
    // cache, and not by state in the first.
    const Loaded first = load(*remote(url));
    EXPECT_FALSE(first.second);
    EXPECT_EQ(first.first, CleanedSrt);
    // The second load comes from the cache, which holds the download as it came.
    const Loaded second = load(*remote(url));
    EXPECT_EQ(second.first, CleanedSrt);
    // One answer was queued and one request made, though the data was asked for twice.
    EXPECT_EQ(server.requestCount(), 1);
    Awaited<std::optional<QVariant>> cached;
    QVKVCache::sharedCache().cachedObjectForKey(u"subdata:"_s + url.toString(),
                                                [&cached](std::optional<QVariant> object, qint64, qint64) {
                                                    cached.set(object);
                                                });
    ASSERT_TRUE(cached.wait());
    // What is stored is still compressed, so inflating and cleaning take place on each load.
    EXPECT_EQ(cached.value()->toByteArray(), compressed);
}

TEST(QVSubtitles, RemoteFailuresAndDamagedGzip) {
    qvtest::ScriptedHttpServer server;
    server.enqueue(qvtest::ScriptedHttpServer::Response::withBody("missing", "text/plain", 404));
    const Loaded missing = load(*remote(server.url(u"/missing.srt"_s)));
    EXPECT_FALSE(missing.first);
    ASSERT_TRUE(missing.second);
    EXPECT_EQ(missing.second->code(), QVErrorCodeInvalidHTTPResponse);
    // The same address now succeeds. A cached failure would have kept this answer from being asked
    // for.
    server.enqueue(qvtest::ScriptedHttpServer::Response::withBody(Srt, "text/plain"));
    EXPECT_EQ(load(*remote(server.url(u"/missing.srt"_s))).first, CleanedSrt); // nothing was cached

    // 30 bytes are more than the ten of a plain gzip header, so inflating can begin but never
    // reaches the end. The bytes are then handed on as they came.
    const QByteArray cut = gzipOf(Srt).left(30);
    server.enqueue(qvtest::ScriptedHttpServer::Response::withBody(cut, "application/x-gzip"));
    EXPECT_EQ(load(*remote(server.url(u"/cut.srt.gz"_s))).first, cut);

    // Only web URLs are fetched.
    const Loaded other = load(*remote(QUrl(u"ftp://127.0.0.1/x.srt"_s)));
    EXPECT_FALSE(other.first);
    EXPECT_TRUE(other.second);
}

// A media server's subtitles come as http links: they are read as a local file is (the
// format from the name, the language from the text), fetched once (the player's load then
// comes from the cache), and one that cannot be had gives nothing, with the reason.
TEST(QVSubtitles, AWebLinkIsReadAtOnceOffTheMainThread) {
    qvtest::ScriptedHttpServer server;
    // Runs the blocking call on another thread, while get() holds this one. The read therefore has
    // to finish without this thread's event loop.
    const auto read = [](const QUrl& url) {
        return std::async(std::launch::async, [url] {
                   std::optional<platform::Error> error;
                   auto subtitles = QVSubtitles::subtitlesWithURL(url, &error);
                   return std::pair{subtitles, error};
               })
            .get();
    };
    server.enqueue(qvtest::ScriptedHttpServer::Response::withBody(Srt, "application/x-srt"));
    const QUrl url = server.url(u"/Captions/21.srt"_s);
    const auto [subtitles, error] = read(url);
    ASSERT_TRUE(subtitles) << (error ? error->localizedDescription().toStdString() : "");
    EXPECT_FALSE(error);
    EXPECT_EQ(subtitles->URL(), url);
    EXPECT_EQ(subtitles->format(), QVSubtitlesFormatSRT);
    // Reading the link already fetched the text to find its language, so this load must not cause
    // a second request.
    EXPECT_EQ(load(*subtitles).first, CleanedSrt);
    EXPECT_EQ(server.requestCount(), 1);

    server.enqueue(qvtest::ScriptedHttpServer::Response::withBody("missing", "text/plain", 404));
    const auto [missing, why] = read(server.url(u"/Captions/22.srt"_s));
    EXPECT_FALSE(missing);
    ASSERT_TRUE(why);
    EXPECT_EQ(why->code(), QVErrorCodeInvalidHTTPResponse);

    // Never on the main thread, where the wait would freeze the windows.
    std::optional<platform::Error> onMain;
    EXPECT_FALSE(QVSubtitles::subtitlesWithURL(server.url(u"/Captions/23.srt"_s), &onMain));
    EXPECT_TRUE(onMain);
    // The two requests are those for 21 and 22. The call on the main thread was refused before
    // anything was sent.
    EXPECT_EQ(server.requestCount(), 2);
}

// The web reader's bounds: the size cap, and one deadline from start to end that a server
// sending a byte now and then cannot stretch.
TEST(QVSubtitlesWebReader, StopsAtTheCapAndAtTheDeadline) {
    qvtest::ScriptedHttpServer server;
    // Returns data or an error, and takes the cap and deadline as arguments so that the cases can
    // use small ones.
    const auto read = [](const QUrl& url, qint64 cap, std::chrono::milliseconds deadline) {
        return std::async(std::launch::async, [=] { return QVSubtitlesWebReader::read(url, cap, deadline); }).get();
    };
    server.enqueue(qvtest::ScriptedHttpServer::Response::withBody(Srt, "text/plain"));
    // The cap is inclusive: a body of exactly that size is accepted, and one byte less in the next
    // case refuses it.
    const auto whole = read(server.url(u"/a.srt"_s), Srt.size(), std::chrono::seconds(15));
    EXPECT_EQ(whole.data, Srt);

    server.enqueue(qvtest::ScriptedHttpServer::Response::withBody(Srt, "text/plain"));
    const auto large = read(server.url(u"/a.srt"_s), Srt.size() - 1, std::chrono::seconds(15));
    EXPECT_FALSE(large.data);
    ASSERT_TRUE(large.error);
    EXPECT_EQ(large.error->code(), -1103);

    auto slow = qvtest::ScriptedHttpServer::Response::withBody(QByteArray(4000, 'x'), "text/plain");
    // 4000 bytes at 1000 a second take about four seconds. At 600 ms data is still flowing, so a
    // limit on idle time alone would not end the read.
    slow.bytesPerSecond = 1000;
    server.enqueue(slow);
    const auto late = read(server.url(u"/slow.srt"_s), QVSubtitles::MaximumFileSize, std::chrono::milliseconds(600));
    EXPECT_FALSE(late.data);
    ASSERT_TRUE(late.error);
    EXPECT_EQ(late.error->code(), -1001);
}

TEST(QVSubtitles, InflationStopsAtTheCap) {
    // Empty input gives empty data, which is a result. Input that is not compressed gives no value
    // at all.
    EXPECT_EQ(QVSubtitles::dataByInflatingData({}), QByteArray());
    EXPECT_EQ(QVSubtitles::dataByInflatingData(gzipOf("hello")), QByteArray("hello"));
    EXPECT_FALSE(QVSubtitles::dataByInflatingData("not compressed at all"));

    // 256 MiB of zeros in about 256 KB of gzip.
    z_stream stream{};
    // For zlib, 31 means a window of 15 bits plus 16 for a gzip header and trailer.
    ASSERT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
    const QByteArray zeros(1 << 20, '\0');
    // 16 MiB is far more than the output needs, so deflate never runs out of room and each call
    // takes its whole input.
    QByteArray bomb(16 << 20, '\0');
    stream.next_out = reinterpret_cast<Bytef*>(bomb.data());
    stream.avail_out = uInt(bomb.size());
    // 256 rounds of 1 MiB each. Only the last passes Z_FINISH, which writes the trailer and so has
    // to answer Z_STREAM_END.
    for (int i = 0; i < 256; ++i) {
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.constData()));
        stream.avail_in = uInt(zeros.size());
        ASSERT_EQ(deflate(&stream, i == 255 ? Z_FINISH : Z_NO_FLUSH), i == 255 ? Z_STREAM_END : Z_OK);
    }
    // avail_out is the room left over, so what remains is exactly the bytes written.
    bomb.truncate(bomb.size() - stream.avail_out);
    deflateEnd(&stream);

    // Taken after the gzip is built, so the buffers used for that are already part of the starting
    // value.
    const long before = peakMemoryKiB();
    EXPECT_FALSE(QVSubtitles::dataByInflatingData(bomb));
    qvtest::ScriptedHttpServer server;
    server.enqueue(qvtest::ScriptedHttpServer::Response::withBody(bomb, "application/x-gzip"));
    // The loader treats a gzip that passes the cap like a damaged one and hands on the compressed
    // bytes.
    EXPECT_EQ(load(*remote(server.url(u"/bomb.srt.gz"_s))).first, bomb);
    // Without the cap the output alone would take 256 MiB; the sanitizers' quarantine keeps
    // freed buffers, so they get more room.
#if defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(peakMemoryKiB() - before, 240 * 1024);
#else
    // Both sides are in KiB, so the limit is 160 MiB, well below the 256 MiB of a full inflation.
    // It covers the direct call and the load together.
    EXPECT_LT(peakMemoryKiB() - before, 160 * 1024);
#endif
}

TEST(QVSubtitlesParser, DecodeSubtitlesCompletesOnMain) {
    QTemporaryDir dir;
    const auto subtitles = QVSubtitles::subtitlesWithURL(QUrl::fromLocalFile(writeFile(dir, u"a.srt"_s, Srt)));
    using Decoded = std::pair<std::optional<QVCaptionList>, bool>;
    Awaited<Decoded> decoded;
    QVSubtitlesParser::decodeSubtitles(subtitles, [&decoded](const std::optional<QVCaptionList>& captions,
                                                             const std::optional<platform::Error>&) {
        // The thread has to be noted inside the callback, since the check itself runs on the main
        // thread anyway.
        decoded.set({captions, QThread::currentThread() == qApp->thread()});
    });
    ASSERT_TRUE(decoded.wait());
    EXPECT_TRUE(decoded.value().second);
    ASSERT_TRUE(decoded.value().first);
    // Two of the three captions in the file, because the credit is left out on the way.
    EXPECT_EQ(decoded.value().first->size(), 2);
}
