#pragma once
// The DIDL-Lite document that describes a media to a renderer as one video item (title,
// artwork, stream and an external SRT subtitle file), sent as the CurrentURIMetaData of
// SetAVTransportURI. Each inserted value is XML-escaped, so a title such as "Tom & Jerry"
// or a URL with a query string keeps the document well formed; values without special
// characters are inserted as they are. Pure functions, thread-safe.

#include <QString>
#include <QUrl>

#include <optional>

class QVMedia;

namespace QVUPNPMediaDocument {

// What the document carries, read from a media.
struct Values {
    QString title;
    QString artworkURL;
    QString contentURL;
    std::optional<QString> subtitleURL;
};

// The namespace URI declared for the "pv" prefix of the subtitle attributes.
inline constexpr char16_t PacketVideoNamespace[] = u"http://www.pv.com/pvns/";

// A URL as it is sent to and evented by a renderer (fully percent-encoded).
QString absoluteString(const QUrl& url);
// Title and subtitle joined by " - " (empty parts left out), the thumbnail, the stream and
// the active subtitles' file URL when they are valid and have one.
Values valuesWithMedia(const QVMedia& media);
QString documentWithValues(const Values& values);
QString documentWithMedia(const QVMedia& media);
// The text made safe inside an element or a double-quoted attribute: the five XML specials
// become entities, tab, LF and CR become character references (so attribute normalisation
// keeps them), and what XML cannot carry (other controls, lone surrogates, U+FFFE, U+FFFF)
// is dropped.
QString escapedValue(const QString& text);

} // namespace QVUPNPMediaDocument
