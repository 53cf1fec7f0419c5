/*
 * Parses pages and feeds into libxml2 trees, walks those trees, and reads sizes and info-hashes
 * out of text. The parse functions hand the response URL to the parser as the document's base, and
 * the returned pointer owns the tree. Both walks use a heap-allocated stack and differ only in the
 * order they push siblings and children. The text functions build on the document-order walk or
 * look at a single node.
 */
#include "torrents/tk/TKUtil.h"

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

namespace TKUtil {

namespace {

constexpr int kHTMLOptions = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET;
constexpr int kXMLOptions = XML_PARSE_RECOVER | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NONET;

bool isHexDigit(char16_t c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The leading decimal number of `text` (sign, digits, fraction, exponent) read in single
// precision; nothing when no number stands there or it is not finite.
std::optional<float> leadingFloat(const QByteArray& text) {
    const char* begin = text.constData();
    const char* end = begin + text.size();
    const char* p = begin;
    while (p < end && (*p == ' ' || *p == '\t'))
        ++p;
    const char* start = p;
    if (p < end && (*p == '+' || *p == '-'))
        ++p;
    if (start < end && *start == '+')
        ++start; // from_chars takes no plus sign
    float value = 0;
    // from_chars stops at the first character that cannot belong to the number, so a unit behind
    // it does no harm: "1.5 gb" reads as 1.5. It also ignores the locale, so the decimal point is
    // a dot everywhere.
    const auto result = std::from_chars(start, end, value, std::chars_format::general);
    if (result.ec != std::errc() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

} // namespace

QString magnetURIWithHash(const QString& hash) {
    return QStringLiteral("magnet:?xt=urn:btih:") + hash;
}

bool stringLooksLikeHash(const QString& string) {
    if (string.size() != 40)
        return false;
    for (QChar c : string)
        if (!isHexDigit(c.unicode()))
            return false;
    return true;
}

bool bytesLookLikeHash(std::string_view bytes) {
    if (bytes.size() != 40)
        return false;
    for (char c : bytes)
        if (!isHexDigit(char16_t(uchar(c))))
            return false;
    return true;
}

qint64 sizeWithString(const QVariant& object) {
    // The type is checked first because toString() would also convert a number, and a bare number
    // is not a size text.
    if (object.typeId() != QMetaType::QString)
        return -1;
    return sizeWithString(object.toString());
}

qint64 sizeWithString(const QString& string) {
    if (string.isEmpty())
        return -1;
    // The commas go before the number is read, as parsing would stop at the first one: "1,234.5
    // MB" becomes "1234.5 mb".
    const QString text = string.trimmed().remove(QLatin1Char(',')).toLower();
    static const struct {
        QLatin1StringView suffix;
        qint64 factor;
    } units[] = {{QLatin1StringView("kib"), KiB}, {QLatin1StringView("kb"), KiB},
                 {QLatin1StringView("mib"), MiB}, {QLatin1StringView("mb"), MiB},
                 {QLatin1StringView("gib"), GiB}, {QLatin1StringView("gb"), GiB}};
    const QByteArray bytes = text.toUtf8();
    for (const auto& unit : units) {
        if (!text.endsWith(unit.suffix))
            continue;
        // A missing, zero or negative number ends in -1, since no other suffix in the table fits
        // the same ending.
        const std::optional<float> number = leadingFloat(bytes);
        if (!number || !(*number > 0))
            continue;
        // For "1234.5 mb" this is 1234.5 * 1048576 = 1294467072. For "0.7 kb" it is about 716.8,
        // which the cast cuts to 716.
        const float size = *number * float(unit.factor);
        // The bound is 2^63. Converting a float of that size or more to qint64 is undefined, so
        // the test has to come before the cast.
        if (!std::isfinite(size) || size >= 9.2233720368547758e18f)
            return std::numeric_limits<qint64>::max();
        return qint64(size);
    }
    return -1;
}

TKXml::DocPtr parseHTMLData(const QByteArray& data, const TKURLResponse& response) {
    // libxml2 takes the length as an int, so larger data is refused before the cast could cut its
    // size.
    if (data.isEmpty() || data.size() > std::numeric_limits<int>::max())
        return nullptr;
    const QByteArray base = response.url.toEncoded();
    return TKXml::DocPtr(htmlReadMemory(data.constData(), int(data.size()), base.constData(), "UTF-8",
                                        kHTMLOptions));
}

TKXml::DocPtr parseXMLData(const QByteArray& data, const TKURLResponse& response) {
    if (data.isEmpty() || data.size() > std::numeric_limits<int>::max())
        return nullptr;
    const QByteArray base = response.url.toEncoded();
    return TKXml::DocPtr(xmlReadMemory(data.constData(), int(data.size()), base.constData(), "UTF-8",
                                       kXMLOptions));
}

xmlNode* firstNodeMatchingBlock(const std::function<bool(xmlNode*)>& block, xmlNode* node) {
    // The recursion tests a node, then recurses into its next sibling, then into its
    // first child: pushing the child under the sibling keeps that order.
    std::vector<xmlNode*> stack;
    if (node)
        stack.push_back(node);
    while (!stack.empty()) {
        xmlNode* current = stack.back();
        stack.pop_back();
        if (block(current))
            return current;
        // The children of an entity reference belong to the entity's declaration, not to this
        // place in the tree, so the walk does not enter them.
        if (current->children && current->type != XML_ENTITY_REF_NODE)
            stack.push_back(current->children);
        if (current->next)
            stack.push_back(current->next);
    }
    return nullptr;
}

void runBlockFromNode(xmlNode* node, const std::function<void(xmlNode*, bool& stop)>& block) {
    std::vector<xmlNode*> stack;
    if (node)
        stack.push_back(node);
    bool stop = false;
    // The sibling is pushed first and the child on top, so the child comes out first. For A with
    // child a1 and sibling B the order is A, a1, B, where firstNodeMatchingBlock gives A, B, a1.
    // The links are read after the block has run, so a block must not free the node it is given.
    while (!stack.empty()) {
        xmlNode* current = stack.back();
        stack.pop_back();
        block(current, stop);
        if (stop)
            return;
        if (current->next)
            stack.push_back(current->next);
        if (current->children && current->type != XML_ENTITY_REF_NODE)
            stack.push_back(current->children);
    }
}

void runBlockFromNode(xmlNode* node, const std::function<void(xmlNode*)>& block) {
    runBlockFromNode(node, [&block](xmlNode* current, bool&) { block(current); });
}

std::optional<QString> textInNode(const xmlNode* node) {
    // An element as first child has no content of its own, so a node that opens with nested markup
    // gives nullopt even if text follows.
    if (!node || !node->children || !node->children->content)
        return std::nullopt;
    return TKXml::toString(TKXml::view(node->children->content));
}

QString innerTextWithNode(const xmlNode* node) {
    if (!node)
        return {};
    QByteArray joined;
    auto append = [&joined](const xmlNode* current) {
        // Each piece is trimmed before joining, so " 1 " followed by a nested "GB" gives "1GB".
        // CDATA sections have another node type and are left out.
        if (current->type == XML_TEXT_NODE && current->content)
            joined += QByteArray(reinterpret_cast<const char*>(current->content)).trimmed();
    };
    append(node);
    // The walk starts at the first child, because starting at `node` would take in its siblings
    // too.
    if (node->children && node->type != XML_ENTITY_REF_NODE)
        runBlockFromNode(node->children, [&append](xmlNode* current) { append(current); });
    return QString::fromUtf8(joined);
}

QString stringWithXmlChar(const xmlChar* text) {
    if (!text)
        return {};
    return QString::fromUtf8(reinterpret_cast<const char*>(text)).trimmed();
}

} // namespace TKUtil
