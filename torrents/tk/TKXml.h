#pragma once
// Small helpers over libxml2 trees shared by the kit's readers: documents owned by a
// unique pointer, attribute values read in place, and byte comparisons that ignore
// ASCII case. Everything works on the tree's own UTF-8 bytes; texts become QStrings
// only where a value is kept. Pure functions; any thread.

#include <libxml/tree.h>

#include <QByteArray>
#include <QString>

#include <memory>
#include <string_view>

namespace TKXml {

struct DocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;

struct XmlFree {
    void operator()(xmlChar* text) const { xmlFree(text); }
};
using XmlCharPtr = std::unique_ptr<xmlChar, XmlFree>;

// The bytes of a text, as the tree holds it (no terminating zero in the view).
inline std::string_view view(const xmlChar* text) {
    return text ? std::string_view(reinterpret_cast<const char*>(text)) : std::string_view();
}

// The value of an attribute: borrowed from the tree when it is a single text node,
// otherwise an owned copy of the joined text.
class AttributeValue {
public:
    AttributeValue() = default;
    explicit AttributeValue(const xmlAttr* attribute);
    bool exists() const { return m_exists; }
    std::string_view bytes() const { return m_bytes; }
    bool isEmpty() const { return m_bytes.empty(); }
    QString string() const { return QString::fromUtf8(m_bytes.data(), qsizetype(m_bytes.size())); }

private:
    bool m_exists = false;
    XmlCharPtr m_owned;
    std::string_view m_bytes;
};

// Whether `node` is an element whose name equals `name` without regard to ASCII case.
bool isElementNamed(const xmlNode* node, std::string_view name);
// The first attribute of `node` whose name equals `name` without regard to ASCII case.
AttributeValue attribute(const xmlNode* node, std::string_view name);

// A name without any namespace prefix: what follows its last ":". libxml2 keeps a declared
// prefix apart but names an element whose prefix is undeclared "tt:seeds", whole.
inline std::string_view localName(std::string_view name) {
    const size_t colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

bool equalsIgnoringCase(std::string_view a, std::string_view b);
bool startsWithIgnoringCase(std::string_view text, std::string_view prefix);
// The position of the first occurrence of `needle` in `text`, ignoring ASCII case, or npos.
size_t findIgnoringCase(std::string_view text, std::string_view needle);
inline bool containsIgnoringCase(std::string_view text, std::string_view needle) {
    return findIgnoringCase(text, needle) != std::string_view::npos;
}

inline QString toString(std::string_view bytes) {
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
}

// The text content of a node's first child, or an empty view.
std::string_view firstChildContent(const xmlNode* node);

// `href` resolved against `base` (libxml2 URI building), or an empty array.
QByteArray resolveURI(std::string_view href, const QByteArray& base);

// Reads a decimal integer the way the platform's string conversions do: leading blanks,
// a sign, the digits that follow; 0 without digits. Values beyond 64 bits saturate.
qint64 parseInteger(std::string_view text);

} // namespace TKXml
