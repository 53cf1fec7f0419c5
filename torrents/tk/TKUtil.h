#pragma once
// The kit's shared helpers: magnet URIs from info-hashes, size texts, HTML parsing of
// pages, and the walks over libxml2 trees. The walks keep the kit's orders with an
// explicit stack, so a page of many thousand sibling rows cannot exhaust the stack
// of the worker thread. Pure functions; any thread (a tree is walked by one thread).

#include "torrents/tk/TKURLResponse.h"
#include "torrents/tk/TKXml.h"

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

namespace TKUtil {

// Size units: "kib"/"kb" 1024, "mib"/"mb" 1048576, "gib"/"gb" 1073741824.
inline constexpr qint64 KiB = 1024;
inline constexpr qint64 MiB = 1048576;
inline constexpr qint64 GiB = 1073741824;

// "magnet:?xt=urn:btih:" followed by the hash as given.
[[nodiscard]] QString magnetURIWithHash(const QString& hash);
// Exactly 40 characters, each a decimal digit or "a" to "f" in either case.
[[nodiscard]] bool stringLooksLikeHash(const QString& string);
[[nodiscard]] bool bytesLookLikeHash(std::string_view bytes);

// A size text such as "1,234.5 MB" in bytes, or -1: the number is read in single
// precision and multiplied by the unit's factor, truncated; values too large for
// 64 bits saturate and numbers that are not finite are refused. Not a string: -1.
[[nodiscard]] qint64 sizeWithString(const QVariant& object);
[[nodiscard]] qint64 sizeWithString(const QString& string);

// The page parsed as HTML (UTF-8 forced, the response URL as the base, recover, no
// error or warning output, no network), or nothing for no data.
[[nodiscard]] TKXml::DocPtr parseHTMLData(const QByteArray& data, const TKURLResponse& response);
// The feed or description parsed as XML the same way; entities are not substituted
// and no DTD is loaded.
[[nodiscard]] TKXml::DocPtr parseXMLData(const QByteArray& data, const TKURLResponse& response);

// The first node, from `node`, for which `block` holds, trying a node, then its
// following siblings (with their subtrees), and only then its own children.
[[nodiscard]] xmlNode* firstNodeMatchingBlock(const std::function<bool(xmlNode*)>& block, xmlNode* node);

// Visits `node`, its subtree, its following siblings and their subtrees in document
// order; setting `stop` ends the walk.
void runBlockFromNode(xmlNode* node, const std::function<void(xmlNode*, bool& stop)>& block);
void runBlockFromNode(xmlNode* node, const std::function<void(xmlNode*)>& block);

// The text content of the node's first child, untrimmed, or nothing.
[[nodiscard]] std::optional<QString> textInNode(const xmlNode* node);
// Every text node inside `node` (itself included), trimmed and joined without separators.
[[nodiscard]] QString innerTextWithNode(const xmlNode* node);
// UTF-8 text trimmed of whitespace and line breaks.
[[nodiscard]] QString stringWithXmlChar(const xmlChar* text);

} // namespace TKUtil
