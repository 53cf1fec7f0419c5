// The DIDL-Lite document a renderer is given: golden strings for the fixed cases, and
// escaped values that libxml2 reads back unchanged.

#include "casting/QVUPNPMediaDocument.h"

#include "playback/QVMedia.h"
#include "subtitles/QVSubtitles.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

using namespace Qt::StringLiterals;

namespace {

// Compared character by character, so the order of the attributes and the spacing count, even
// where XML would treat two forms as equal.
const QString Head =
    u"<DIDL-Lite xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\" "
    u"xmlns:dlna=\"urn:schemas-dlna-org:metadata-1-0/\" xmlns:pv=\"http://www.pv.com/pvns/\" "
    u"xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\"><item id=\"1000\" parentID=\"0\" restricted=\"1\">"_s;
// The type is video/mp4 whatever the stream is; the cases below use an mkv address. The text ends
// in a space, so the closing bracket or further attributes can follow directly.
const QString StreamInfo =
    u"<res protocolInfo=\"http-get:*:video/mp4:DLNA.ORG_PN=AVC_MP4_EU;DLNA.ORG_OP=01;"
    u"DLNA.ORG_FLAGS=01700000000000000000000000000000\" "_s;
const QString Tail = u"<upnp:class>object.item.videoItem.movie</upnp:class></item></DIDL-Lite>"_s;

std::shared_ptr<QVMedia> makeMedia(std::optional<QString> title, std::optional<QString> subtitle, const QString& thumb,
                                   const QString& content, std::shared_ptr<QVSubtitles> subtitles = {}) {
    auto media = std::make_shared<QVMedia>();
    media->setTitle(title);
    media->setSubtitle(subtitle);
    media->setThumbnailURL(QUrl(thumb));
    media->setContentURL(QUrl(content));
    if (subtitles) {
        // The active index refers to an entry of this list, so the list is set before the index.
        media->setSubtitles({subtitles});
        media->setActiveSubtitlesIndex(0);
    }
    return media;
}

// The cases below need three kinds: with an address they are external, with only a track ID they
// are embedded, and with neither they are invalid.
std::shared_ptr<QVSubtitles> subtitles(const QString& url, const QString& embedded = {}) {
    auto subtitles = std::make_shared<QVSubtitles>();
    subtitles->setURL(QUrl(url));
    subtitles->setEmbeddedTrackId(embedded);
    return subtitles;
}

TEST(UPNPMediaDocument, GoldenStrings) {
    const QString stream = u"http://10.0.0.2:8080/movie.mkv"_s;
    const QString art = u"http://10.0.0.2:8080/art.jpg"_s;
    const QString srt = u"http://10.0.0.2:8080/movie.srt"_s;
    // The shared ending for the cases whose document names no subtitle file. Embedded and invalid
    // subtitles must leave no trace, so they use it too.
    const QString plain = StreamInfo + u">"_s + stream + u"</res>"_s + Tail;
    // Title and subtitle are joined with " - " only when both have text; one alone stands without
    // the dash. Missing texts leave their elements in place but empty. An external subtitle file
    // appears twice: as attributes of the stream and as a resource of its own.
    struct Case {
        const char* name;
        std::shared_ptr<QVMedia> media;
        QString expected;
    } cases[] = {
        {"title and subtitle", makeMedia(u"Show"_s, u"Episode 1"_s, art, stream),
         Head + u"<dc:title>Show - Episode 1</dc:title><upnp:albumArtURI dlna:profileID=\"JPEG_TN\">"_s + art +
             u"</upnp:albumArtURI>"_s + plain},
        {"empty subtitle", makeMedia(u"Show"_s, u""_s, art, stream),
         Head + u"<dc:title>Show</dc:title><upnp:albumArtURI dlna:profileID=\"JPEG_TN\">"_s + art +
             u"</upnp:albumArtURI>"_s + plain},
        {"subtitle alone", makeMedia(std::nullopt, u"Episode 1"_s, art, stream),
         Head + u"<dc:title>Episode 1</dc:title><upnp:albumArtURI dlna:profileID=\"JPEG_TN\">"_s + art +
             u"</upnp:albumArtURI>"_s + plain},
        {"no title, no thumbnail", makeMedia(u""_s, std::nullopt, u""_s, stream),
         Head + u"<dc:title></dc:title><upnp:albumArtURI dlna:profileID=\"JPEG_TN\"></upnp:albumArtURI>"_s + plain},
        {"embedded subtitles", makeMedia(u"Film"_s, {}, u""_s, stream, subtitles(u""_s, u"3"_s)),
         Head + u"<dc:title>Film</dc:title><upnp:albumArtURI dlna:profileID=\"JPEG_TN\"></upnp:albumArtURI>"_s + plain},
        {"invalid subtitles", makeMedia(u"Film"_s, {}, u""_s, stream, subtitles(u""_s)),
         Head + u"<dc:title>Film</dc:title><upnp:albumArtURI dlna:profileID=\"JPEG_TN\"></upnp:albumArtURI>"_s + plain},
        {"external subtitles", makeMedia(u"Film"_s, {}, art, stream, subtitles(srt)),
         Head + u"<dc:title>Film</dc:title><upnp:albumArtURI dlna:profileID=\"JPEG_TN\">"_s + art +
             u"</upnp:albumArtURI>"_s + StreamInfo + u" pv:subtitleFileType=\"SRT\" pv:subtitleFileUri=\""_s + srt +
             u"\">"_s + stream + u"</res><res protocolInfo=\"http-get:*:text/srt:*\">"_s + srt + u"</res>"_s + Tail},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QVUPNPMediaDocument::documentWithMedia(*c.media).toStdString(), c.expected.toStdString()) << c.name;
}

// What libxml2 reads back from a document: title, artwork, stream, pv:subtitleFileUri and
// the subtitle resource (empty when absent); nothing when it does not parse.
struct ReadBack {
    QString title, artwork, stream, subtitleAttribute, subtitleResource;
};

QString text(xmlNode* node) {
    xmlChar* content = xmlNodeGetContent(node);
    const QString result = QString::fromUtf8(reinterpret_cast<const char*>(content));
    // libxml2 returns an allocated copy that the caller must free, which is possible once the
    // QString has taken over the characters.
    xmlFree(content);
    return result;
}

std::optional<ReadBack> readBack(const QString& document) {
    const QByteArray bytes = document.toUtf8();
    // The length is that of the UTF-8 bytes, not of the QString. The options forbid network access
    // and silence messages, so a null document is the only sign of a parse failure.
    xmlDoc* doc = xmlReadMemory(bytes.constData(), int(bytes.size()), "didl.xml", "UTF-8", XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc)
        return std::nullopt;
    ReadBack result;
    // Counts the res elements. It goes up inside the condition, but only for a node named res: the
    // first is read as the stream, a later one as the subtitle file.
    int resources = 0;
    // Takes the root's first child as the item. That works because the document has no white space
    // before it; otherwise a text node would come first.
    xmlNode* item = xmlDocGetRootElement(doc)->children;
    for (xmlNode* node = item ? item->children : nullptr; node; node = node->next) {
        // The node name comes without its prefix, so dc:title is found as "title".
        const QString name = QString::fromUtf8(reinterpret_cast<const char*>(node->name));
        if (name == u"title"_s)
            result.title = text(node);
        else if (name == u"albumArtURI"_s)
            result.artwork = text(node);
        else if (name == u"res"_s && resources++ == 0) {
            result.stream = text(node);
            // The attribute is looked up by its local name, so the pv prefix is left off. Null
            // means that the attribute is absent.
            xmlChar* uri = xmlGetProp(node, reinterpret_cast<const xmlChar*>("subtitleFileUri"));
            result.subtitleAttribute = uri ? QString::fromUtf8(reinterpret_cast<const char*>(uri)) : QString();
            xmlFree(uri);
        } else if (name == u"res"_s)
            result.subtitleResource = text(node);
    }
    // Everything in the result has been copied into QStrings by now, so nothing still points into
    // the freed document.
    xmlFreeDoc(doc);
    return result;
}

TEST(UPNPMediaDocument, SpecialCharactersAreEscapedAndReadBack) {
    const QString stream = u"http://10.0.0.2/play?a=1&b=2"_s;
    const QString srt = u"http://10.0.0.2/subs?id=3&lang=en"_s;
    // Each value holds at least one character that needs escaping. The subtitle address goes into
    // both an attribute and an element, so it tests both places.
    const QVUPNPMediaDocument::Values values{u"Tom & Jerry <\"1\"> 'x'"_s, u"http://10.0.0.2/art?w=1&h=2"_s, stream, srt};
    const QString document = QVUPNPMediaDocument::documentWithValues(values);
    // Quotes and apostrophes are escaped in element text as well, where XML would allow them as
    // they are. Reading back alone would not notice a change there.
    EXPECT_TRUE(document.contains(u"<dc:title>Tom &amp; Jerry &lt;&quot;1&quot;&gt; &apos;x&apos;</dc:title>"_s));
    const auto parsed = readBack(document);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->title, values.title);
    EXPECT_EQ(parsed->artwork, values.artworkURL);
    EXPECT_EQ(parsed->stream, stream);
    EXPECT_EQ(parsed->subtitleAttribute, srt);
    EXPECT_EQ(parsed->subtitleResource, srt);
}

QString randomText(QRandomGenerator& random, int length) {
    // Mixes markup characters and white space with what XML 1.0 cannot carry: control characters,
    // 0xFFFE and single surrogates. The two surrogates can also land next to each other in the
    // right order and form a valid character.
    static const char16_t pool[] = {u'&', u'<', u'>', u'"', u'\'', u'\t', u'\n', u'\r', 0x01, 0x1F, u' ', u'a',
                                    u'Z', u'%', u'é', 0x4E2D, 0xFFFE, 0xD800, 0xDC00, u'?', u'=', u';'};
    QString out;
    for (int i = 0; i < length; ++i) {
        // The pool has 22 entries, so the pick runs from 0 to 23. 22 adds a character made of two
        // UTF-16 units and 23 a printable ASCII one from 0x20 to 0x7E. The length therefore counts
        // picks, not units.
        const quint32 pick = random.bounded(quint32(std::size(pool) + 2));
        if (pick == std::size(pool)) // a whole character outside the Basic Multilingual Plane
            out += QString::fromUcs4(U"\U0001F600", 1);
        else if (pick == std::size(pool) + 1)
            out += QChar(char16_t(0x20 + random.bounded(0x5F)));
        else
            out += QChar(pool[pick]);
    }
    return out;
}

// What XML can carry of a text: the document drops the rest.
QString representable(const QString& text) {
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        // A high surrogate survives only with a low one right behind it, and then both are taken
        // in one step. Followed by "a" it is dropped and the "a" stays.
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
            out += text.mid(i, 2);
            ++i;
        } else if ((c >= 0x20 || c == u'\t' || c == u'\n' || c == u'\r') && !QChar::isSurrogate(c) && c != 0xFFFE &&
                   c != 0xFFFF) {
            out += QChar(c);
        }
    }
    return out;
}

TEST(UPNPMediaDocument, RandomTitlesAndURLsParseBackToTheSameValues) {
    // The seed is constant, so each run goes through the same texts and a failing round can be
    // repeated.
    QRandomGenerator random(22);
    for (int round = 0; round < 3000; ++round) {
        const QString title = randomText(random, int(random.bounded(24)));
        QUrl url(u"http://10.0.0.2:8200/"_s);
        url.setPath(u"/"_s + randomText(random, 8));
        url.setQuery(randomText(random, 10));
        // The address is turned into text before it enters the document, and that text is what
        // must come back. Unlike the title, it is compared without representable().
        const QString urlText = QVUPNPMediaDocument::absoluteString(url);
        // The extra parameter puts an ampersand into the attribute and keeps the subtitle address
        // apart from the stream's, so swapping the two would be noticed.
        const QString subtitleText = QVUPNPMediaDocument::absoluteString(QUrl(urlText + u"&srt=1"_s));
        const QVUPNPMediaDocument::Values values{title, urlText, urlText, subtitleText};
        const QString document = QVUPNPMediaDocument::documentWithValues(values);
        const auto parsed = readBack(document);
        ASSERT_TRUE(parsed) << document.toStdString();
        // Carriage returns count as representable, but a parser turns a raw one into a line feed.
        // They survive only if the document writes them as character references.
        ASSERT_EQ(parsed->title, representable(title)) << document.toStdString();
        ASSERT_EQ(parsed->artwork, urlText);
        ASSERT_EQ(parsed->stream, urlText);
        ASSERT_EQ(parsed->subtitleAttribute, subtitleText);
        ASSERT_EQ(parsed->subtitleResource, subtitleText);
    }
}

} // namespace
