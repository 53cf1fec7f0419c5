// DIDL-Lite content objects, resources and protocol information.

#include "Netvane/UPNPMediaServerObject.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Declares the default namespace and the dc, upnp and dlna prefixes on the root, so that the
// bodies below can use them without declarations of their own.
QString didl(const QString& body) {
    return uR"(<DIDL-Lite xmlns="urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/" xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:upnp="urn:schemas-upnp-org:metadata-1-0/upnp/" xmlns:dlna="urn:schemas-dlna-org:metadata-1-0/">)"_s +
           body + u"</DIDL-Lite>"_s;
}

// Parses a listing of one item, with the body placed after its title and class. Gives null when
// the parse fails, the list is empty or the first object is not an item, so a test that uses the
// result directly expects a successful parse.
std::shared_ptr<UPNPMediaServerItem> item(const QString& body, const QString& cls = u"object.item.videoItem.movie"_s) {
    const auto objects = UPNPMediaServerObjectParser::parseString(
        didl(u"<item id=\"i\" parentID=\"p\" restricted=\"1\"><dc:title>T</dc:title><upnp:class>"_s + cls +
             u"</upnp:class>"_s + body + u"</item>"_s),
        nullptr);
    return objects && !objects->isEmpty() ? std::dynamic_pointer_cast<UPNPMediaServerItem>(objects->first()) : nullptr;
}

TEST(DIDLLite, ContainersAndItemsInDocumentOrder) {
    // Besides the order, the attributes use less common spellings: "true" and "0" for restricted,
    // a hexadecimal size, a fraction in the duration and a capital X in the resolution.
    const auto objects = UPNPMediaServerObjectParser::parseString(
        didl(uR"(<container id="64" parentID="0" childCount="3" restricted="true"><dc:title>Video</dc:title></container>
<container id="65" parentID="0"><dc:title>Music</dc:title></container>
<item id="66" parentID="0" restricted="0"><dc:title>A &amp; B</dc:title><upnp:class>object.item.videoItem</upnp:class>
<res protocolInfo="http-get:*:video/mp4:DLNA.ORG_PN=AVC_MP4_EU" size="0x10" duration="0:01:02.500" resolution="1920X1080" bitrate="1000" nrAudioChannels="2">http://s/a.mp4</res></item>)"_s),
        nullptr);
    ASSERT_TRUE(objects);
    ASSERT_EQ(objects->size(), 3);
    EXPECT_TRUE(objects->at(0)->isContainer());
    EXPECT_EQ(std::static_pointer_cast<UPNPMediaServerContainer>(objects->at(0))->childCount(), 3);
    // A container without childCount reads as -1, which keeps "not stated" apart from an empty
    // container's 0.
    EXPECT_EQ(std::static_pointer_cast<UPNPMediaServerContainer>(objects->at(1))->childCount(), -1);
    EXPECT_TRUE(objects->at(0)->restricted());
    EXPECT_EQ(objects->at(1)->title(), u"Music"_s);
    const auto video = std::dynamic_pointer_cast<UPNPMediaServerItem>(objects->at(2));
    ASSERT_TRUE(video);
    EXPECT_FALSE(video->isContainer());
    EXPECT_FALSE(video->restricted());
    EXPECT_EQ(video->objectID(), u"66"_s);
    // The entity in the source is resolved, so the title holds a plain ampersand.
    EXPECT_EQ(video->title(), u"A & B"_s);
    EXPECT_EQ(video->itemType(), UPNPMediaServerItem::Video);
    const auto res = video->primaryResource();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->URI(), u"http://s/a.mp4"_s);
    EXPECT_EQ(res->mimeType(), u"video/mp4"_s);
    // "0x10" is read as hexadecimal, which gives 16.
    EXPECT_EQ(res->size(), 16u);
    // 0:01:02.500 is one minute plus 2.5 seconds, 62.5 in all.
    EXPECT_DOUBLE_EQ(res->duration(), 62.5);
    EXPECT_EQ(res->resolutionWidth(), 1920);
    EXPECT_EQ(res->resolutionHeight(), 1080);
    EXPECT_EQ(res->bitrate(), 1000);
    // The res element has no sampleFrequency, and an absent number reads as -1.
    EXPECT_EQ(res->sampleFrequency(), -1);
    // The attribute map keeps the text as written, here a string and not a number.
    EXPECT_EQ(res->attributes().value(u"nrAudioChannels"_s), u"2"_s);
    EXPECT_TRUE(res->protocolInfo()->isAccessibleUsingHTTP());
}

TEST(DIDLLite, ItemTypesAndResources) {
    // The element name makes the object an item, even with a container's class; the class then
    // gives no item type, hence 0.
    EXPECT_EQ(item({}, u"object.container"_s)->itemType(), 0);
    EXPECT_FALSE(item({}, u"object.item.textItem"_s)->primaryResource());
    EXPECT_EQ(item({}, u"object.item.audioItem.musicTrack"_s)->itemType(), 2);
    // This protocolInfo has three fields instead of four. The resource is not offered as video,
    // yet it still appears in resources().
    const auto threeFields = item(u"<res protocolInfo=\"http-get:*:video/mp4\">u</res>"_s);
    EXPECT_FALSE(threeFields->videoResource());
    EXPECT_TRUE(threeFields->resources());
    // Without a res element there is no list at all, rather than an empty one.
    EXPECT_FALSE(item({})->resources());
    // The image comes first in the document, so the primary resource can't simply be the first
    // one: for this video item it is the video.
    const auto mixed = item(u"<res protocolInfo=\"http-get:*:image/jpeg:*\">i</res>"
                            u"<res protocolInfo=\"http-get:*:video/x-matroska:*\">v</res>"_s);
    EXPECT_EQ(mixed->primaryResource()->URI(), u"v"_s);
    EXPECT_EQ(mixed->imageResource()->URI(), u"i"_s);
    EXPECT_EQ(mixed->firstResourceMatchingMimeType(u"video/x-matroska"_s)->URI(), u"v"_s);
    // A MIME type is matched by whole parts. Neither "vid" nor "video/x" finds video/x-matroska,
    // although both are prefixes of it.
    EXPECT_FALSE(mixed->firstResourceMatchingMimeType(u"vid"_s));
    EXPECT_FALSE(mixed->firstResourceMatchingMimeType(u"video/x"_s));
}

TEST(DIDLLite, ResourceAttributeReadings) {
    // A row without a size expects 0, and one without a usable resolution expects -1 for both
    // sides. A leading zero means octal, so "010" gives 8. "1920" has no separator and sets
    // neither side. Oversized numbers stop at a limit: the size at 18446744073709551615 and the
    // width at 2147483647, while the height 5 beside it is read normally.
    struct Row {
        QString attributes;
        quint64 size;
        qint64 width;
        qint64 height;
    } rows[] = {
        {u"size=\"0x10\""_s, 16, -1, -1},       {u"size=\"010\""_s, 8, -1, -1},
        {u"resolution=\"1920\""_s, 0, -1, -1},  {u"resolution=\"1920X1080\""_s, 0, 1920, 1080},
        {u"size=\"99999999999999999999999\" resolution=\"99999999999x5\""_s, 18446744073709551615ull, 2147483647, 5},
    };
    for (const Row& row : rows) {
        const auto it = item(u"<res protocolInfo=\"http-get:*:video/mp4:*\" "_s + row.attributes + u">u</res>"_s);
        // Stops the test here, because the lines below dereference the item.
        ASSERT_TRUE(it);
        const auto res = it->videoResource();
        EXPECT_EQ(res->size(), row.size) << row.attributes.toStdString();
        EXPECT_EQ(res->resolutionWidth(), row.width) << row.attributes.toStdString();
        EXPECT_EQ(res->resolutionHeight(), row.height) << row.attributes.toStdString();
        // No row carries a duration, so each one reads as -1.
        EXPECT_EQ(res->duration(), -1);
    }
}

TEST(DIDLLite, TextFieldsGenresEpisodesAndDates) {
    // Mixes filled, empty and placeholder elements. The genres "Unknown" and empty are left out,
    // whereas the empty actor is kept as an empty string. The empty episodeNr does not prevent
    // episodeNumber from giving 7.
    const auto it = item(uR"(<upnp:genre>Drama</upnp:genre><upnp:genre>Unknown</upnp:genre><upnp:genre></upnp:genre>
<upnp:actor>A</upnp:actor><upnp:actor/><upnp:seriesTitle>S</upnp:seriesTitle><upnp:episodeNr></upnp:episodeNr>
<upnp:episodeNumber>7</upnp:episodeNumber><dc:date>2012-05-04</dc:date>)"_s);
    ASSERT_TRUE(it);
    EXPECT_EQ(it->genres(), QStringList{u"Drama"_s});
    // The outer parentheses keep the preprocessor from splitting the macro's arguments at the
    // comma inside the braces.
    EXPECT_EQ(it->actors(), (QStringList{u"A"_s, u""_s}));
    // A field with no elements gives no list, unlike one whose elements are empty.
    EXPECT_FALSE(it->directors());
    EXPECT_EQ(it->seriesTitle(), u"S"_s);
    EXPECT_EQ(it->episodeNumber(), 7);
    EXPECT_EQ(it->episodeCount(), -1);
    EXPECT_EQ(it->date(), QDate(2012, 5, 4));
    // The placeholder is recognised in capitals too, and when nothing else remains there is no
    // list instead of an empty one.
    EXPECT_FALSE(item(u"<upnp:genre>UNKNOWN</upnp:genre>"_s)->genres());
    // A date followed by a time of day is not read as a date.
    EXPECT_FALSE(item(u"<dc:date>2012-05-04T10:00:00</dc:date>"_s)->date());
    EXPECT_EQ(item({})->episodeNumber(), -1);
}

TEST(DIDLLite, AlbumArtChoice) {
    // Supplies the 1280x720 that the rows below expect to see put into some picture addresses.
    const QString video = u"<res protocolInfo=\"http-get:*:video/mp4:*\" resolution=\"1280x720\">v</res>"_s;
    // The large profile wins in either order, and without profiles the first address wins. A size
    // in the address is replaced by the video's, so art_640x480 becomes art_1280x720, and
    // thumb_160X160 keeps its capital X. The address stays as written when its size is 300x300,
    // when it holds two sizes, or when the video states no resolution. With no art element an
    // image resource serves instead, and with neither the result is empty.
    struct Row {
        QString body;
        QString expected;
    } rows[] = {
        {u"<upnp:albumArtURI dlna:profileID=\"JPEG_TN\">tn</upnp:albumArtURI><upnp:albumArtURI dlna:profileID=\"JPEG_LRG\">lrg</upnp:albumArtURI>"_s, u"lrg"_s},
        {u"<upnp:albumArtURI dlna:profileID=\"JPEG_LRG\">lrg</upnp:albumArtURI><upnp:albumArtURI dlna:profileID=\"JPEG_TN\">tn</upnp:albumArtURI>"_s, u"lrg"_s},
        {u"<upnp:albumArtURI>first</upnp:albumArtURI><upnp:albumArtURI>second</upnp:albumArtURI>"_s, u"first"_s},
        {u"<upnp:albumArtURI>http://a/art_640x480.jpg</upnp:albumArtURI>"_s + video, u"http://a/art_1280x720.jpg"_s},
        {u"<upnp:albumArtURI>http://a/art_300x300.jpg</upnp:albumArtURI>"_s + video, u"http://a/art_300x300.jpg"_s},
        {u"<upnp:albumArtURI>http://a/art_160x160_640x480.jpg</upnp:albumArtURI>"_s + video, u"http://a/art_160x160_640x480.jpg"_s},
        {u"<upnp:albumArtURI>http://a/thumb_160X160.jpg</upnp:albumArtURI>"_s + video, u"http://a/thumb_1280X720.jpg"_s},
        {u"<upnp:albumArtURI>http://a/art_640x480.jpg</upnp:albumArtURI><res protocolInfo=\"http-get:*:video/mp4:*\">v</res>"_s, u"http://a/art_640x480.jpg"_s},
        {u"<res protocolInfo=\"http-get:*:image/jpeg:*\">img</res>"_s, u"img"_s},
        {QString(), QString()},
    };
    for (const Row& row : rows)
        EXPECT_EQ(item(row.body)->albumArtURI(), row.expected) << row.body.toStdString();
}

TEST(DIDLLite, ProtocolInfo) {
    const UPNPProtocolInfo info(u"http-get:*:video/mp4:DLNA.ORG_PN=AVC_MP4_EU"_s);
    EXPECT_TRUE(info.isValid());
    // A pattern may be the major type alone or the full type with its subtype; a part of a word
    // such as "vid" matches nothing.
    EXPECT_TRUE(info.matchesMimeType(u"video"_s));
    EXPECT_TRUE(info.matchesMimeType(u"video/mp4"_s));
    EXPECT_FALSE(info.matchesMimeType(u"vid"_s));
    // Exactly four fields are needed: the extra colon here makes five, and the next value has
    // three.
    EXPECT_FALSE(UPNPProtocolInfo(u"http-get:*:video/mp4:a:b"_s).isValid());
    EXPECT_FALSE(UPNPProtocolInfo(u"http-get:*:video"_s).isValid());
    // The missing fourth field is null, and isNull() tells that apart from a field that is present
    // but empty.
    EXPECT_TRUE(UPNPProtocolInfo(u"http-get:*:video"_s).additionalInfo().isNull());
    // The first field decides this, whatever the MIME type says.
    EXPECT_FALSE(UPNPProtocolInfo(u"rtsp:*:video/mp4:*"_s).isAccessibleUsingHTTP());
    // The info names no subtype, so it does not satisfy a request for a full type.
    EXPECT_FALSE(UPNPProtocolInfo(u"http-get:*:video:*"_s).matchesMimeType(u"video/mp4"_s));
    EXPECT_EQ(info.description(), u"ProtocolInfo: http-get:*:video/mp4:DLNA.ORG_PN=AVC_MP4_EU"_s);
}

TEST(DIDLLite, MalformedTextGivesAnError) {
    // Passed in here, while the other parses in these tests hand over nullptr; a failed parse must
    // both return nothing and fill this.
    std::optional<platform::Error> error;
    EXPECT_FALSE(UPNPMediaServerObjectParser::parseString(u"<DIDL-Lite><item>"_s, &error));
    EXPECT_TRUE(error);
}


// Values and short texts repeated through a listing share one string; more distinct values
// under one name than are remembered, in turn, and values that differ only in length or in
// one character, each still read as written.
TEST(DIDLLite, RepeatedValuesShareAStringAndEveryValueReadsAsWritten) {
    // The second value is the first plus one character, and the third differs from the first in a
    // single character at the same length. A lookup that compared just the length or a part of the
    // text would mix them up.
    const QStringList infos{u"http-get:*:video/mp4:*"_s, u"http-get:*:video/mp4:**"_s, u"http-get:*:video/mp3:*"_s,
                            u"http-get:*:audio/mp4:*"_s, u"http-get:*:image/png:*"_s, u"http-get:*:text/srt:*"_s};
    const QStringList classes{u"object.item.videoItem"_s, u"object.item.audioItem"_s};
    QString body;
    // The class changes after every three items, so items 0 to 2 share one and items 3 to 5 have
    // the other. The protocol information steps by 5 modulo 6, giving 0, 5, 4, 3, 2, 1 and then 0
    // again, so neighbours never repeat a value and all six stay in rotation.
    for (int i = 0; i < 24; ++i)
        body += u"<item id=\"%1\" parentID=\"p\"><dc:title>T%1</dc:title><upnp:class>%2</upnp:class>"
                u"<res protocolInfo=\"%3\">u%1</res></item>"_s.arg(i)
                    .arg(classes[(i / 3) % classes.size()], infos[(i * 5) % infos.size()]);
    const auto objects = UPNPMediaServerObjectParser::parseString(didl(body), nullptr);
    ASSERT_TRUE(objects);
    ASSERT_EQ(objects->size(), 24);
    for (int i = 0; i < 24; ++i) {
        const auto item = std::static_pointer_cast<UPNPMediaServerItem>(objects->at(i));
        EXPECT_EQ(item->objectID(), QString::number(i));
        EXPECT_EQ(item->title(), u"T%1"_s.arg(i));
        EXPECT_EQ(item->objectClass(), classes[(i / 3) % classes.size()]) << i;
        const auto resources = item->resources();
        ASSERT_TRUE(resources);
        EXPECT_EQ(resources->first()->attribute(u"protocolInfo"_s), infos[(i * 5) % infos.size()]) << i;
        // Section 2 counts from zero, so it is the third field: "http-get:*:video/mp4:**" gives
        // "video/mp4".
        EXPECT_EQ(resources->first()->mimeType(), infos[(i * 5) % infos.size()].section(u':', 2, 2)) << i;
        EXPECT_EQ(resources->first()->URI(), u"u%1"_s.arg(i));
    }
    const auto first = std::static_pointer_cast<UPNPMediaServerItem>(objects->at(0));
    const auto second = std::static_pointer_cast<UPNPMediaServerItem>(objects->at(1));
    // Comparing the data pointers proves shared storage, which comparing the texts would not.
    // Items 0 and 1 qualify because both have parent "p" and, as 0 / 3 and 1 / 3 are both 0, the
    // same class.
    EXPECT_EQ(first->parentID().constData(), second->parentID().constData());
    EXPECT_EQ(first->objectClass().constData(), second->objectClass().constData());
}

// A listing long enough to fill several blocks of texts: what a caller keeps of it (texts,
// attribute values, attributes copied to an object of its own) reads as written after the
// listing is gone, including texts the reader hands over in pieces (entities, character
// data sections, long and non-ASCII texts), and one kept text changed leaves the others be.
TEST(DIDLLite, TextsKeptFromALongListingStayWholeAndChangeAlone) {
    // The title a reader should see, in five kinds chosen by i % 5: an ampersand, a non-ASCII
    // letter, more than 600 characters, angle brackets and plain text.
    const auto titleOf = [](int i) {
        switch (i % 5) {
        case 0: return u"Film %1 & friends"_s.arg(i);
        case 1: return u"Caf\u00e9 %1"_s.arg(i);
        case 2: return u"Long %1 "_s.arg(i) + QString(600, u'x');
        case 3: return u"Data <%1>"_s.arg(i);
        default: return u"Plain %1"_s.arg(i);
        }
    };
    // The same title as it stands in the XML. Item 0 needs an entity and item 3 a character data
    // section, as in "Data <3>"; the other kinds need no escaping and reuse titleOf().
    const auto written = [&](int i) {
        switch (i % 5) {
        case 0: return u"Film %1 &amp; friends"_s.arg(i);
        case 3: return u"<![CDATA[Data <%1>]]>"_s.arg(i);
        default: return titleOf(i);
        }
    };
    constexpr int count = 400;
    QString body;
    for (int i = 0; i < count; ++i)
        body += u"<item id=\"64$%1\" parentID=\"64\"><dc:title>%2</dc:title>"
                u"<res size=\"%3\" protocolInfo=\"http-get:*:video/mp4:*\">http://10.0.0.2/m/%1.mp4</res></item>"_s
                    .arg(i)
                    .arg(written(i), QString::number(i * 1000));
    QStringList titles;
    QStringList ids;
    QStringList uris;
    QStringList sizes;
    // Declared outside the block below so that it outlives the listing it copies from.
    auto copied = std::make_shared<UPNPParsedObject>();
    {
        // The listing lives in this inner block alone. The checks after it therefore read strings
        // whose source objects have been released.
        const auto objects = UPNPMediaServerObjectParser::parseString(didl(body), nullptr);
        ASSERT_TRUE(objects);
        ASSERT_EQ(objects->size(), count);
        for (const auto& object : *objects) {
            const auto item = std::static_pointer_cast<UPNPMediaServerItem>(object);
            titles.append(item->title());
            ids.append(item->objectID());
            const auto resources = item->resources();
            ASSERT_TRUE(resources);
            uris.append(resources->first()->URI());
            sizes.append(resources->first()->attribute(u"size"_s));
        }
        copied->copyPropertiesFromObject(*objects->last());
    }
    // Changes every second title, so that each changed string has unchanged neighbours. If an
    // append wrote into shared storage, the odd titles or the other lists would show it below.
    for (int i = 0; i < count; i += 2)
        titles[i].append(u"!"_s);
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(titles[i], titleOf(i) + (i % 2 ? u""_s : u"!"_s)) << i;
        EXPECT_EQ(ids[i], u"64$%1"_s.arg(i)) << i;
        EXPECT_EQ(uris[i], u"http://10.0.0.2/m/%1.mp4"_s.arg(i)) << i;
        EXPECT_EQ(sizes[i], QString::number(i * 1000)) << i;
    }
    // The last item is number 399, so its id is "64$399". The copy holds the item's own two
    // attributes and nothing from its res element.
    EXPECT_EQ(copied->attributes(), (QMap<QString, QString>{{u"id"_s, u"64$%1"_s.arg(count - 1)}, {u"parentID"_s, u"64"_s}}));
    // The new map replaces the old one instead of being merged into it, which is why parentID is
    // gone afterwards.
    copied->setAttributes(QMap<QString, QString>{{u"id"_s, u"mine"_s}});
    EXPECT_EQ(copied->attribute(u"id"_s), u"mine"_s);
    EXPECT_FALSE(copied->hasAttribute(u"parentID"_s));
}

// What a caller keeps of a listing stays whole after the listing and the parse are gone.
TEST(DIDLLite, AnObjectKeptOutlivesItsListing) {
    // Both are declared outside the block so that they are all that remains of the listing when it
    // ends.
    UPNPMediaServerResourcePtr kept;
    std::shared_ptr<UPNPMediaServerItem> keptItem;
    {
        auto objects = UPNPMediaServerObjectParser::parseString(
            didl(u"<item id=\"a\"><dc:title>First</dc:title><upnp:class>object.item.videoItem</upnp:class>"
                 u"<res protocolInfo=\"http-get:*:video/mp4:*\" size=\"42\">http://s/a.mp4</res></item>"
                 u"<item id=\"b\"><dc:title>Second</dc:title></item>"_s),
            nullptr);
        ASSERT_TRUE(objects);
        keptItem = std::static_pointer_cast<UPNPMediaServerItem>(objects->first());
        kept = keptItem->primaryResource();
        ASSERT_TRUE(kept);
        // Moving on to the last item drops the extra hold on the first, so after the block the
        // resource is kept without the item it came from.
        keptItem = std::static_pointer_cast<UPNPMediaServerItem>(objects->last());
    }
    EXPECT_EQ(kept->URI(), u"http://s/a.mp4"_s);
    EXPECT_EQ(kept->size(), 42u);
    EXPECT_EQ(kept->mimeType(), u"video/mp4"_s);
    EXPECT_EQ(keptItem->title(), u"Second"_s);
    keptItem->addChild(std::make_shared<UPNPParsedObject>()); // a tree read is still a tree to add to
    // The title element read from the text is already one child, and the added object makes two.
    EXPECT_EQ(keptItem->children()->size(), 2);
}

} // namespace
