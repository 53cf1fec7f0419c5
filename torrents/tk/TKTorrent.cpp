/*
 * Implements the thread-shared record of a search result and fills in the download links it lacks.
 * prepareTorrent takes at most one step per call: it fetches the result's own page for links when
 * there are none, or for trackers when the magnet URI has none. Each step fetches on behalf of a
 * shared_ptr to the record, hands the bytes to a synchronous page reader, stores what was found
 * through the locked members, and then completes. Fields that are already set are kept, so a page
 * only adds to what the search gave.
 */
#include "torrents/tk/TKTorrent.h"

#include "torrents/tk/TKError.h"
#include "torrents/tk/TKURLTask.h"
#include "torrents/tk/TKUtil.h"

#include <QFileInfo>
#include <QSet>

// Getters return a copy made under the lock, since a reference would let the caller read the
// member after the lock is released. The mutex is not recursive, so code that already holds it
// must use the members directly and not these accessors.
#define TK_PROPERTY(Type, getter, setter, member)                                                          \
    Type TKTorrent::getter() const {                                                                       \
        std::lock_guard lock(m_mutex);                                                                     \
        return member;                                                                                     \
    }                                                                                                      \
    void TKTorrent::setter(const Type& value) {                                                            \
        std::lock_guard lock(m_mutex);                                                                     \
        member = value;                                                                                    \
    }

TK_PROPERTY(QString, title, setTitle, m_title)
TK_PROPERTY(QUrl, URL, setURL, m_URL)
TK_PROPERTY(QString, magnetURI, setMagnetURI, m_magnetURI)
TK_PROPERTY(QUrl, torrentURL, setTorrentURL, m_torrentURL)
#undef TK_PROPERTY

#define TK_NUMBER(getter, setter, member)                                                                  \
    qint64 TKTorrent::getter() const {                                                                     \
        std::lock_guard lock(m_mutex);                                                                     \
        return member;                                                                                     \
    }                                                                                                      \
    void TKTorrent::setter(qint64 value) {                                                                 \
        std::lock_guard lock(m_mutex);                                                                     \
        member = value;                                                                                    \
    }

TK_NUMBER(contentLength, setContentLength, m_contentLength)
TK_NUMBER(seeds, setSeeds, m_seeds)
TK_NUMBER(peers, setPeers, m_peers)
#undef TK_NUMBER

bool TKTorrent::isMissingURIs() const {
    // Both members are read under one lock, which gives a consistent pair. Calling the getters
    // here would lock the same mutex twice.
    std::lock_guard lock(m_mutex);
    return m_magnetURI.isEmpty() && m_torrentURL.toString(QUrl::FullyEncoded).isEmpty();
}

// Looks for the text "tr=" anywhere in the URI, so an empty magnet URI counts as having no
// trackers.
bool TKTorrent::magnetURIHasTrackers() const {
    return magnetURI().contains(QStringLiteral("tr="));
}

bool TKTorrent::canFindTrackers() const {
    return !URL().isEmpty();
}

// The links come first because trackers can only be added to a magnet URI that exists. A magnet
// URI found by findURIs is not followed by a tracker search in the same call. When nothing has to
// be fetched, the completion runs in the calling thread before this returns.
void TKTorrent::prepareTorrent(Completion completion) {
    if (isMissingURIs())
        findURIs(std::move(completion));
    else if (!magnetURIHasTrackers() && canFindTrackers())
        findTrackers(std::move(completion));
    else if (completion)
        completion(std::nullopt);
}

void TKTorrent::findURIs(Completion completion) {
    // The lambda holds this shared_ptr, so the record outlives the request even if the caller
    // drops it. The object must therefore already be owned by a shared_ptr, otherwise
    // shared_from_this throws.
    auto self = shared_from_this();
    TKURLTask::dataTaskWithURL(URL(), [self, completion](const std::optional<QByteArray>& data,
                                                         const TKURLResponse& response,
                                                         const std::optional<platform::Error>& error) {
        if (data)
            self->readURIsFromPage(*data, response);
        std::optional<platform::Error> result = error;
        // A request error is passed on as it is. The "no torrent URI" error is only for a page
        // that arrived but gave neither link, and one link of either kind is enough for success.
        if (!error && self->isMissingURIs())
            result = TKError::errorWithCode(TKErrorNoTorrentURI, response);
        if (completion)
            completion(result);
    });
}

// Only a request error is reported. A page without trackers completes without an error and leaves
// the magnet URI as it was.
void TKTorrent::findTrackers(Completion completion) {
    auto self = shared_from_this();
    TKURLTask::dataTaskWithURL(URL(), [self, completion](const std::optional<QByteArray>& data,
                                                         const TKURLResponse& response,
                                                         const std::optional<platform::Error>& error) {
        if (data)
            self->addTrackers(trackersFromPage(*data, response));
        if (completion)
            completion(error);
    });
}

// Must be called without the record's lock held, because the block uses the locking accessors for
// each link it stores. A page that cannot be parsed changes nothing.
void TKTorrent::readURIsFromPage(const QByteArray& data, const TKURLResponse& response) {
    TKXml::DocPtr doc = TKUtil::parseHTMLData(data, response);
    if (!doc)
        return;
    const QByteArray base = response.url.toEncoded();
    TKUtil::runBlockFromNode(xmlDocGetRootElement(doc.get()), [&](xmlNode* node) {
        if (!TKXml::isElementNamed(node, "a"))
            return;
        const TKXml::AttributeValue href = TKXml::attribute(node, "href");
        if (href.isEmpty())
            return;
        if (TKXml::startsWithIgnoringCase(href.bytes(), "magnet")) {
            // The first magnet link in the walk wins, and one known before the walk is never
            // replaced. The return below also ends the work on later magnet links, so they are not
            // tested as ".torrent" links.
            if (magnetURI().isEmpty())
                setMagnetURI(href.string().trimmed());
            return;
        }
        // A cheap test on the raw bytes that skips most links before any URL is resolved or
        // parsed.
        if (!TKXml::containsIgnoringCase(href.bytes(), ".torrent"))
            return;
        // A relative link is resolved against the page, so that the URL can be fetched.
        const QByteArray resolved = TKXml::resolveURI(href.bytes(), base);
        // When resolving gives nothing, the href is used as written. Its length is passed
        // explicitly because a byte view need not end in a null.
        const QUrl url(QString::fromUtf8(resolved.isEmpty() ? QByteArray(href.bytes().data(), qsizetype(href.bytes().size()))
                                                            : resolved));
        if (!url.isValid())
            return;
        // The suffix is taken from the path alone, without the query: "/get/a.torrent?k=1" is
        // accepted, while "/info?f=a.torrent" and "/a.torrent.html" pass the byte test above but
        // are refused here.
        if (QFileInfo(url.path()).suffix().toLower() == QLatin1StringView("torrent") && torrentURL().isEmpty())
            setTorrentURL(url);
    });
}

QStringList TKTorrent::trackersFromPage(const QByteArray& data, const TKURLResponse& response) {
    QStringList trackers;
    QSet<QString> seen; // a page of many distinct trackers is checked in linear time
    TKXml::DocPtr doc = TKUtil::parseHTMLData(data, response);
    if (!doc)
        return trackers;
    (void)TKUtil::firstNodeMatchingBlock(
        [&trackers, &seen](xmlNode* node) {
            if (node->type != XML_TEXT_NODE || TKXml::view(node->content).find("/announce") == std::string_view::npos)
                return false;
            const QString tracker = TKUtil::stringWithXmlChar(node->content);
            if (tracker.endsWith(QStringLiteral("/announce")) && !seen.contains(tracker)) {
                seen.insert(tracker);
                trackers.append(tracker);
            }
            // Never reporting a match keeps the search going through the whole tree, which is why
            // its result is discarded above.
            return false;
        },
        xmlDocGetRootElement(doc.get()));
    return trackers;
}

void TKTorrent::addTrackers(const QStringList& trackers) {
    // Held across the check and all the appends, so no other thread sees a partly extended URI.
    // The text is appended as is, without comparing it to trackers already in the URI.
    std::lock_guard lock(m_mutex);
    if (trackers.isEmpty() || m_magnetURI.isEmpty())
        return;
    for (const QString& tracker : trackers)
        m_magnetURI += QStringLiteral("&tr=") + TKURLTask::stringByURLEncodingString(tracker);
}
