// The URL rules of torrent items and the reading of "torrent-files" entries.

#include "torrents/QVTorrentFile.h"
#include "torrents/QVTorrentItem.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

TEST(QVTorrentItemURL, SupportsMagnetWrappedMagnetAndTorrentPaths) {
    // Scheme, playback host and file extension are matched without regard to case. The extension
    // is looked for in the path, so "?x=1" behind it does no harm, while a path that merely ends
    // in "/torrent" lacks the dot and is refused.
    const QList<std::pair<const char*, bool>> cases{
        {"magnet:?xt=urn:btih:abc", true},
        {"MAGNET:?xt=urn:btih:abc", true},
        {"playback://magnet?xt=urn:btih:abc", true},
        {"playback://MAGNET?xt=urn:btih:abc", true},
        {"file:///tmp/Big%20Movie.torrent", true},
        {"https://example.org/get/file.TORRENT", true},
        {"https://example.org/file.torrent?x=1", true},
        {"playback://other?xt=1", false},
        {"https://example.org/torrent", false},
        {"file:///tmp/movie.mkv", false},
        {"", false},
    };
    for (const auto& [text, supported] : cases)
        EXPECT_EQ(QVTorrentItem::supportsURL(QUrl(QString::fromUtf8(text))), supported) << text;
}

TEST(QVTorrentItemURL, ItemsUnwrapPlaybackLinksAndRefuseOthers) {
    const QList<std::pair<const char*, const char*>> cases{
        {"playback://magnet?xt=urn:btih:abc&dn=A+B", "magnet:?xt=urn:btih:abc&dn=A+B"},
        {"PLAYBACK://magnet?xt=urn:btih:abc", "magnet:?xt=urn:btih:abc"},
        {"magnet:?xt=urn:btih:abc", "magnet:?xt=urn:btih:abc"},
        {"file:///tmp/a.torrent", "file:///tmp/a.torrent"},
    };
    for (const auto& [text, expected] : cases) {
        const auto item = QVTorrentItem::torrentItemWithURL(QUrl(QString::fromUtf8(text)));
        ASSERT_TRUE(item) << text;
        // Compared fully encoded, so a change in percent-encoding would show up here instead of
        // being hidden by a prettier form.
        EXPECT_EQ(item->torrentURL().toString(QUrl::FullyEncoded), QString::fromUtf8(expected)) << text;
        EXPECT_EQ(item->fileURL(), item->torrentURL());
    }
    EXPECT_FALSE(QVTorrentItem::torrentItemWithURL(QUrl(u"https://example.org/movie.mkv"_s)));
}

TEST(QVTorrentItemURL, DisplayNames) {
    // The first dn wins, even when it is empty. Without a dn, the hash of the first btih topic is
    // used, skipping other kinds such as sha1; without either, the name is empty. A plus and %20
    // both become spaces. URLs that are not magnets are returned whole, still encoded.
    const QList<std::pair<const char*, const char*>> cases{
        {"magnet:?xt=urn:btih:abc&dn=Big+Buck", "Big Buck"},
        {"magnet:?xt=urn:btih:abc&dn=Big%20Buck%20Bunny", "Big Buck Bunny"},
        {"magnet:?dn=First&dn=Second", "First"},
        {"magnet:?xt=urn:btih:0123abcd&tr=udp://t", "0123abcd"},
        {"magnet:?xt=urn:sha1:xyz&xt=urn:btih:beef", "beef"},
        {"magnet:?tr=udp://tracker", ""},
        {"magnet:Some+Name", "Some Name"},
        {"playback://magnet?xt=urn:btih:abc&dn=Wrapped+Name", "Wrapped Name"},
        {"magnet:?dn=&xt=urn:btih:abc", ""},
        {"https://example.org/a%20b.torrent", "https://example.org/a%20b.torrent"},
        {"https://example.org/movie.mkv", "https://example.org/movie.mkv"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(QVTorrentItem::displayNameForURL(QUrl(QString::fromUtf8(text))), QString::fromUtf8(expected))
            << text;
}

TEST(QVTorrentFile, EntriesNeedAnIdANameAndAURLOnTheProgramsHost) {
    // An invalid QVariant leaves its key out of the map, which lets the rows below tell a missing
    // value from one of the wrong type.
    const auto entry = [](const QVariant& id, const QVariant& name, const QVariant& url, const QVariant& length) {
        QVariantMap map;
        if (id.isValid())
            map.insert(u"id"_s, id);
        if (name.isValid())
            map.insert(u"filename"_s, name);
        if (url.isValid())
            map.insert(u"url"_s, url);
        if (length.isValid())
            map.insert(u"length"_s, length);
        return QVariant(map);
    };
    const QVariantList array{
        entry(u"1"_s, u"dir/movie.mkv"_s, u":8080/t/1"_s, 1234),             // kept
        entry(u"2"_s, u"b.mkv"_s, u":8080/t/2"_s, 0),                         // kept, size -1
        entry(u"3"_s, u"c.mkv"_s, u"/t/3"_s, u"12"_s),                        // kept, size -1
        entry(QVariant(), u"d.mkv"_s, u":1/x"_s, 1),                          // no id
        entry(u"5"_s, QVariant(), u":1/x"_s, 1),                              // no name
        entry(u"6"_s, u"f.mkv"_s, QVariant(), 1),                             // no url
        entry(7, u"g.mkv"_s, u":1/x"_s, 1),                                   // id of the wrong type
        entry(u"8"_s, u"h.mkv"_s, u"@other-host/x"_s, 1),                     // moves the host
        entry(u"9"_s, u"i.mkv"_s, u":@other-host/x"_s, 1),                    // moves the host too
        entry(u"10"_s, u"j.mkv"_s, u".evil.example/x"_s, 1),                  // another host
        QVariant(u"not an object"_s),
        QVariant(QVariantList{1, 2}),
    };
    const auto files = QVTorrentFile::filesWithArray(array, u"localhost"_s);
    ASSERT_TRUE(files);
    ASSERT_EQ(files->size(), 3);
    EXPECT_EQ(files->at(0)->URL(), QUrl(u"http://localhost:8080/t/1"_s));
    EXPECT_EQ(files->at(0)->basename(), u"movie.mkv"_s);
    EXPECT_EQ(files->at(0)->filename(), u"dir/movie.mkv"_s);
    EXPECT_EQ(files->at(0)->fileSize(), 1234);
    EXPECT_EQ(files->at(0)->fileType(), QVFileProtocol::TypePlayable);
    // A length of 0 and one given as the string "12" both count as unknown, reported as -1.
    EXPECT_EQ(files->at(1)->fileSize(), -1);
    EXPECT_EQ(files->at(2)->fileSize(), -1);
    EXPECT_EQ(files->at(2)->URL(), QUrl(u"http://localhost/t/3"_s));
    // Input that is not a list gives no result at all, unlike a list with some bad entries, which
    // still gives the good ones.
    EXPECT_FALSE(QVTorrentFile::filesWithArray(QVariantMap{}, u"localhost"_s));
    EXPECT_FALSE(QVTorrentFile::filesWithArray(QVariant(), u"localhost"_s));
}
