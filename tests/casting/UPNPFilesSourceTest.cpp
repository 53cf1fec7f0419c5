/*
 * Runs QVUPNPFilesSource against a fake media server and checks both the files it returns and the
 * requests the server received. A test first fills the server with folders, videos, icons or
 * faults, then creates the source from the device the server loads, and only then lists or scans.
 * A scan starts at the source's root ID, fetches each folder page by page with Browse, goes down
 * into subfolders and turns the videos it keeps into files. Most checks on order and call counts
 * depend on that walk. Asynchronous answers are awaited by running the event loop, while the
 * direct calls return on the spot.
 */
#include "casting/QVUPNPFilesSource.h"
#include "tests/casting/FakeMediaServer.h"
#include "tests/support/TestHelpers.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QColor>

using namespace Qt::StringLiterals;
using castingtest::FakeMediaServer;

namespace {

// Keeps the order of the files, so comparing the names also checks the order of the walk.
QStringList basenames(const QVFilesSourceProtocol::FileList& files) {
    QStringList names;
    for (const auto& file : files)
        names.append(file->basename());
    return names;
}

// Runs a scan through the public interface and waits for its completion on the main queue.
std::optional<QVFilesSourceProtocol::FileList> scan(QVUPNPFilesSource& source) {
    // The optional marks that the completion ran, so an empty list still counts as an answer. Null
    // is returned only when ten seconds pass without one.
    std::optional<QVFilesSourceProtocol::FileList> result;
    source.filesWithCompletion([&](const QVFilesSourceProtocol::FileList& files) { result = files; });
    if (!qvtest::waitUntil([&] { return result.has_value(); }, std::chrono::seconds(10)))
        return std::nullopt;
    return result;
}

TEST(UPNPFilesSource, AnswersAsARemoteLibraryOfTheServer) {
    FakeMediaServer server;
    auto source = std::make_shared<QVUPNPFilesSource>(server.loadDevice());
    ASSERT_TRUE(source->device());
    // The ID is the prefix "upnp:" followed by the device's uuid and its device type, joined by
    // two colons.
    EXPECT_EQ(source->sourceId(), u"upnp:uuid:fake-server-0001::urn:schemas-upnp-org:device:MediaServer:1"_s);
    EXPECT_EQ(source->libraryTitle(), u"Fake Server"_s);
    EXPECT_EQ(source->libraryType(), 3);
    EXPECT_TRUE(source->sourceIsRemote());
    // "0" is the root container in the ContentDirectory standard. A source constructed directly
    // starts there; the factory tested further down can choose a deeper folder.
    EXPECT_EQ(source->rootIDForScanning(), u"0"_s);
}

TEST(UPNPFilesSource, PagesThroughAllMatches) {
    FakeMediaServer server;
    for (int i = 0; i < 25; ++i)
        server.addVideo(u"0"_s, u"v%1"_s.arg(i), u"Film %1"_s.arg(i), u"http://h/%1.mkv"_s.arg(i));
    // With 25 videos the pages start at 0, 10 and 20. The last one brings 5 and completes the
    // total, so no fourth request is due.
    server.setPageSize(10);
    auto source = std::make_shared<QVUPNPFilesSource>(server.loadDevice());

    const auto files = scan(*source);
    ASSERT_TRUE(files);
    EXPECT_EQ(files->size(), 25);
    const auto browses = server.calls("Browse");
    ASSERT_EQ(browses.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(browses[i].startingIndex, QString::number(i * 10));
        // A requested count of 0 asks for all remaining entries, which leaves the page length to
        // the server.
        EXPECT_EQ(browses[i].requestedCount, u"0"_s);
        EXPECT_EQ(browses[i].sortCriteria, u"+dc:title"_s);
    }
    // The capabilities are asked once and kept.
    EXPECT_EQ(server.calls("GetSortCapabilities").size(), 1);
    EXPECT_EQ(source->sortCapabilities(), (QStringList{u"dc:title"_s, u"dc:date"_s}));
}

TEST(UPNPFilesSource, SortCriteriaOnlyWhenTheServerSortsByTitle) {
    struct Row {
        // No value makes the capabilities call fail, which is different from an answer that lacks
        // the title.
        std::optional<QByteArray> caps;
        QString criteria;
        int capabilityCalls; // over two pages
    };
    // The title property is matched with case, so "DC:TITLE" leads to unsorted requests. An answer
    // without a usable title is still an answer and is kept, hence one call for it.
    const QList<Row> rows = {
        {QByteArray("dc:date,upnp:class"), QString(), 1},
        {QByteArray("DC:TITLE"), QString(), 1},
        {QByteArray("dc:title"), u"+dc:title"_s, 1},
        // A failed call is asked again on the next page.
        {std::nullopt, QString(), 2},
    };
    for (const Row& row : rows) {
        FakeMediaServer server;
        server.setSortCapabilities(row.caps);
        // One video per page turns two videos into two requests. Only then can a kept capabilities
        // answer (one call) be told from a failed one that is asked for again (two calls).
        server.setPageSize(1);
        server.addVideo(u"0"_s, u"a"_s, u"A"_s, u"http://h/a.mkv"_s);
        server.addVideo(u"0"_s, u"b"_s, u"B"_s, u"http://h/b.mkv"_s);
        auto source = std::make_shared<QVUPNPFilesSource>(server.loadDevice());
        std::optional<platform::Error> error;
        const auto children = source->allDirectChildrenOfObjectWithID(u"0"_s, &error);
        ASSERT_TRUE(children);
        // Missing or failed sort capabilities do not fail the listing: both videos still arrive.
        EXPECT_EQ(children->size(), 2);
        for (const auto& call : server.calls("Browse"))
            EXPECT_EQ(call.sortCriteria, row.criteria) << row.caps.value_or("(fails)").constData();
        EXPECT_EQ(server.calls("GetSortCapabilities").size(), row.capabilityCalls);
    }
}

TEST(UPNPFilesSource, PathTitlesMatchExactly) {
    FakeMediaServer server;
    // The two titles differ only in case and the lower-case one comes first, so a lookup that
    // ignored case would pick folder 1.
    server.addContainer(u"0"_s, u"1"_s, u"videos"_s);
    server.addContainer(u"0"_s, u"2"_s, u"Videos"_s);
    server.addContainer(u"2"_s, u"2$1"_s, u"All Videos"_s);
    auto source = std::make_shared<QVUPNPFilesSource>(server.loadDevice());
    // Each path part is looked up among the children of the folder found before it: "Videos" gives
    // 2, then "All Videos" inside it gives 2$1.
    EXPECT_EQ(source->objectIDAtPath(u"/Videos/All Videos"_s), u"2$1"_s);
    // Empty parts from doubled or trailing slashes are skipped, so only "Videos" is looked up.
    EXPECT_EQ(source->objectIDAtPath(u"//Videos//"_s), u"2"_s);
    // Folder 1 matches the first part but has no children. The lookup ends with a null ID and does
    // not turn to the other folder.
    EXPECT_EQ(source->objectIDAtPath(u"/videos/All Videos"_s), QString());
    EXPECT_EQ(source->objectIDAtPath(u"/Videos/all videos"_s), QString());
    // With nothing but an empty part, the starting ID comes back as it is, even though the server
    // has no object 7.
    EXPECT_EQ(source->objectIDAtPathWithComponents({u""_s}, u"7"_s), u"7"_s);
}

TEST(UPNPFilesSource, MadeForADeviceScansFromAllVideosOnly) {
    FakeMediaServer server;
    server.addContainer(u"0"_s, u"1"_s, u"Videos"_s);
    server.addContainer(u"1"_s, u"2"_s, u"All Videos"_s);
    server.addVideo(u"2"_s, u"2a"_s, u"Kept"_s, u"http://h/kept.mkv"_s);
    // A folder below the starting one is still part of the scan; only what lies beside or above it
    // is left out.
    server.addContainer(u"2"_s, u"3"_s, u"Inside"_s);
    server.addVideo(u"3"_s, u"3a"_s, u"Deeper"_s, u"http://h/deeper.mkv"_s);
    server.addContainer(u"0"_s, u"9"_s, u"Elsewhere"_s);
    server.addVideo(u"9"_s, u"9a"_s, u"Outside"_s, u"http://h/outside.mkv"_s);

    std::shared_ptr<QVUPNPFilesSource> made;
    int completions = 0;
    QVUPNPFilesSource::UPNPFilesSourceWithDevice(server.loadDevice(), [&](const auto& source) {
        made = source;
        ++completions;
    });
    // The source is handed over through a callback, so the event loop has to run until it arrives.
    ASSERT_TRUE(qvtest::waitUntil([&] { return made != nullptr; }));
    EXPECT_EQ(completions, 1);
    // The path Videos, All Videos exists on this server, so its folder 2 replaces the usual root
    // 0.
    EXPECT_EQ(made->rootIDForScanning(), u"2"_s);
    EXPECT_TRUE(made->libraryImage().isNull());

    const auto files = scan(*made);
    ASSERT_TRUE(files);
    EXPECT_EQ(basenames(*files), (QStringList{u"Kept.mkv"_s, u"Deeper.mkv"_s}));
    // The recorded requests cover the search for the starting folder as well as the scan, so
    // neither may have listed folder 9.
    for (const auto& call : server.calls("Browse"))
        EXPECT_NE(call.objectID, u"9"_s);
}

TEST(UPNPFilesSource, MadeOnceWithTheServerIconOrWithout) {
    QImage red(32, 32, QImage::Format_RGB32);
    red.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    // The picture is encoded as PNG into memory. Saving runs only if the buffer opened, and a
    // failure of either ends the test before the bytes are served.
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly) && red.save(&buffer, "PNG"));
    struct Row {
        int status;
        QByteArray body;
        bool hasImage;
    };
    // A broken server (no root, failing icon, no ContentDirectory answer) still gets a source.
    for (const Row& row : {Row{200, png, true}, Row{404, {}, false}, Row{200, "not an image", false}}) {
        FakeMediaServer server;
        server.setIcon(row.status, row.body);
        std::shared_ptr<QVUPNPFilesSource> made;
        int completions = 0;
        QVUPNPFilesSource::UPNPFilesSourceWithDevice(server.loadDevice(), [&](const auto& source) {
            made = source;
            ++completions;
        });
        ASSERT_TRUE(qvtest::waitUntil([&] { return made != nullptr; }));
        // The wait ends at the first completion. Running the loop a little longer gives a second
        // one time to arrive and be counted.
        qvtest::spinEventLoop(std::chrono::milliseconds(50));
        EXPECT_EQ(completions, 1);
        // There is no Videos folder here, so the starting point stays at the root.
        EXPECT_EQ(made->rootIDForScanning(), u"0"_s);
        EXPECT_EQ(!made->libraryImage().isNull(), row.hasImage) << row.status;
        if (row.hasImage) {
            // PNG is lossless, so the colour can be compared exactly.
            EXPECT_EQ(made->libraryImage().pixelColor(3, 3), QColor(Qt::red));
        }
    }
}

TEST(UPNPFilesSource, ScanKeepsEachVideoOnceAndSkipsWhatIsNotAFilm) {
    FakeMediaServer server;
    // Varies class, title, type and address separately, so each item can miss being a film for one
    // particular reason.
    auto add = [&](const QString& id, const QString& cls, const QString& title, const QString& mime, const QString& uri) {
        server.addItem(u"0"_s, id,
                       u"<dc:title>%1</dc:title><upnp:class>%2</upnp:class>"
                       "<res protocolInfo=\"http-get:*:%3:*\">%4</res>"_s.arg(title, cls, mime, uri));
    };
    const QString videoClass = u"object.item.videoItem.movie"_s;
    add(u"a"_s, videoClass, u"Film"_s, u"video/mp4"_s, u"http://h/film.mp4"_s);
    // Left out because of its ISO extension, although both its class and its type say video.
    add(u"b"_s, videoClass, u"Disc"_s, u"video/mpeg"_s, u"http://h/disc.ISO"_s);
    // Of the four sample titles only the plain "Sample" is kept; "sample", "sample.mkv" and
    // "Sample-clip" are dropped.
    add(u"c"_s, videoClass, u"sample"_s, u"video/mp4"_s, u"http://h/s1.mp4"_s);
    add(u"d"_s, videoClass, u"sample.mkv"_s, u"video/mp4"_s, u"http://h/s2.mp4"_s);
    add(u"e"_s, videoClass, u"Sample-clip"_s, u"video/mp4"_s, u"http://h/s3.mp4"_s);
    add(u"f"_s, videoClass, u"Sample"_s, u"video/mp4"_s, u"http://h/s4.mp4"_s);
    add(u"g"_s, u"object.item.audioItem.musicTrack"_s, u"Song"_s, u"audio/mpeg"_s, u"http://h/song.mp3"_s);
    add(u"h"_s, u"object.item.imageItem.photo"_s, u"Photo"_s, u"image/jpeg"_s, u"http://h/p.jpg"_s);
    server.addContainer(u"0"_s, u"k"_s, u"Folder"_s);
    // The same video again under other views: listed once, as first met.
    server.addVideo(u"k"_s, u"k1"_s, u"Film again"_s, u"http://h/film.mp4"_s);
    server.addVideo(u"k"_s, u"k2"_s, u"Other"_s, u"http://h/other.mkv"_s);
    server.addContainer(u"0"_s, u"r"_s, u"Recently Added"_s);
    server.addVideo(u"r"_s, u"r1"_s, u"Other"_s, u"http://h/other.mkv"_s);

    auto source = std::make_shared<QVUPNPFilesSource>(server.loadDevice());
    // Calls the scan directly on the test's thread, so there is no completion to wait for.
    const auto files = source->scanFiles();
    EXPECT_EQ(basenames(files), (QStringList{u"Film.mp4"_s, u"Sample.mp4"_s, u"Other.mkv"_s}));
    ASSERT_FALSE(files.isEmpty());
    const auto first = std::dynamic_pointer_cast<QVUPNPFile>(files.first());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->device(), source->device());
    // The file kept for the shared address belongs to the object met first, not to its repeat k1
    // inside the folder.
    EXPECT_EQ(first->object()->objectID(), u"a"_s);
}

// The parameter picks the kind of failure: true for a SOAP fault, false for a listing that cannot
// be parsed.
class UPNPFilesSourceBrokenFolder : public testing::TestWithParam<bool> {};

TEST_P(UPNPFilesSourceBrokenFolder, KeepsWhatWasWalkedBefore) {
    FakeMediaServer server;
    server.addContainer(u"0"_s, u"1"_s, u"First"_s);
    server.addVideo(u"1"_s, u"1a"_s, u"Early"_s, u"http://h/early.mkv"_s);
    server.addContainer(u"0"_s, u"2"_s, u"Broken"_s);
    server.addContainer(u"0"_s, u"3"_s, u"Later"_s);
    server.addVideo(u"3"_s, u"3a"_s, u"Late"_s, u"http://h/late.mkv"_s);
    // A SOAP fault, or a listing that does not parse.
    if (GetParam())
        server.setFailingObject(u"2"_s);
    else
        server.setMalformedObject(u"2"_s);
    auto source = std::make_shared<QVUPNPFilesSource>(server.loadDevice());

    QVUPNPFilesSource::ObjectList objects;
    // The list is filled as the walk proceeds, so what was found before the failure remains in it
    // even though an error is returned.
    const auto error = source->filesDescendingFromObjectID(u"0"_s, true, objects);
    ASSERT_TRUE(error);
    // The folder "Later" is counted because it was listed along with its siblings. Its video is
    // not, because the walk stops at "Broken".
    EXPECT_EQ(objects.size(), 4); // the root's three containers and the early video
    // The public scan does not lose the partial result: its completion still comes, with the files
    // found so far.
    const auto files = scan(*source);
    ASSERT_TRUE(files);
    EXPECT_EQ(basenames(*files), QStringList{u"Early.mkv"_s});

    QVUPNPFilesSource::ObjectList shallow;
    // Without recursion only the root's children are listed. The broken folder is never opened, so
    // there is no error.
    EXPECT_FALSE(source->filesDescendingFromObjectID(u"0"_s, false, shallow));
    EXPECT_EQ(shallow.size(), 3);
}

INSTANTIATE_TEST_SUITE_P(FaultOrMalformed, UPNPFilesSourceBrokenFolder, testing::Bool());

TEST(UPNPFilesSource, MisleadingServersCannotKeepTheWalkGoing) {
    {
        // More matches promised than ever come: an empty page ends the listing.
        FakeMediaServer server;
        server.setPageSize(10);
        // The server claims 17 matches but holds 12. The second page brings 2 of them, and the
        // count alone would ask for more forever.
        server.setExtraMatches(5);
        for (int i = 0; i < 12; ++i)
            server.addVideo(u"0"_s, u"v%1"_s.arg(i), u"F%1"_s.arg(i), u"http://h/%1.mkv"_s.arg(i));
        auto source = std::make_shared<QVUPNPFilesSource>(server.loadDevice());
        const auto files = scan(*source);
        ASSERT_TRUE(files);
        EXPECT_EQ(files->size(), 12);
        EXPECT_EQ(server.calls("Browse").size(), 3); // 0, 10, then the empty page at 12
    }
    {
        // A folder that lists its ancestor, and one that lists itself.
        FakeMediaServer server;
        // The links run from 0 to 1, from 1 back to 0 and from 1 to itself. A folder already
        // visited is not opened again, so two requests are enough.
        server.addContainer(u"0"_s, u"1"_s, u"Loop"_s);
        server.addVideo(u"1"_s, u"1a"_s, u"Film"_s, u"http://h/film.mkv"_s);
        server.addContainer(u"1"_s, u"0"_s, u"Root again"_s);
        server.addContainer(u"1"_s, u"1"_s, u"Myself"_s);
        auto source = std::make_shared<QVUPNPFilesSource>(server.loadDevice());
        const auto files = scan(*source);
        ASSERT_TRUE(files);
        EXPECT_EQ(basenames(*files), QStringList{u"Film.mkv"_s});
        EXPECT_EQ(server.calls("Browse").size(), 2);
    }
    {
        // An endless chain of fresh folders stops at the depth limit.
        FakeMediaServer server;
        // Each folder holds just the next one, so every level costs one request. The chain must
        // stay longer than the depth limit for the final count to prove anything.
        for (int i = 0; i < 100; ++i)
            server.addContainer(i == 0 ? u"0"_s : u"c%1"_s.arg(i - 1), u"c%1"_s.arg(i), u"D"_s);
        auto source = std::make_shared<QVUPNPFilesSource>(server.loadDevice());
        QVUPNPFilesSource::ObjectList objects;
        // Reaching the limit ends the walk quietly; it is not reported as an error.
        EXPECT_FALSE(source->filesDescendingFromObjectID(u"0"_s, true, objects));
        EXPECT_EQ(server.calls("Browse").size(), QVUPNPFilesSource::MaximumWalkDepth);
    }
}

} // namespace
