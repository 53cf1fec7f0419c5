#include "Netvane/UPNPXMLReader.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <cstring>
#include <mutex>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

struct Context {
    UPNPXMLReader::Handler* handler = nullptr;
    UPNPXMLReader::Names names = UPNPXMLReader::Names::AsWritten;
    xmlParserCtxtPtr parser = nullptr;
    int depth = 0;
    bool tooDeep = false;
    bool wantsAttributes = true;
};

QString fromUtf8(const xmlChar* text) {
    return QString::fromUtf8(reinterpret_cast<const char*>(text));
}

// An attribute value. Without entity substitution libxml2 hands an ampersand over as the
// reference "&#38;"; every such reference stands for a plain ampersand.
QString attributeValue(const xmlChar* begin, const xmlChar* end) {
    const auto* bytes = reinterpret_cast<const char*>(begin);
    const auto length = static_cast<qsizetype>(end - begin);
    if (!std::memchr(bytes, '&', static_cast<size_t>(length)))
        return QString::fromUtf8(bytes, length);
    return QString::fromUtf8(QByteArray(bytes, length).replace("&#38;", "&"));
}

QString elementName(const Context& context, const xmlChar* localname, const xmlChar* prefix) {
    if (context.names == UPNPXMLReader::Names::Local || !prefix)
        return fromUtf8(localname);
    QByteArray qualified(reinterpret_cast<const char*>(prefix));
    qualified += ':';
    qualified += reinterpret_cast<const char*>(localname);
    return QString::fromUtf8(qualified);
}

void startElement(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* /*uri*/,
                  int nbNamespaces, const xmlChar** namespaces, int nbAttributes, int /*nbDefaulted*/,
                  const xmlChar** attributes) {
    auto* context = static_cast<Context*>(ctx);
    if (context->tooDeep)
        return;
    if (++context->depth > UPNPXMLReader::maximumDepth) {
        context->tooDeep = true;
        xmlStopParser(context->parser);
        return;
    }
    UPNPXMLReader::Attributes map;
    if (context->wantsAttributes) {
        if (context->names == UPNPXMLReader::Names::AsWritten) {
            // Declarations are attributes when names are read as written.
            for (int i = 0; i < nbNamespaces; ++i) {
                const xmlChar* nsPrefix = namespaces[2 * i];
                const QString name = nsPrefix ? u"xmlns:"_s + fromUtf8(nsPrefix) : u"xmlns"_s;
                map.insert(name, fromUtf8(namespaces[2 * i + 1]));
            }
        }
        for (int i = 0; i < nbAttributes; ++i) {
            const xmlChar** attribute = attributes + 5 * i;
            map.insert(elementName(*context, attribute[0], attribute[1]), attributeValue(attribute[3], attribute[4]));
        }
    }
    context->handler->startElement(elementName(*context, localname, prefix), map);
}

void endElement(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* /*uri*/) {
    auto* context = static_cast<Context*>(ctx);
    if (context->tooDeep)
        return;
    --context->depth;
    context->handler->endElement(elementName(*context, localname, prefix));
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
    xmlFreeParserCtxt(parser);
    return ok;
}
