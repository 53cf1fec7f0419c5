/*
 * Builds the metadata text in two stages: valuesWithMedia() reads a media into plain strings, and
 * documentWithValues() places them in a fixed template. Values stay unescaped until the second
 * stage, where escapedValue() treats each one once. An unset subtitle URL removes the subtitle
 * markup altogether.
 */
#include "casting/QVUPNPMediaDocument.h"

#include "playback/QVMedia.h"
#include "subtitles/QVSubtitles.h"

using namespace Qt::StringLiterals;

namespace QVUPNPMediaDocument {

namespace {

const char16_t* entityFor(char16_t c) {
    switch (c) {
    case u'&': return u"&amp;";
    case u'<': return u"&lt;";
    case u'>': return u"&gt;";
    case u'"': return u"&quot;";
    case u'\'': return u"&apos;";
    // These three are matched before isDropped() is consulted; otherwise its test for codes below
    // 0x20 would remove them.
    case u'\t': return u"&#9;";
    case u'\n': return u"&#10;";
    case u'\r': return u"&#13;";
    default: return nullptr;
    }
}

// Moves i onto the second unit when it finds a complete surrogate pair, so the caller's loop must
// continue from the changed index.
bool isDropped(const QString& text, qsizetype& i) {
    const char16_t c = text.at(i).unicode();
    if (c < 0x20 || c == 0xFFFE || c == 0xFFFF)
        return true;
    if (QChar::isHighSurrogate(c)) {
        if (i + 1 < text.size() && QChar::isLowSurrogate(text.at(i + 1).unicode())) {
            ++i; // a whole pair: kept, both units
            return false;
        }
        return true;
    }
    // A low surrogate seen here has no high one before it, since a complete pair is consumed
    // together above.
    return QChar::isLowSurrogate(c);
}

} // namespace

QString escapedValue(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (const char16_t* entity = entityFor(c)) {
            out += QStringView(entity);
            continue;
        }
        const qsizetype start = i;
        if (isDropped(text, i))
            continue;
        // Copies one unit, or two when isDropped() advanced i: a pair starting at 4 leaves i at 5,
        // giving length 2.
        out += QStringView(text).mid(start, i - start + 1);
    }
    return out;
}

QString absoluteString(const QUrl& url) {
    return url.toString(QUrl::FullyEncoded);
}

Values valuesWithMedia(const QVMedia& media) {
    Values values;
    QStringList parts;
    // "Heat" and "Part 2" give "Heat - Part 2"; if either is missing or empty, the other stands
    // alone without the separator.
    for (const auto& part : {media.title(), media.subtitle()}) {
        if (part && !part->isEmpty())
            parts.append(*part);
    }
    values.title = parts.join(u" - "_s);
    if (!media.thumbnailURL().isEmpty())
        values.artworkURL = absoluteString(media.thumbnailURL());
    values.contentURL = absoluteString(media.contentURL());
    const auto subtitles = media.activeSubtitles();
    // All three checks must pass, or subtitleURL stays unset and the document offers no subtitles.
    if (subtitles && subtitles->areValid() && !subtitles->URL().isEmpty())
        values.subtitleURL = absoluteString(subtitles->URL());
    return values;
}

QString documentWithValues(const Values& values) {
    QString subtitleAttributes;
    QString subtitleResource;
    if (values.subtitleURL) {
        // Escaped once and used both as a quoted attribute and as element text. Escaping it again
        // in the template would alter every ampersand a second time.
        const QString url = escapedValue(*values.subtitleURL);
        // The subtitle is announced twice, as attributes on the video resource and as a resource
        // of its own, so a renderer that reads either form can find it.
        subtitleAttributes = u" pv:subtitleFileType=\"SRT\" pv:subtitleFileUri=\""_s + url + u"\""_s;
        subtitleResource = u"<res protocolInfo=\"http-get:*:text/srt:*\">"_s + url + u"</res>"_s;
    }
    // The namespace is a constant and goes in as it is; the title, artwork and stream values are
    // escaped where they are inserted.
    return u"<DIDL-Lite xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
           u"xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\" "
           u"xmlns:dlna=\"urn:schemas-dlna-org:metadata-1-0/\" xmlns:pv=\""_s +
           QStringView(PacketVideoNamespace).toString() +
           u"\" xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\">"
           u"<item id=\"1000\" parentID=\"0\" restricted=\"1\"><dc:title>"_s +
           escapedValue(values.title) +
           u"</dc:title><upnp:albumArtURI dlna:profileID=\"JPEG_TN\">"_s + escapedValue(values.artworkURL) +
           u"</upnp:albumArtURI><res protocolInfo=\"http-get:*:video/mp4:DLNA.ORG_PN=AVC_MP4_EU;DLNA.ORG_OP=01;"
           u"DLNA.ORG_FLAGS=01700000000000000000000000000000\" "_s +
           subtitleAttributes + u">"_s + escapedValue(values.contentURL) + u"</res>"_s + subtitleResource +
           u"<upnp:class>object.item.videoItem.movie</upnp:class></item></DIDL-Lite>"_s;
}

QString documentWithMedia(const QVMedia& media) {
    return documentWithValues(valuesWithMedia(media));
}

} // namespace QVUPNPMediaDocument
