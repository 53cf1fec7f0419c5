#include "Netvane/UPNPXMLReader.h"

#include "Netvane/UPNPInternedNames.h"
#include "Netvane/UPNPSharedStrings.h"
#include "Netvane/UPNPTextBlocks.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Element and attribute names, converted once per document. libxml2 takes every name of a
// document from the parser's dictionary, which lives as long as the parse: one pointer per
// distinct name, so the pointers alone tell names apart and a hit needs no text compared.
class NameCache {
public:
    struct Entry {
        QString text;
        UPNPRecentStrings values; // of the attribute of this name
        int unsharedInARow = 0;   // its values the shared table did not have, one after the other
    };

    Entry& entry(const xmlChar* localname, const xmlChar* prefix, bool qualified) {
        const Key key{localname, qualified ? prefix : nullptr};
        if (!m_slots.empty())
            if (Slot* slot = find(key); slot->entry)
                return *slot->entry;
        return add(key);
    }

private:
    struct Key {
        const xmlChar* localname = nullptr;
        const xmlChar* prefix = nullptr;
        bool operator==(const Key& other) const { return localname == other.localname && prefix == other.prefix; }
    };
    struct Slot {
        Key key;
        Entry* entry = nullptr;
    };

    Entry& add(const Key& key) {
        if ((m_entries.size() + 1) * 2 > m_slots.size())
            grow();
        Slot* slot = find(key);
        slot->key = key;
        slot->entry = &m_entries.emplace_back();
        slot->entry->text = text(key);
        return *slot->entry;
    }
    static QString text(const Key& key) {
        QByteArray bytes;
        if (key.prefix)
            bytes = QByteArray(reinterpret_cast<const char*>(key.prefix)) + ':';
        bytes += reinterpret_cast<const char*>(key.localname);
        return UPNPInternedNames::name(std::string_view(bytes.constData(), size_t(bytes.size())));
    }
    static size_t hash(const Key& key) {
        const auto mix = reinterpret_cast<std::uintptr_t>(key.localname) ^
                         (reinterpret_cast<std::uintptr_t>(key.prefix) * 31);
        return size_t((mix >> 3) * 0x9E3779B97F4A7C15ull >> 32);
    }
    // The key's slot, or the empty slot where it goes (open addressing, never full).
    Slot* find(const Key& key) {
        const size_t mask = m_slots.size() - 1;
        for (size_t i = hash(key) & mask;; i = (i + 1) & mask)
            if (!m_slots[i].entry || m_slots[i].key == key)
                return &m_slots[i];
    }
    void grow() {
        std::vector<Slot> old(m_slots.empty() ? 32 : m_slots.size() * 2);
        old.swap(m_slots);
        for (const Slot& slot : old)
            if (slot.entry)
                *find(slot.key) = slot;
    }

    std::deque<Entry> m_entries; // entries keep their place while the table grows
    std::vector<Slot> m_slots;
};

struct Context {
    NameCache names_;
    UPNPSharedStrings values;
    UPNPTextBlocks texts; // values new each time (identifiers, sizes)
    UPNPXMLReader::Handler* handler = nullptr;
    UPNPXMLReader::Names names = UPNPXMLReader::Names::AsWritten;
    xmlParserCtxtPtr parser = nullptr;
    std::vector<const QString*> open; // the names of the open elements, for their ends
    // Each element's attributes, handed to the handler; a handler that takes the values out
    // and leaves the list lets the next element reuse its room.
    UPNPXMLReader::Attributes attributes;
    bool tooDeep = false;
    bool wantsAttributes = true;
};

QString fromUtf8(const xmlChar* text) {
    return QString::fromUtf8(reinterpret_cast<const char*>(text));
}

NameCache::Entry& nameEntry(Context& context, const xmlChar* localname, const xmlChar* prefix) {
    return context.names_.entry(localname, prefix, context.names == UPNPXMLReader::Names::AsWritten);
}

const QString& elementName(Context& context, const xmlChar* localname, const xmlChar* prefix) {
    return nameEntry(context, localname, prefix).text;
}

// An attribute value. Without entity substitution libxml2 hands an ampersand over as the
// reference "&#38;"; every such reference stands for a plain ampersand.
// An attribute whose values the shared table has missed this many times in a row (an
// identifier, a size) is taken to have a new value each time: neither its recent values nor
// the table are asked again.
constexpr int unsharedNameLimit = 32;

QString attributeValue(Context& context, NameCache::Entry& name, const xmlChar* begin, const xmlChar* end) {
    const auto* bytes = reinterpret_cast<const char*>(begin);
    const auto length = static_cast<size_t>(end - begin);
    if (std::memchr(bytes, '&', length))
        return QString::fromUtf8(QByteArray(bytes, qsizetype(length)).replace("&#38;", "&"));
    const std::string_view view(bytes, length);
    if (name.unsharedInARow >= unsharedNameLimit)
        return context.texts.text(view);
    if (const QString* seen = name.values.find(view))
        return *seen;
    bool shared = false;
    QString text = context.values.text(view, &shared);
    name.unsharedInARow = shared ? 0 : name.unsharedInARow + 1;
    if (length <= UPNPSharedStrings::maximumLength)
        name.values.keep(view, text);
    return text;
}

void startElement(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* /*uri*/,
                  int nbNamespaces, const xmlChar** namespaces, int nbAttributes, int /*nbDefaulted*/,
                  const xmlChar** attributes) {
    auto* context = static_cast<Context*>(ctx);
    if (context->tooDeep)
        return;
    if (context->open.size() >= size_t(UPNPXMLReader::maximumDepth)) {
        context->tooDeep = true;
        xmlStopParser(context->parser);
        return;
    }
    UPNPXMLReader::Attributes& map = context->attributes;
    map.clear();
    if (context->wantsAttributes) {
        map.reserve(nbAttributes + (context->names == UPNPXMLReader::Names::AsWritten ? nbNamespaces : 0));
        if (context->names == UPNPXMLReader::Names::AsWritten) {
            // Declarations are attributes when names are read as written.
            for (int i = 0; i < nbNamespaces; ++i) {
                const xmlChar* nsPrefix = namespaces[2 * i];
                const QString name = nsPrefix ? u"xmlns:"_s + fromUtf8(nsPrefix) : u"xmlns"_s;
                map.append({name, fromUtf8(namespaces[2 * i + 1])});
            }
        }
        for (int i = 0; i < nbAttributes; ++i) {
            const xmlChar** attribute = attributes + 5 * i;
            NameCache::Entry& name = nameEntry(*context, attribute[0], attribute[1]);
            map.append({name.text, attributeValue(*context, name, attribute[3], attribute[4])});
        }
    }
    const QString& name = elementName(*context, localname, prefix);
    context->open.push_back(&name);
    context->handler->startElement(name, std::move(map));
}

void endElement(void* ctx, const xmlChar* /*localname*/, const xmlChar* /*prefix*/, const xmlChar* /*uri*/) {
    auto* context = static_cast<Context*>(ctx);
    if (context->tooDeep || context->open.empty())
        return;
    const QString& name = *context->open.back();
    context->open.pop_back();
    context->handler->endElement(name);
}

void characters(void* ctx, const xmlChar* text, int length) {
    auto* context = static_cast<Context*>(ctx);
    if (!context->tooDeep)
        context->handler->characters(reinterpret_cast<const char*>(text), length);
}

// No external entity is ever loaded.
xmlParserInputPtr noExternalEntities(const char*, const char*, xmlParserCtxtPtr) { return nullptr; }

// Errors are reported through the result, never printed by the library.
void quietErrors(void*, xmlErrorPtr) {}

} // namespace

bool UPNPXMLReader::parse(const QByteArray& data, Names names, Handler& handler,
                          std::optional<platform::Error>* error, int* line, int* column) {
    if (line)
        *line = 0;
    if (column)
        *column = 0;
    if (data.size() > std::numeric_limits<int>::max()) {
        if (error)
            *error = platform::Error::withDescription(UPNPXMLParserErrorDomain, XML_ERR_INTERNAL_ERROR,
                                                      u"document too large"_s);
        return false;
    }
    xmlSAXHandler sax;
    std::memset(&sax, 0, sizeof sax);
    sax.initialized = XML_SAX2_MAGIC;
    sax.startElementNs = startElement;
    sax.endElementNs = endElement;
    sax.characters = characters;
    sax.cdataBlock = characters;
    sax.serror = quietErrors;

    Context context;
    context.handler = &handler;
    context.names = names;
    context.wantsAttributes = handler.wantsAttributes();

    xmlParserCtxtPtr parser = xmlCreatePushParserCtxt(&sax, &context, nullptr, 0, nullptr);
    if (!parser) {
        if (error)
            *error = platform::Error::withDescription(UPNPXMLParserErrorDomain, XML_ERR_NO_MEMORY,
                                                      u"cannot create the XML parser"_s);
        return false;
    }
    context.parser = parser;
    xmlCtxtUseOptions(parser, XML_PARSE_NONET);
    static std::once_flag loaderOnce;
    std::call_once(loaderOnce, [] { xmlSetExternalEntityLoader(noExternalEntities); });
    const int result = xmlParseChunk(parser, data.constData(), static_cast<int>(data.size()), 1);
    const bool ok = result == 0 && parser->wellFormed && !context.tooDeep;
    if (!ok) {
        const xmlError* last = xmlCtxtGetLastError(parser);
        if (line)
            *line = last ? last->line : 0;
        if (column)
            *column = last ? last->int2 : 0;
        if (error) {
            if (context.tooDeep)
                *error = platform::Error::withDescription(UPNPXMLParserErrorDomain, XML_ERR_INTERNAL_ERROR,
                                                          u"elements nested deeper than %1"_s.arg(maximumDepth));
            else
                *error = platform::Error::withDescription(
                    UPNPXMLParserErrorDomain, last ? last->code : XML_ERR_DOCUMENT_EMPTY,
                    last && last->message ? QString::fromUtf8(last->message).trimmed() : u"malformed XML"_s);
        }
    }
    // A document type declaration makes libxml2 build a document to hold it; it is ours to free.
    if (parser->myDoc)
        xmlFreeDoc(parser->myDoc);
    parser->myDoc = nullptr;
    xmlFreeParserCtxt(parser);
    return ok;
}
