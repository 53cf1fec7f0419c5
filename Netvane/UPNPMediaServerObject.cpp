/*
 * Reads media fields from parsed DIDL-Lite elements on each call, and builds those elements from a
 * path table. Format questions go through protocolInfo: a resource keeps its first valid one,
 * taken from a small per-thread list of recent parses, and an item picks its resource by asking
 * each in turn for a MIME match. Missing data shows in the return value (nothing, null, an empty
 * string, -1 or 0, depending on the method), so callers must check for it.
 */
#include "Netvane/UPNPMediaServerObject.h"

#include "Netvane/UPNPInternedNames.h"
#include "Netvane/UPNPStateVariable.h"

#include <QHash>
#include <QRegularExpression>

#include <array>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

// A protocolInfo text read into its fields. The resources of a listing repeat a handful of
// texts, and splitting one costs a list and four strings: each thread keeps the last few
// it has read, shared with the resources that asked for them.
std::shared_ptr<const UPNPProtocolInfo> readProtocolInfo(const QString& text) {
    // An empty info marks a slot not yet used, which is why the search tests it before the text.
    struct Recent {
        QString text;
        std::shared_ptr<const UPNPProtocolInfo> info;
    };
    // One set per thread, so searching and replacing need no lock.
    thread_local std::array<Recent, 8> recent;
    thread_local size_t next = 0;
    // Comparing the data pointers first settles strings that share memory without reading their
    // characters; other strings still get the full comparison. Texts that parse as invalid are
    // kept too, so callers must check isValid().
    for (const Recent& entry : recent)
        if (entry.info && (entry.text.constData() == text.constData() || entry.text == text))
            return entry.info;
    Recent& entry = recent[next];
    entry = {text, std::make_shared<const UPNPProtocolInfo>(text)};
    // Slots are replaced in turn, whatever their use: after slot 7 comes slot 0, so a ninth
    // distinct text pushes out the first.
    next = (next + 1) % recent.size();
    return entry.info;
}

// The names read on every item, as a parse keeps them (see UPNPSameName).
struct Names {
    QString id = UPNPInternedNames::name("id");
    QString parentID = UPNPInternedNames::name("parentID");
    QString restricted = UPNPInternedNames::name("restricted");
    QString title = UPNPInternedNames::name("dc:title");
    QString creator = UPNPInternedNames::name("dc:creator");
    QString objectClass = UPNPInternedNames::name("upnp:class");
    QString resource = UPNPInternedNames::name("res");
    QString protocolInfo = UPNPInternedNames::name("protocolInfo");
};

const Names& names() {
    // Built on the first call; the language makes that initialisation happen once even when
    // threads race for it.
    static const Names kept;
    return kept;
}

} // namespace

// --- Resource

const UPNPProtocolInfo* UPNPMediaServerResource::cachedProtocolInfo() const {
    // Held through both the test and the fill, so two threads cannot set the field at once.
    std::lock_guard lock(m_mutex);
    if (!m_cachedInfo) {
        const QString text = attribute(names().protocolInfo);
        if (text.isEmpty())
            return nullptr;
        auto info = readProtocolInfo(text);
        // An invalid text leaves the field empty, so the next call reads the attribute again.
        if (!info->isValid())
            return nullptr;
        m_cachedInfo = std::move(info);
    }
    // Set once and never changed after: it may be read without the lock.
    return m_cachedInfo.get();
}

// Gives a copy that stands on its own, while the pointer from cachedProtocolInfo() is good only as
// long as the resource lives.
std::optional<UPNPProtocolInfo> UPNPMediaServerResource::protocolInfo() const {
    const UPNPProtocolInfo* info = cachedProtocolInfo();
    if (!info)
        return std::nullopt;
    return *info;
}

// "0x1F" gives 31, "017" gives 15 and "12kB" gives 12. "08" gives 0, since 8 is no octal digit and
// stops the reading. Text that does not start with a digit also gives 0, the same as a missing
// attribute.
quint64 UPNPMediaServerResource::size() const {
    const QString text = attribute(u"size"_s).trimmed();
    if (text.isEmpty())
        return 0;
    // The base follows the form (0x hexadecimal, 0 octal); digits stop at the first other
    // character and the value saturates.
    int base = 10;
    qsizetype i = 0;
    if (text.startsWith(u"0x"_s, Qt::CaseInsensitive)) {
        base = 16;
        i = 2;
    } else if (text.startsWith(u'0')) {
        base = 8;
    }
    quint64 value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        int digit = -1;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else if (c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        if (digit < 0 || digit >= base)
            break;
        // Tested before multiplying, because unsigned overflow would wrap silently. In base 10,
        // 18446744073709551615 is still read exactly; the same number ending in 6 fails the test
        // at its last digit and gives the maximum.
        if (value > (std::numeric_limits<quint64>::max() - static_cast<quint64>(digit)) / base)
            return std::numeric_limits<quint64>::max();
        value = value * base + static_cast<quint64>(digit);
    }
    return value;
}

double UPNPMediaServerResource::duration() const {
    return UPNPStateVariable::parseDuration(attribute(u"duration"_s));
}

// "1920x1080" splits into two pieces, so index 0 gives 1920 and index 1 gives 1080. "1920X1080"
// stays whole at the first split and is divided by the second. Any other number of pieces gives
// -1.
qint64 UPNPMediaServerResource::resolution(int index) const {
    const QString text = attribute(u"resolution"_s);
    if (text.isEmpty())
        return -1;
    QStringList pieces = text.split(u'x');
    if (pieces.size() != 2)
        pieces = text.split(u'X');
    if (pieces.size() != 2)
        return -1;
    return UPNPReadInt32(pieces[index]);
}

QString UPNPMediaServerResource::mimeType() const {
    const UPNPProtocolInfo* info = cachedProtocolInfo();
    return info ? info->mimeType() : QString();
}

// A resource without a valid protocolInfo matches nothing, whatever is asked.
bool UPNPMediaServerResource::matchesMimeType(const QString& mime) const {
    const UPNPProtocolInfo* info = cachedProtocolInfo();
    return info && info->matchesMimeType(mime);
}

// --- Object, container, item

QString UPNPMediaServerObject::objectID() const { return attribute(names().id); }
QString UPNPMediaServerObject::parentID() const { return attribute(names().parentID); }
QString UPNPMediaServerObject::title() const { return textOfFirstChildWithName(names().title); }
QString UPNPMediaServerObject::creator() const { return textOfFirstChildWithName(names().creator); }
QString UPNPMediaServerObject::objectClass() const { return textOfFirstChildWithName(names().objectClass); }
bool UPNPMediaServerObject::restricted() const { return UPNPReadBool(attribute(names().restricted)); }

std::optional<QList<UPNPMediaServerResourcePtr>> UPNPMediaServerObject::resources() const {
    const auto list = childrenWithName(names().resource);
    if (!list)
        return std::nullopt;
    QList<UPNPMediaServerResourcePtr> resources;
    for (const auto& child : *list)
        if (auto resource = std::dynamic_pointer_cast<UPNPMediaServerResource>(child))
            resources.append(resource);
    // A returned list therefore has at least one resource in it.
    if (resources.isEmpty())
        return std::nullopt;
    return resources;
}

// Compares prefixes, so a subclass such as "object.item.audioItem.musicTrack" counts as Audio. The
// comparison is case-sensitive, and a missing class gives Other.
qint64 UPNPMediaServerItem::itemType() const {
    const QString type = objectClass();
    if (type.startsWith(u"object.item.imageItem"_s))
        return Image;
    if (type.startsWith(u"object.item.audioItem"_s))
        return Audio;
    if (type.startsWith(u"object.item.videoItem"_s))
        return Video;
    return Other;
}

UPNPMediaServerResourcePtr UPNPMediaServerItem::firstResourceMatchingMimeType(const QString& mime) const {
    const QString& resourceName = names().resource;
    const auto& list = children();
    if (!list)
        return nullptr;
    // The children are walked in place: the lists that resources() builds would cost more
    // than the search.
    for (const auto& child : *list) {
        // The name test comes first, so the dynamic_cast is spent only on "res" children.
        if (!UPNPSameName(child->nodeName(), resourceName))
            continue;
        const auto* resource = dynamic_cast<const UPNPMediaServerResource*>(child.get());
        // The first match in child order wins. The static cast below relies on the dynamic_cast
        // having proved the type, and the result shares ownership of the child.
        if (resource && resource->matchesMimeType(mime))
            return std::static_pointer_cast<UPNPMediaServerResource>(child);
    }
    return nullptr;
}

// There is no fallback to another kind: an audio item whose resources all fail the "audio" match
// gives null even when it has an image.
UPNPMediaServerResourcePtr UPNPMediaServerItem::primaryResource() const {
    switch (itemType()) {
    case Image: return imageResource();
    case Audio: return audioResource();
    case Video: return videoResource();
    default: return nullptr;
    }
}

std::optional<QStringList> UPNPMediaServerItem::texts(const QString& name) const {
    const auto list = childrenWithName(name);
    if (!list)
        return std::nullopt;
    QStringList texts;
    // A null text becomes an empty one instead of being skipped, so the list keeps one entry per
    // child, in the same order.
    for (const auto& child : *list)
        texts.append(child->text().isNull() ? u""_s : child->text());
    return texts;
}

std::optional<QStringList> UPNPMediaServerItem::genres() const {
    QStringList kept;
    // "Rock" and "Unknown" give just "Rock"; "Unknown" alone gives nothing, as if the item had no
    // genre.
    for (const QString& genre : texts(u"upnp:genre"_s).value_or(QStringList()))
        if (!genre.isEmpty() && genre.compare(u"unknown"_s, Qt::CaseInsensitive) != 0)
            kept.append(genre);
    if (kept.isEmpty())
        return std::nullopt;
    return kept;
}

std::optional<QDate> UPNPMediaServerItem::date() const {
    const QString text = textOfFirstChildWithName(u"dc:date"_s);
    // Anchored at both ends, so a date followed by a time, such as "2020-05-01T10:00:00", is
    // refused.
    static const QRegularExpression form(u"^\\d{4}-\\d{2}-\\d{2}$"_s);
    if (text.isEmpty() || !form.match(text).hasMatch())
        return std::nullopt;
    const QDate date = QDate::fromString(text, u"yyyy-MM-dd"_s);
    // The pattern checks only digits and dashes: "2021-02-30" gets past it and is stopped here.
    if (!date.isValid())
        return std::nullopt;
    return date;
}

qint64 UPNPMediaServerItem::episodeCount() const {
    const QString text = textOfFirstChildWithName(u"upnp:episodeCount"_s);
    return text.isEmpty() ? -1 : UPNPReadInt32(text);
}

qint64 UPNPMediaServerItem::episodeNumber() const {
    QString text = textOfFirstChildWithName(u"upnp:episodeNr"_s);
    // The second element name is read only when the first is missing or empty.
    if (text.isEmpty())
        text = textOfFirstChildWithName(u"upnp:episodeNumber"_s);
    return text.isEmpty() ? -1 : UPNPReadInt32(text);
}

// Picks the art with the highest profile, or the image resource's URI when that leaves no text,
// then rewrites a size found in the URI to the primary resource's resolution. Whenever a condition
// for the rewrite fails, the chosen URI is returned as it was.
QString UPNPMediaServerItem::albumArtURI() const {
    static const QHash<QString, int> levels{{u"JPEG_TN"_s, 0}, {u"JPEG_SM"_s, 1}, {u"JPEG_MED"_s, 2}, {u"JPEG_LRG"_s, 3}};
    static const QList<qint64> widths{160, 640, 1024};
    static const QList<qint64> heights{160, 480, 728};
    static const QRegularExpression pattern(u"(\\d+)(x)(\\d+)"_s, QRegularExpression::CaseInsensitiveOption);

    QString chosen;
    int best = -1;
    for (const auto& art : childrenWithName(u"upnp:albumArtURI"_s).value_or(UPNPParsedObjectList())) {
        // A missing or unlisted profile ranks with JPEG_TN at 0. Starting from -1 lets such art be
        // chosen at all, and the strict comparison keeps the first among equals.
        const int level = levels.value(art->attribute(u"dlna:profileID"_s), 0);
        if (level > best) {
            best = level;
            chosen = art->text();
        }
    }
    if (chosen.isEmpty()) {
        const auto image = imageResource();
        chosen = image ? image->URI() : QString();
    }
    if (chosen.isEmpty())
        return {};
    const auto primary = primaryResource();
    const qint64 width = primary ? primary->resolutionWidth() : -1;
    const qint64 height = primary ? primary->resolutionHeight() : -1;
    // Covers an item without a primary resource as well as a resolution that is missing or
    // unreadable.
    if (width < 1 || height < 1)
        return chosen;
    auto matches = pattern.globalMatch(chosen);
    QRegularExpressionMatch match;
    int count = 0;
    while (matches.hasNext()) {
        match = matches.next();
        ++count;
    }
    // With two or more sizes in the URI there is no telling which to replace. With exactly one,
    // the loop has left it in match.
    if (count != 1)
        return chosen;
    const qint64 w = UPNPReadInt32(match.captured(1));
    const qint64 h = UPNPReadInt32(match.captured(3));
    // One known side is enough: 160x90 goes on because of its width, while 500x500 matches neither
    // list and stays.
    if (w < 1 || h < 1 || (!widths.contains(w) && !heights.contains(h)))
        return chosen;
    QString result = chosen;
    // The separator is put back in its own case: "art_160X160.jpg" with a 1920x1080 primary
    // becomes "art_1920X1080.jpg". The match offsets were taken from chosen, and result is still
    // equal to it here.
    result.replace(match.capturedStart(), match.capturedLength(),
                   QString::number(width) + match.captured(2) + QString::number(height));
    return result;
}

// --- Parser

const UPNPParser::PathTable& UPNPMediaServerObjectParser::parsedObjects() {
    // A path spells out the whole chain of elements, so "res" needs one entry under containers and
    // another under items.
    static const UPNPParser::PathTable table{
        {u"DIDL-Lite"_s, UPNPParser::Skip{}},
        {u"DIDL-Lite.container"_s, UPNPMakeFactory<UPNPMediaServerContainer>()},
        {u"DIDL-Lite.container.res"_s, UPNPMakeFactory<UPNPMediaServerResource>()},
        {u"DIDL-Lite.item"_s, UPNPMakeFactory<UPNPMediaServerItem>()},
        {u"DIDL-Lite.item.res"_s, UPNPMakeFactory<UPNPMediaServerResource>()},
    };
    return table;
}

std::optional<QList<UPNPMediaServerObjectPtr>> UPNPMediaServerObjectParser::parseData(
    const QByteArray& data, std::optional<platform::Error>* error) {
    auto objects = UPNPParser::parseData(data, error, parsedObjects());
    if (!objects)
        return std::nullopt;
    // Parsed objects of other types are left out, so this may end up shorter than the parse's
    // list. Each result pairs the moved ownership with the pointer already cast, which must be
    // taken before the move empties the source.
    QList<UPNPMediaServerObjectPtr> result;
    result.reserve(objects->size());
    // The parse's list is this function's alone: its holds are moved, not copied and dropped.
    for (auto& object : *objects)
        if (auto* content = dynamic_cast<UPNPMediaServerObject*>(object.get()))
            result.append(UPNPMediaServerObjectPtr(std::move(object), content));
    return result;
}

std::optional<QList<UPNPMediaServerObjectPtr>> UPNPMediaServerObjectParser::parseString(
    const QString& text, std::optional<platform::Error>* error) {
    return parseData(text.toUtf8(), error);
}
