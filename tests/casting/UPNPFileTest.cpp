/*
 * Writes small DIDL-Lite elements as text, parses them and checks what QVUPNPFile makes of the
 * resulting object: its name, type, URL, size and subtitle addresses. Everything goes through
 * parse(), which adds the document element around a single item or container; video() builds the
 * common case of an item with one video resource. The files are created with a null device, so no
 * server takes part. The subtitle answer arrives through a callback, which subtitlesOf() turns
 * into a return value and expects to have run before the call returns.
 */
#include "casting/QVUPNPFile.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// The wrapper declares the prefixes dc, upnp and pv, so an element passed in can use them without
// declaring them itself.
UPNPMediaServerObjectPtr parse(const QString& element) {
    const QString didl = u"<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
                         "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
                         "xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\" xmlns:pv=\"http://www.pv.com/pvns/\">"_s +
                         element + u"</DIDL-Lite>"_s;
    // The parser's answer may be null or empty, and first() needs at least one entry. Both cases
    // become a null object.
    const auto objects = UPNPMediaServerObjectParser::parseString(didl, nullptr);
    return objects && !objects->isEmpty() ? objects->first() : nullptr;
}

// The texts go into the XML unescaped, so a title or address with an ampersand has to be passed in
// already escaped. An empty series leaves its element out altogether.
QVUPNPFile video(const QString& title, const QString& uri, const QString& series = {}, const QString& extra = {}) {
    QString inner = u"<dc:title>%1</dc:title><upnp:class>object.item.videoItem</upnp:class>"_s.arg(title);
    if (!series.isEmpty())
        inner += u"<upnp:seriesTitle>%1</upnp:seriesTitle>"_s.arg(series);
    // The two-argument form of arg() replaces both markers in one pass, so a percent sign inside
    // the extra attributes is not taken for a marker. The extra text lands inside the start tag
    // and must be whole attributes.
    inner += u"<res protocolInfo=\"http-get:*:video/x-matroska:*\" %1>%2</res>"_s.arg(extra, uri);
    return QVUPNPFile(parse(u"<item id=\"1\" parentID=\"0\">"_s + inner + u"</item>"_s), nullptr);
}

TEST(UPNPFile, BasenameAddsMissingExtensionAndSeries) {
    struct Row {
        QString title, uri, series, expected;
    };
    // The extension comes from the address and is added unless the title already ends with it:
    // "Movie" becomes "Movie.avi", while an address ending in "stream" has none to give. A series
    // name goes in front unless the title holds it with dots for spaces, in either case:
    // "my.show.s01e01" gets no prefix for "My Show". The series "TV Shows" is not used as a
    // prefix.
    const QList<Row> rows = {
        {u"Movie.avi"_s, u"http://h/m/Movie.avi"_s, {}, u"Movie.avi"_s},
        {u"Movie"_s, u"http://h/m/Movie.avi"_s, {}, u"Movie.avi"_s},
        // The extension is lower-cased and the suffix test keeps case.
        {u"Film.MKV"_s, u"http://h/m/Film.MKV"_s, {}, u"Film.MKV.mkv"_s},
        // A query is no part of the file name.
        {u"Clip"_s, u"http://h/m/22.mp4?dlna=1"_s, {}, u"Clip.mp4"_s},
        {u"Clip"_s, u"http://h/m/stream"_s, {}, u"Clip"_s},
        {u"Pilot"_s, u"http://h/m/1.mkv"_s, u"My Show"_s, u"My Show Pilot.mkv"_s},
        {u"My.Show.S01E01.mkv"_s, u"http://h/m/1.mkv"_s, u"My Show"_s, u"My.Show.S01E01.mkv"_s},
        {u"my.show.s01e01"_s, u"http://h/m/1.mkv"_s, u"My Show"_s, u"my.show.s01e01.mkv"_s},
        // Only the dotted variant is looked for.
        {u"My Show Pilot"_s, u"http://h/m/1.mkv"_s, u"My Show"_s, u"My Show My Show Pilot.mkv"_s},
        {u"Pilot"_s, u"http://h/m/1.mkv"_s, u"TV Shows"_s, u"Pilot.mkv"_s},
    };
    for (const Row& row : rows)
        EXPECT_EQ(video(row.title, row.uri, row.series).basename(), row.expected) << row.title.toStdString();
}

TEST(UPNPFile, ContainerIsNamedByItsTitleAndHasNoURL) {
    // The dot in the title matters: "2020" must not be taken for an extension, because a
    // container's name is its whole title.
    QVUPNPFile folder(parse(u"<container id=\"5\" parentID=\"0\"><dc:title>Films.2020</dc:title>"
                            "<upnp:class>object.container</upnp:class></container>"_s),
                      nullptr);
    EXPECT_EQ(folder.fileType(), QVFileProtocol::TypeContainer);
    EXPECT_EQ(folder.basename(), u"Films.2020"_s);
    EXPECT_TRUE(folder.URL().isEmpty());
    EXPECT_TRUE(folder.pathExtension().isEmpty());
    EXPECT_EQ(folder.fileSize(), -1);
}

TEST(UPNPFile, URLAndSizeOfTheVideoResource) {
    // The size is larger than 32 bits can hold, so it shows that the value is parsed and returned
    // as a 64-bit number.
    const QVUPNPFile file = video(u"A"_s, u"http://10.0.0.2:8200/MediaItems/22.mkv"_s, {}, u"size=\"5000000000\""_s);
    EXPECT_EQ(file.fileType(), QVFileProtocol::TypePlayable);
    EXPECT_EQ(file.URL(), QUrl(u"http://10.0.0.2:8200/MediaItems/22.mkv"_s));
    EXPECT_EQ(file.fileSize(), 5000000000LL);
    // A missing size and one that is not a number both give -1, which keeps "unknown" apart from
    // an empty file of size 0.
    EXPECT_EQ(video(u"A"_s, u"http://h/a.mkv"_s).fileSize(), -1);
    EXPECT_EQ(video(u"A"_s, u"http://h/a.mkv"_s, {}, u"size=\"lots\""_s).fileSize(), -1);
}

TEST(UPNPFile, OnlyWebURIsBecomeURLs) {
    // The last address has an accepted scheme but no host, so the scheme alone does not make an
    // address usable.
    for (const QString& uri : {u"file:///etc/passwd"_s, u"/home/me/film.mkv"_s, u"smb://nas/film.mkv"_s, u"http:film"_s})
        EXPECT_TRUE(video(u"A"_s, uri).URL().isEmpty()) << uri.toStdString();
    EXPECT_FALSE(video(u"A"_s, u"HTTPS://h/a.mkv"_s).URL().isEmpty());
}

// The optional tells a callback that never ran from one that gave an empty list. The callback
// writes to locals by reference, so it has to run before this function returns.
std::optional<QList<QUrl>> subtitlesOf(QVUPNPFile file) {
    std::optional<QList<QUrl>> answer;
    bool errored = false;
    const bool answered = file.subtitlesURLsWithCompletion(
        [&](const QList<QUrl>& urls, const std::optional<platform::Error>& error) {
            answer = urls;
            errored = error.has_value();
        });
    EXPECT_TRUE(answered);
    EXPECT_FALSE(errored);
    return answer;
}

TEST(UPNPFile, SubtitleURLChoices) {
    // The marker stays open for each row's own attributes; a null QString fills it with nothing.
    const QString videoRes = u"<res protocolInfo=\"http-get:*:video/mp4:*\" %1>http://h/v.mp4</res>"_s;
    const QString head = u"<item id=\"1\" parentID=\"0\"><dc:title>V</dc:title><upnp:class>object.item.videoItem</upnp:class>"_s;
    auto res = [](const QString& mime, const QString& uri) {
        return u"<res protocolInfo=\"http-get:*:%1:*\">%2</res>"_s.arg(mime, uri);
    };
    struct Row {
        QString name, body, expected;
    };
    // The pv address counts only together with its type. Otherwise some resource must be exactly
    // application/x-srt or text/srt, but the address is then taken from the first one whose type
    // contains "srt" in any case. That is why first.srt wins over t.srt, and why the srt-like type
    // alone yields nothing.
    const QList<Row> rows = {
        {u"pv attributes"_s,
         videoRes.arg(u"pv:subtitleFileUri=\"http://h/v.srt\" pv:subtitleFileType=\"srt\""_s) +
             res(u"application/x-srt"_s, u"http://h/other.srt"_s),
         u"http://h/v.srt"_s},
        {u"pv uri without type falls back"_s,
         videoRes.arg(u"pv:subtitleFileUri=\"http://h/v.srt\""_s) + res(u"application/x-srt"_s, u"http://h/x.srt"_s),
         u"http://h/x.srt"_s},
        {u"text/srt"_s, videoRes.arg(QString()) + res(u"text/srt"_s, u"http://h/t.srt"_s), u"http://h/t.srt"_s},
        {u"earlier srt-like resource wins"_s,
         videoRes.arg(QString()) + res(u"text/x-SRT-ish"_s, u"http://h/first.srt"_s) +
             res(u"text/srt"_s, u"http://h/t.srt"_s),
         u"http://h/first.srt"_s},
        {u"srt-like alone is not enough"_s, videoRes.arg(QString()) + res(u"text/x-srt-ish"_s, u"http://h/s.srt"_s),
         QString()},
        {u"none"_s, videoRes.arg(QString()), QString()},
        {u"local file refused"_s, videoRes.arg(QString()) + res(u"application/x-srt"_s, u"file:///etc/passwd"_s),
         QString()},
    };
    for (const Row& row : rows) {
        const auto answer = subtitlesOf(QVUPNPFile(parse(head + row.body + u"</item>"_s), nullptr));
        ASSERT_TRUE(answer) << row.name.toStdString();
        // An empty expectation stands for an empty list, not for a list holding one empty URL.
        if (row.expected.isEmpty())
            EXPECT_TRUE(answer->isEmpty()) << row.name.toStdString();
        else
            EXPECT_EQ(*answer, QList<QUrl>{QUrl(row.expected)}) << row.name.toStdString();
    }
}

} // namespace
