/*
 * Presents one parsed media server object as a playable file, computing each answer on demand from
 * the object's resources. Most answers go through item() and videoResource(), which turn a
 * container or a missing object into null, so each caller needs a single check before falling back
 * to an empty value or -1. Video and subtitle addresses both pass webURL() before they are handed
 * out as a QUrl.
 */
#include "casting/QVUPNPFile.h"

using namespace Qt::StringLiterals;

namespace {

// Only web URLs leave a media server's listing: anything else (file:, smb:, a bare path)
// would have the player open something the server has no business naming.
QUrl webURL(const QString& text) {
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    // A bare path has no host and stops here; an smb URL that names a host gets past this test and
    // is refused by the scheme test.
    if (!url.isValid() || url.host().isEmpty())
        return {};
    const QString scheme = url.scheme().toLower();
    return scheme == u"http"_s || scheme == u"https"_s ? url : QUrl();
}

} // namespace

QVUPNPFile::QVUPNPFile(UPNPMediaServerObjectPtr object, std::shared_ptr<UPNPMediaServerDevice> device)
    : m_object(std::move(object)), m_device(std::move(device)) {}

std::shared_ptr<UPNPMediaServerItem> QVUPNPFile::item() const {
    return std::dynamic_pointer_cast<UPNPMediaServerItem>(m_object);
}

UPNPMediaServerResourcePtr QVUPNPFile::videoResource() const {
    const auto it = item();
    return it ? it->videoResource() : nullptr;
}

qint64 QVUPNPFile::fileType() const {
    // A missing object counts as playable, though its URL() is then empty.
    return m_object && m_object->isContainer() ? TypeContainer : TypePlayable;
}

QString QVUPNPFile::pathExtensionOfURI(const QString& uri) {
    // The path alone: a query or fragment is not part of the file's name.
    const QUrl url(uri);
    QString path = url.isValid() && !url.scheme().isEmpty() ? url.path() : uri;
    const qsizetype slash = path.lastIndexOf(u'/');
    // Without a slash lastIndexOf gives -1, so mid(0) keeps the whole text.
    const QString component = path.mid(slash + 1);
    const qsizetype dot = component.lastIndexOf(u'.');
    // "Film.Cut.MKV" gives "mkv". A name with no dot (-1) or only a leading one (0), such as
    // ".mkv", has no extension, and a trailing dot gives an empty one.
    return dot <= 0 ? QString() : component.mid(dot + 1).toLower();
}

QString QVUPNPFile::pathExtension() const {
    const auto resource = videoResource();
    return resource ? pathExtensionOfURI(resource->URI()) : QString();
}

QString QVUPNPFile::basename() const {
    if (!m_object)
        return {};
    QString name = m_object->title();
    const auto it = item();
    if (!it)
        return name;
    // With title "Pilot", a video URI ending in "e1.mkv" and series "Blue Sky", the name becomes
    // "Pilot.mkv", then "Blue Sky Pilot.mkv". The title "Blue.Sky.E1.mkv" already holds the dotted
    // series and stays as it is.
    const QString extension = pathExtension();
    if (!extension.isEmpty() && !name.endsWith(u'.' + extension))
        name += u'.' + extension;
    const QString series = it->seriesTitle();
    if (!series.isEmpty() && series != u"TV Shows"_s) {
        QString dotted = series;
        dotted.replace(u' ', u'.');
        if (!name.contains(dotted, Qt::CaseInsensitive))
            name = series + u' ' + name;
    }
    return name;
}

QUrl QVUPNPFile::URL() const {
    const auto resource = videoResource();
    return resource ? webURL(resource->URI()) : QUrl();
}

qint64 QVUPNPFile::fileSize() const {
    const auto resource = videoResource();
    if (!resource || !resource->hasAttribute(u"size"_s))
        return -1;
    bool ok = false;
    // Text that is not a number, or is too large for 64 bits, clears ok and ends as -1, the same
    // answer as a missing attribute.
    const qint64 size = resource->attribute(u"size"_s).trimmed().toLongLong(&ok);
    return ok && size >= 0 ? size : -1;
}

QString QVUPNPFile::subtitlesURLString() const {
    const auto it = item();
    if (!it)
        return {};
    if (const auto video = it->videoResource()) {
        // The attributes on the video resource win over separate subtitle resources, but only when
        // both the URI and its type are filled in.
        const QString uri = video->attribute(u"pv:subtitleFileUri"_s);
        if (!uri.isEmpty() && !video->attribute(u"pv:subtitleFileType"_s).isEmpty())
            return uri;
    }
    if (const auto srt = it->firstResourceMatchingMimeType(u"application/x-srt"_s))
        return srt->URI();
    if (!it->firstResourceMatchingMimeType(u"text/srt"_s))
        return {};
    for (const auto& resource : it->resources().value_or(QList<UPNPMediaServerResourcePtr>())) {
        if (resource->mimeType().toLower().contains(u"srt"_s))
            return resource->URI();
    }
    return {};
}

bool QVUPNPFile::subtitlesURLsWithCompletion(const QVPlayableItem::URLsCompletion& completion) {
    if (!completion)
        return true;
    // A subtitle address that is not a web URL is reported as an empty list, even though
    // subtitlesURLString() returns it. The completion runs on the calling thread, before this
    // method returns.
    const QUrl url = webURL(subtitlesURLString());
    completion(url.isEmpty() ? QList<QUrl>() : QList<QUrl>{url}, std::nullopt);
    return true;
}
