/*
 * Turns an RSS feed into torrents, one per item element that has a title and passes the
 * isMissingURIs test. torrents() hands each item to torrentWithNode, which first collects the
 * child elements, then fills the torrent, then looks for what is still lacking in the link's file
 * name and at last in the free text of the description. dictionaryByParsingDesc splits that text
 * into keys and values, and readDescription decides which of them to use. Element texts are views
 * into the tree, so the parser must hold it while they are read.
 */
#include "torrents/tk/TKRSSParser.h"

#include "torrents/tk/TKUtil.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QVarLengthArray>

TKRSSParser::TKRSSParser(QByteArray data, TKURLResponse response, TKXml::DocPtr doc)
    : m_data(std::move(data))
    , m_response(std::move(response))
    , m_doc(std::move(doc)) {}

std::unique_ptr<TKRSSParser> TKRSSParser::parserWithData(const QByteArray& data, const TKURLResponse& response) {
    TKXml::DocPtr doc = TKUtil::parseXMLData(data, response);
    if (!doc)
        return nullptr;
    return std::unique_ptr<TKRSSParser>(new TKRSSParser(data, response, std::move(doc)));
}

std::optional<QList<TKTorrentPtr>> TKRSSParser::torrentsWithData(const QByteArray& data,
                                                                 const TKURLResponse& response) {
    const auto parser = parserWithData(data, response);
    if (!parser)
        return std::nullopt;
    return parser->torrents();
}

QList<TKTorrentPtr> TKRSSParser::torrents() const {
    QList<TKTorrentPtr> results;
    TKUtil::runBlockFromNode(xmlDocGetRootElement(m_doc.get()), [&](xmlNode* node) {
        if (TKXml::isElementNamed(node, "item")) {
            if (TKTorrentPtr torrent = torrentWithNode(node))
                results.append(torrent);
        }
    });
    return results;
}

TKTorrentPtr TKRSSParser::torrentWithNode(const xmlNode* item) const {
    // Texts stay on the tree's bytes until they are kept.
    std::string_view title;
    std::optional<std::string_view> link;
    std::optional<std::string_view> description;
    std::string_view magnet; // a magnet URI, or an info-hash when `magnetIsHash`
    bool magnetIsHash = false;
    std::optional<qint64> contentLength, seeds, peers;
    std::optional<QUrl> torrentURL;
    for (const xmlNode* child = item->children; child; child = child->next) {
        if (child->type != XML_ELEMENT_NODE)
            continue;
        const std::string_view name = TKXml::localName(TKXml::view(child->name));
        const std::string_view text = TKXml::firstChildContent(child);
        using TKXml::equalsIgnoringCase;
        if (equalsIgnoringCase(name, "title")) {
            title = text;
        } else if (equalsIgnoringCase(name, "link") || equalsIgnoringCase(name, "guid")) {
            // Link and guid share one slot: the first of them with text wins, in document order.
            if (!link && !text.empty())
                link = text;
        } else if (equalsIgnoringCase(name, "description")) {
            if (!description && !text.empty())
                description = text;
        } else if (equalsIgnoringCase(name, "contentLength")) {
            if (!text.empty())
                contentLength = TKXml::parseInteger(text);
        } else if (equalsIgnoringCase(name, "infoHash")) {
            // A full magnet URI beats a bare hash in either order: the hash goes in only while the
            // slot is empty, and a later magnetURI element with text replaces it.
            if (magnet.empty() && !text.empty()) {
                magnet = text;
                magnetIsHash = true;
            }
        } else if (equalsIgnoringCase(name, "magnetURI")) {
            if (!text.empty()) {
                magnet = text;
                magnetIsHash = false;
            }
        } else if (equalsIgnoringCase(name, "seeds")) {
            if (!text.empty())
                seeds = TKXml::parseInteger(text);
        } else if (equalsIgnoringCase(name, "peers")) {
            if (!text.empty())
                peers = TKXml::parseInteger(text);
        } else if (equalsIgnoringCase(name, "enclosure")) {
            const TKXml::AttributeValue type = TKXml::attribute(child, "type");
            const TKXml::AttributeValue url = TKXml::attribute(child, "url");
            // Only an enclosure of the BitTorrent type counts, so images or audio attached to an
            // item are passed over; of several that fit, the last one is kept.
            if (equalsIgnoringCase(type.bytes(), "application/x-bittorrent") && !url.isEmpty())
                torrentURL = QUrl(url.string());
        }
    }
    if (title.empty())
        return nullptr; // a result without a title is never kept
    auto torrent = std::make_shared<TKTorrent>();
    torrent->setTitle(TKXml::toString(title));
    if (!magnet.empty()) {
        if (magnetIsHash) {
            // Built in one piece: the prefix and the hash's bytes decode together.
            static constexpr std::string_view prefix = "magnet:?xt=urn:btih:";
            // The prefix takes 20 bytes, so with a 40-digit hash the 60 bytes fit the buffer
            // without a heap allocation; longer text makes it grow.
            QVarLengthArray<char, 128> uri;
            uri.append(prefix.data(), qsizetype(prefix.size()));
            uri.append(magnet.data(), qsizetype(magnet.size()));
            torrent->setMagnetURI(QString::fromUtf8(uri.constData(), uri.size()));
        } else {
            torrent->setMagnetURI(TKXml::toString(magnet));
        }
    }
    if (contentLength)
        torrent->setContentLength(*contentLength);
    if (seeds)
        torrent->setSeeds(*seeds);
    if (peers)
        torrent->setPeers(*peers);
    if (torrentURL)
        torrent->setTorrentURL(*torrentURL);
    if (link) {
        // Strict parsing refuses malformed text rather than repairing it, and the item then goes
        // on without this URL.
        const QUrl url(TKXml::toString(*link), QUrl::StrictMode);
        if (url.isValid())
            torrent->setURL(url);
    }
    if (magnet.empty() && !torrent->URL().isEmpty()) {
        // An address may carry the hash as its file name: completeBaseName drops the folder and
        // the last suffix, so "/get/HASH.torrent" leaves "HASH" for the test.
        const QString name = QFileInfo(torrent->URL().path()).completeBaseName();
        if (TKUtil::stringLooksLikeHash(name))
            torrent->setMagnetURI(TKUtil::magnetURIWithHash(name));
    }
    // The description is parsed only when something is lacking, and a count of 0 is treated as
    // lacking.
    if (description && (torrent->seeds() == 0 || torrent->peers() == 0 || torrent->magnetURI().isEmpty()))
        readDescription(*torrent, TKXml::toString(*description).trimmed());
    // This test has to come last, because the file name or the description may have supplied the
    // magnet link.
    if (torrent->isMissingURIs())
        return nullptr;
    return torrent;
}

void TKRSSParser::readDescription(TKTorrent& torrent, const QString& description) const {
    const auto values = dictionaryByParsingDesc(description);
    if (!values)
        return;
    const qint64 seeds = integerWithString(values->value(QStringLiteral("seeds"), QString()));
    // A positive count here replaces the one from the elements, even if only the magnet link was
    // lacking. The link and the size, by contrast, only fill gaps.
    if (values->contains(QStringLiteral("seeds")) && seeds > 0)
        torrent.setSeeds(seeds);
    const qint64 peers = integerWithString(values->value(QStringLiteral("peers"), QString()));
    if (values->contains(QStringLiteral("peers")) && peers > 0)
        torrent.setPeers(peers);
    const QString hash = values->value(QStringLiteral("hash"));
    if (torrent.magnetURI().isEmpty() && TKUtil::stringLooksLikeHash(hash))
        torrent.setMagnetURI(TKUtil::magnetURIWithHash(hash));
    if (torrent.contentLength() < 1 && values->contains(QStringLiteral("size"))) {
        const qint64 size = TKUtil::sizeWithString(values->value(QStringLiteral("size")));
        if (size > 0)
            torrent.setContentLength(size);
    }
}

qint64 TKRSSParser::integerWithString(const QVariant& object) {
    // -1 fails the caller's test for a positive count. For strings, commas are removed before
    // parsing, so "1,234" is read as 1234 rather than 1.
    if (object.typeId() != QMetaType::QString)
        return -1;
    const QByteArray text = object.toString().remove(QLatin1Char(',')).toUtf8();
    return TKXml::parseInteger(std::string_view(text.constData(), size_t(text.size())));
}

// "Size: 1.4 GB Seeds: 12" gives size "1.4 GB" and seeds "12": a word ending in a colon opens a
// key, the next word is its value, and further words are added with a blank. Text without a key
// and value gives nothing.
std::optional<QHash<QString, QString>> TKRSSParser::dictionaryByParsingDesc(const QString& text) {
    static const QRegularExpression separators(QStringLiteral("\\s+"));
    const QStringList words = text.split(separators, Qt::SkipEmptyParts);
    std::optional<QHash<QString, QString>> values;
    QString currentKey;
    for (qsizetype i = 0; i < words.size(); ++i) {
        const QString& word = words.at(i);
        if (word.endsWith(QLatin1Char(':'))) {
            // Keys are stored in lower case, which is what the lookups in readDescription expect.
            currentKey = word.chopped(1).toLower();
            if (i + 1 < words.size() && !words.at(i + 1).isEmpty()) {
                if (!values)
                    values.emplace();
                values->insert(currentKey, words.at(i + 1));
                ++i;
            }
        } else if (!currentKey.isEmpty() || values) {
            if (values && values->contains(currentKey))
                (*values)[currentKey] += QLatin1Char(' ') + word;
        }
    }
    return values;
}
