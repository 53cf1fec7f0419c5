/*
 * Finds torrent results in an HTML page by the shape of its links. parserWithData builds the tree,
 * and torrents() walks it: each fitting link is led up to an enclosing container, the container is
 * read for magnet link, size and counts, and the two are joined into one torrent. Sizes are
 * recognised by a unit with a number before it, counts by being bare digits in a fixed order. The
 * tree has to outlive the walk, because nodes and text views point into it.
 */
#include "torrents/tk/TKHTMLParser.h"

#include "torrents/tk/TKUtil.h"

#include <QHash>

#include <charconv>
#include <cmath>
#include <limits>

namespace {

struct SizeUnit {
    std::string_view name;
    qint64 factor;
};

// The order is the search order of sizeInText, which takes the first name found anywhere in the
// text: in "1 GB 1024 MB" the "MB" is found first. KB and KiB share a factor, as do the other
// pairs.
constexpr SizeUnit kUnits[] = {{"KiB", TKUtil::KiB}, {"KB", TKUtil::KiB}, {"MiB", TKUtil::MiB},
                               {"MB", TKUtil::MiB},  {"GiB", TKUtil::GiB}, {"GB", TKUtil::GiB}};

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
// In UTF-8 a no-break space is the bytes C2 A0. The backward walk sees one byte at a time, so each
// is tested alone; the cast is needed because char may be signed.
bool isNoBreakByte(char c) {
    return uchar(c) == 0xC2 || uchar(c) == 0xA0;
}
bool isNumberChar(char c) {
    return (c >= '0' && c <= '9') || c == '.' || c == ',';
}

} // namespace

// The base is read from m_response, not from the parameter, which has been moved from by then.
// This relies on m_response being declared before m_base.
TKHTMLParser::TKHTMLParser(QByteArray data, TKURLResponse response, TKXml::DocPtr doc)
    : m_data(std::move(data))
    , m_response(std::move(response))
    , m_base(m_response.url.toEncoded())
    , m_doc(std::move(doc)) {}

std::unique_ptr<TKHTMLParser> TKHTMLParser::parserWithData(const QByteArray& data, const TKURLResponse& response) {
    TKXml::DocPtr doc = TKUtil::parseHTMLData(data, response);
    if (!doc)
        return nullptr;
    return std::unique_ptr<TKHTMLParser>(new TKHTMLParser(data, response, std::move(doc)));
}

std::optional<QList<TKTorrentPtr>> TKHTMLParser::torrentsWithData(const QByteArray& data,
                                                                  const TKURLResponse& response) {
    const auto parser = parserWithData(data, response);
    if (!parser)
        return std::nullopt;
    return parser->torrents();
}

QList<TKTorrentPtr> TKHTMLParser::torrents() const {
    QList<TKTorrentPtr> results;
    // Links that share a container share its values: each container is read once, so a
    // page of many links in one block costs one walk of it, not one per link.
    QHash<const xmlNode*, ContainerValues> containers;
    TKUtil::runBlockFromNode(xmlDocGetRootElement(m_doc.get()), [&](xmlNode* node) {
        QString title;
        QString link;
        if (!nodeLooksLikeTorrentLink(node, &title, &link))
            return;
        xmlNode* container = parentNodeForTorrentNode(node);
        if (!container)
            return;
        auto known = containers.constFind(container);
        if (known == containers.cend())
            known = containers.insert(container, readContainer(container));
        results.append(torrentWithValues(*known, title, link));
    });
    return results;
}

bool TKHTMLParser::nodeLooksLikeTorrentLink(const xmlNode* node, QString* title, QString* link) {
    if (!TKXml::isElementNamed(node, "a"))
        return false;
    const TKXml::AttributeValue href = TKXml::attribute(node, "href");
    if (!TKXml::containsIgnoringCase(href.bytes(), "/torrent"))
        return false;
    const QString text = TKUtil::innerTextWithNode(node);
    if (text.isEmpty())
        return false;
    if (title)
        *title = text;
    if (link)
        *link = href.string();
    return true;
}

xmlNode* TKHTMLParser::parentNodeForTorrentNode(xmlNode* node) {
    // Each name is searched through all ancestors before the next is tried, so a distant "tr" wins
    // over a "div" directly around the link.
    for (std::string_view name : {std::string_view("tr"), std::string_view("li"), std::string_view("div")}) {
        if (xmlNode* parent = parentNodeForNode(node, name))
            return parent;
    }
    return nullptr;
}

xmlNode* TKHTMLParser::parentNodeForNode(xmlNode* node, std::string_view name) {
    // The search starts at the node itself and stops below the document, which libxml2 makes the
    // parent of the root element.
    for (xmlNode* current = node; current && current->type != XML_DOCUMENT_NODE &&
                                  current->type != XML_HTML_DOCUMENT_NODE;
         current = current->parent) {
        if (TKXml::isElementNamed(current, name))
            return current;
    }
    return nullptr;
}

TKHTMLParser::ContainerValues TKHTMLParser::readContainer(xmlNode* container) {
    ContainerValues values;
    std::optional<std::string_view> seedsText;
    std::optional<std::string_view> peersText;
    auto visit = [&](xmlNode* node) {
        if (TKXml::isElementNamed(node, "a")) {
            const TKXml::AttributeValue href = TKXml::attribute(node, "href");
            if (TKXml::startsWithIgnoringCase(href.bytes(), "magnet"))
                values.magnet = href.string().trimmed(); // the last magnet link wins
            return;
        }
        if (node->type != XML_TEXT_NODE || !node->content || !*node->content)
            return;
        const std::string_view text = TKXml::view(node->content);
        // A text that gives the size returns at once and is never taken for a count. Once the size
        // is known, texts without a unit still go on to the count test.
        if (values.size) {
            bool hasUnit = false;
            for (const SizeUnit& unit : kUnits)
                hasUnit = hasUnit || TKXml::containsIgnoringCase(text, unit.name);
            if (hasUnit)
                return; // once a size is known, later texts with units are passed over
        } else if ((values.size = sizeInText(text))) {
            return;
        }
        // Bare numbers are taken by position: the first is seeds, the second peers, and later ones
        // are ignored. Cells "700 MB", "12", "3" give 12 seeds and 3 peers.
        if (isNumericTextNode(node)) {
            if (!seedsText)
                seedsText = text;
            else if (!peersText)
                peersText = text;
        }
    };
    if (container->children)
        TKUtil::runBlockFromNode(container->children, visit);
    if (seedsText)
        values.seeds = parseInteger(*seedsText);
    if (peersText)
        values.peers = parseInteger(*peersText);
    return values;
}

TKTorrentPtr TKHTMLParser::torrentWithValues(const ContainerValues& values, const QString& title,
                                             const QString& link) const {
    auto torrent = std::make_shared<TKTorrent>();
    torrent->setTitle(title);
    torrent->setURL(buildURL(link));
    if (values.magnet)
        torrent->setMagnetURI(*values.magnet);
    torrent->setContentLength(values.size.value_or(-1));
    torrent->setSeeds(values.seeds);
    torrent->setPeers(values.peers);
    return torrent;
}

TKTorrentPtr TKHTMLParser::torrentWithContainerNode(xmlNode* container, const QString& title,
                                                    const QString& link) const {
    return torrentWithValues(readContainer(container), title, link);
}

bool TKHTMLParser::isNumericTextNode(const xmlNode* node) {
    if (!node || node->type != XML_TEXT_NODE || !node->content || !*node->content)
        return false;
    for (const char c : TKXml::view(node->content))
        if (c < '0' || c > '9')
            return false;
    return true;
}

QUrl TKHTMLParser::buildURL(const QString& href) const {
    if (href.isEmpty())
        return {};
    const QByteArray bytes = href.toUtf8();
    const QByteArray resolved = TKXml::resolveURI(std::string_view(bytes.constData(), size_t(bytes.size())), m_base);
    if (resolved.isEmpty())
        return {};
    const QUrl url(QString::fromUtf8(resolved));
    return url.isValid() ? url : QUrl();
}

std::optional<qint64> TKHTMLParser::sizeInText(std::string_view text) {
    size_t unitAt = std::string_view::npos;
    qint64 factor = 0;
    for (const SizeUnit& unit : kUnits) {
        unitAt = TKXml::findIgnoringCase(text, unit.name);
        if (unitAt != std::string_view::npos) {
            factor = unit.factor;
            break;
        }
    }
    if (unitAt == std::string_view::npos)
        return std::nullopt;
    // "Size: 700 MB" has its unit at 10. The walk goes back over the blank to 9 and over the
    // digits to 6; the blank at 5 lets the number count, whereas "v700 MB" is turned down.
    size_t i = unitAt; // the walk looks at text[i - 1]
    while (i > 0 && (isBlank(text[i - 1]) || isNoBreakByte(text[i - 1])))
        --i;
    while (i > 0 && isNumberChar(text[i - 1]))
        --i;
    if (i > 0 && !isBlank(text[i - 1]) && !isNoBreakByte(text[i - 1]))
        return std::nullopt;
    // A C decimal number: leading blanks skipped, then the digits and one fraction.
    size_t start = i;
    while (start < unitAt && isBlank(text[start]))
        ++start;
    double number = 0;
    // from_chars ignores the locale, so the point is the decimal sign everywhere. With no digits
    // before the unit the range holds no number, and the result is nothing.
    const auto result = std::from_chars(text.data() + start, text.data() + unitAt, number, std::chars_format::fixed);
    if (result.ec == std::errc::result_out_of_range)
        return std::numeric_limits<qint64>::max();
    if (result.ec != std::errc() || !std::isfinite(number))
        return std::nullopt;
    const double bytes = std::trunc(number * double(factor));
    // The limit is 2 to the power 63, one above the largest qint64. Converting a double that large
    // would be undefined, so the value saturates first.
    if (bytes >= 9.2233720368547758e18)
        return std::numeric_limits<qint64>::max();
    return qint64(bytes);
}

qint64 TKHTMLParser::parseInteger(std::string_view text) {
    return TKXml::parseInteger(text);
}
