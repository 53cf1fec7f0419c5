#pragma once
// An event-driven XML reader over libxml2's SAX2 interface, the one way the kit reads XML.
// Element names arrive as written (prefix kept: descriptions, DIDL-Lite, faults, LastChange)
// or as local names (SOAP responses, the first event pass). Safe for untrusted input: no
// network, no DTD loading, no entity substitution, no huge mode, nesting capped at 256.
// One parse runs on the caller's thread; the reader holds no shared state.

#include "platform/foundation/Error.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <optional>

class UPNPXMLReader {
public:
    enum class Names { AsWritten, Local };
    using Attributes = QMap<QString, QString>;

    class Handler {
    public:
        virtual ~Handler() = default;
        virtual void startElement(const QString& name, const Attributes& attributes) = 0;
        virtual void endElement(const QString& name) = 0;
        // Character data in pieces, as UTF-8.
        virtual void characters(const char* bytes, int length) = 0;
        // Whether this handler wants the attributes at all (skipping them saves work).
        virtual bool wantsAttributes() const { return true; }
    };

    static constexpr int maximumDepth = 256;

    // Reads the whole document; false with the reader's error (domain "NSXMLParserErrorDomain",
    // libxml2's error code) and its line and column.
    static bool parse(const QByteArray& data, Names names, Handler& handler,
                      std::optional<platform::Error>* error, int* line = nullptr, int* column = nullptr);
};

inline const QString UPNPXMLParserErrorDomain = QStringLiteral("NSXMLParserErrorDomain");
