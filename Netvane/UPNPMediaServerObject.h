/*
 * Gives typed access to DIDL-Lite elements: containers and items share a base for their common
 * fields, and both can hold resources that describe the media itself. Many getters just pass an
 * element or attribute name to the readers of UPNPParsedObject and keep no state. An item finds
 * its main resource by going from its class to a MIME kind, then to the first resource whose
 * protocolInfo matches. UPNPMediaServerObjectParser makes the objects from XML.
 */
#pragma once
// DIDL-Lite content objects: containers and items with their resources. Every field is read
// from the parsed element when asked. Built once by a parse; a resource keeps its parsed
// protocolInfo under a lock, so objects may be read from any thread.

#include "Netvane/UPNPParsedObject.h"
#include "Netvane/UPNPParser.h"
#include "Netvane/UPNPProtocolInfo.h"

#include <QDate>
#include <QMutex>

#include <mutex>

// One "res" element: its text is the URI and its attributes describe the media found there.
class UPNPMediaServerResource : public UPNPParsedObject {
public:
    QString URI() const { return text(); }
    // Nothing both when the attribute is missing or empty and when its text does not parse as
    // valid.
    std::optional<UPNPProtocolInfo> protocolInfo() const;
    // 0 stands for a missing size as well as a real zero, so it cannot prove that the media is
    // empty.
    quint64 size() const;
    double duration() const;
    qint64 bitrate() const { return integerAttribute(QStringLiteral("bitrate")); }
    qint64 sampleFrequency() const { return integerAttribute(QStringLiteral("sampleFrequency")); }
    qint64 bitsPerSample() const { return integerAttribute(QStringLiteral("bitsPerSample")); }
    qint64 numberOfAudioChannels() const { return integerAttribute(QStringLiteral("nrAudioChannels")); }
    // -1 when the attribute is missing or is not two parts around an "x" or "X".
    qint64 resolutionWidth() const { return resolution(0); }
    qint64 resolutionHeight() const { return resolution(1); }
    // Empty when there is no valid protocolInfo.
    QString mimeType() const;
    bool matchesMimeType(const QString& mime) const;
    QString className() const override { return QStringLiteral("UPNPMediaServerResource"); }

private:
    // The index must be 0 (width) or 1 (height), since it picks directly from the two pieces.
    qint64 resolution(int index) const;
    // The parsed protocolInfo, kept from the first valid read; null when there is none yet.
    const UPNPProtocolInfo* cachedProtocolInfo() const;
    mutable QBasicMutex m_mutex; // a word, where a listing holds thousands of resources
    // Mutable because const getters fill it on demand. The parsed value may be shared with other
    // resources that have the same text, so it is const. Once set it is not replaced, which keeps
    // the pointers from cachedProtocolInfo() good while the resource lives.
    mutable std::shared_ptr<const UPNPProtocolInfo> m_cachedInfo;
};

using UPNPMediaServerResourcePtr = std::shared_ptr<UPNPMediaServerResource>;

// The fields common to containers and items. The two ids and the restricted flag are attributes of
// the element, while title, creator and class are the text of its first child with that name.
class UPNPMediaServerObject : public UPNPParsedObject {
public:
    QString objectID() const;
    QString parentID() const;
    QString title() const;
    QString creator() const;
    QString objectClass() const;
    bool restricted() const;
    // Nothing when there is no "res" child.
    std::optional<QList<UPNPMediaServerResourcePtr>> resources() const;
    // Lets a caller tell containers from items without a cast.
    virtual bool isContainer() const { return false; }
};

using UPNPMediaServerObjectPtr = std::shared_ptr<UPNPMediaServerObject>;

class UPNPMediaServerContainer : public UPNPMediaServerObject {
public:
    qint64 childCount() const { return integerAttribute(QStringLiteral("childCount")); }
    bool isContainer() const override { return true; }
    QString className() const override { return QStringLiteral("UPNPMediaServerContainer"); }
};

// A playable or viewable entry. Getters built on texts() return one string per matching child, or
// nothing when the lookup finds no list; those built on textOfFirstChildWithName() read the first
// such child and pass over the rest.
class UPNPMediaServerItem : public UPNPMediaServerObject {
public:
    // Chosen by the prefix of the object class alone; the resources play no part in it. Other also
    // covers an item without a class.
    enum ItemType : qint64 { Other = 0, Image = 1, Audio = 2, Video = 3 };

    qint64 itemType() const;
    UPNPMediaServerResourcePtr firstResourceMatchingMimeType(const QString& mime) const;
    // This and the next two pass only the kind, with no subtype, and give null when no resource
    // matches it.
    UPNPMediaServerResourcePtr imageResource() const { return firstResourceMatchingMimeType(QStringLiteral("image")); }
    UPNPMediaServerResourcePtr audioResource() const { return firstResourceMatchingMimeType(QStringLiteral("audio")); }
    UPNPMediaServerResourcePtr videoResource() const { return firstResourceMatchingMimeType(QStringLiteral("video")); }
    UPNPMediaServerResourcePtr primaryResource() const;

    std::optional<QStringList> artists() const { return texts(QStringLiteral("upnp:artist")); }
    std::optional<QStringList> actors() const { return texts(QStringLiteral("upnp:actor")); }
    std::optional<QStringList> authors() const { return texts(QStringLiteral("upnp:author")); }
    std::optional<QStringList> producers() const { return texts(QStringLiteral("upnp:producer")); }
    std::optional<QStringList> directors() const { return texts(QStringLiteral("upnp:director")); }
    std::optional<QStringList> publishers() const { return texts(QStringLiteral("dc:publisher")); }
    std::optional<QStringList> contributors() const { return texts(QStringLiteral("dc:contributor")); }
    // Unlike the other lists, this one drops empty entries and "unknown" in any letter case.
    std::optional<QStringList> genres() const;
    std::optional<QStringList> albums() const { return texts(QStringLiteral("upnp:album")); }
    std::optional<QStringList> playlists() const { return texts(QStringLiteral("upnp:playlist")); }
    // Gives every address as the server wrote it, while albumArtURI() picks a single one and may
    // change the size inside it.
    std::optional<QStringList> albumArtURIs() const { return texts(QStringLiteral("upnp:albumArtURI")); }
    QString albumArtURI() const;
    QString artistDiscographyURI() const { return textOfFirstChildWithName(QStringLiteral("upnp:artistDiscographyURI")); }
    QString lyricsURI() const { return textOfFirstChildWithName(QStringLiteral("upnp:lyricsURI")); }
    QString desc() const { return textOfFirstChildWithName(QStringLiteral("dc:description")); }
    QString longDescription() const { return textOfFirstChildWithName(QStringLiteral("upnp:longDescription")); }
    QString iconURI() const { return textOfFirstChildWithName(QStringLiteral("upnp:icon")); }
    QString region() const { return textOfFirstChildWithName(QStringLiteral("upnp:region")); }
    QString rating() const { return textOfFirstChildWithName(QStringLiteral("upnp:rating")); }
    // Only the plain yyyy-MM-dd form is read; a value with a time after it gives nothing.
    std::optional<QDate> date() const;
    QString language() const { return textOfFirstChildWithName(QStringLiteral("dc:language")); }
    QString programTitle() const { return textOfFirstChildWithName(QStringLiteral("upnp:programTitle")); }
    QString seriesTitle() const { return textOfFirstChildWithName(QStringLiteral("upnp:seriesTitle")); }
    // -1 when the element is missing or empty; episodeNumber() does the same after trying two
    // element names.
    qint64 episodeCount() const;
    qint64 episodeNumber() const;
    QString className() const override { return QStringLiteral("UPNPMediaServerItem"); }

private:
    std::optional<QStringList> texts(const QString& name) const;
};

// The DIDL-Lite path table over the generic parser.
class UPNPMediaServerObjectParser {
public:
    // The table is built on first use and shared by all parses, so the reference stays good after
    // the call.
    static const UPNPParser::PathTable& parsedObjects();
    // The containers and items in document order, or nothing with the reader's error.
    static std::optional<QList<UPNPMediaServerObjectPtr>> parseString(const QString& text,
                                                                      std::optional<platform::Error>* error);
    // Does the work for parseString() too, which converts its text to UTF-8 first. A parse that
    // succeeds without meeting a container or item gives an empty list, not nothing.
    static std::optional<QList<UPNPMediaServerObjectPtr>> parseData(const QByteArray& data,
                                                                    std::optional<platform::Error>* error);
};
