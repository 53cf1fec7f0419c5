/*
 * Reads names and attribute values straight from a libxml2 tree, resolves references and parses
 * integers. Lookups compare through one ASCII case fold, and their results are mostly views into
 * the tree, so the document has to outlive them. Where libxml2 allocates a string, a unique
 * pointer frees it.
 */
#include "torrents/tk/TKXml.h"

#include <libxml/uri.h>

#include <limits>

namespace TKXml {

namespace {

// Only ASCII letters are folded. Bytes of multi-byte UTF-8 characters have to match exactly, and
// the locale plays no part.
char fold(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

} // namespace

AttributeValue::AttributeValue(const xmlAttr* attribute) {
    if (!attribute)
        return;
    // Set before the value is read, so an attribute with an empty value exists with empty bytes,
    // unlike a missing one.
    m_exists = true;
    const xmlNode* child = attribute->children;
    if (!child)
        return;
    if (child->next == nullptr && (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE)) {
        m_bytes = view(child->content);
        return;
    }
    // Several children, such as text mixed with entity references, are joined into an allocated
    // string, with 1 asking for entities to be replaced. m_bytes then points into m_owned, and
    // moving the object keeps that address valid.
    m_owned.reset(xmlNodeListGetString(attribute->doc, attribute->children, 1));
    m_bytes = view(m_owned.get());
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i]))
            return false;
    return true;
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equalsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

size_t findIgnoringCase(std::string_view text, std::string_view needle) {
    if (needle.empty())
        return 0;
    if (text.size() < needle.size())
        return std::string_view::npos;
    const char first = fold(needle[0]);
    // Safe from wrapping below zero only because the shorter text has already returned above.
    const size_t last = text.size() - needle.size();
    for (size_t i = 0; i <= last; ++i) {
        if (fold(text[i]) == first && equalsIgnoringCase(text.substr(i, needle.size()), needle))
            return i;
    }
    return std::string_view::npos;
}

bool isElementNamed(const xmlNode* node, std::string_view name) {
    return node && node->type == XML_ELEMENT_NODE && equalsIgnoringCase(view(node->name), name);
}

AttributeValue attribute(const xmlNode* node, std::string_view name) {
    if (!node || node->type != XML_ELEMENT_NODE)
        return {};
    for (const xmlAttr* attr = node->properties; attr; attr = attr->next) {
        if (equalsIgnoringCase(view(attr->name), name))
            return AttributeValue(attr);
    }
    return {};
}

std::string_view firstChildContent(const xmlNode* node) {
    if (!node || !node->children)
        return {};
    return view(node->children->content);
}

QByteArray resolveURI(std::string_view href, const QByteArray& base) {
    // The view need not end in a zero byte, which libxml2 requires, so the reference is copied
    // first.
    const std::string owned(href);
    XmlCharPtr built(xmlBuildURI(reinterpret_cast<const xmlChar*>(owned.c_str()),
                                 reinterpret_cast<const xmlChar*>(base.constData())));
    if (!built)
        return {};
    return QByteArray(reinterpret_cast<const char*>(built.get()));
}

qint64 parseInteger(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    constexpr quint64 limit = quint64(std::numeric_limits<qint64>::max());
    quint64 value = 0;
    bool saturated = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const unsigned digit = unsigned(text[i] - '0');
        // limit + 1 is 2^63, so a magnitude of exactly 9223372036854775808 still passes. With a
        // minus sign it is the smallest qint64, and without one it is capped to the largest below.
        // The test comes before the multiplication so that `value` cannot wrap.
        if (value > (limit + 1 - digit) / 10) {
            saturated = true;
            continue;
        }
        value = value * 10 + digit;
    }
    if (negative) {
        if (saturated || value > limit)
            return std::numeric_limits<qint64>::min();
        return -qint64(value);
    }
    return (saturated || value > limit) ? std::numeric_limits<qint64>::max() : qint64(value);
}

} // namespace TKXml
