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

// An element's attributes in document order (a handful per element: a flat list is cheaper
// to build and search than a map).
class UPNPXMLAttributes : public QList<std::pair<QString, QString>> {
public:
    QString value(const QString& name, const QString& fallback = QString()) const {
        for (const auto& attribute : *this)
            if (attribute.first == name)
                return attribute.second;
        return fallback;
    }
    bool contains(const QString& name) const {
        for (const auto& attribute : *this)
            if (attribute.first == name)
                return true;
        return false;
    }
    QMap<QString, QString> toMap() const {
        QMap<QString, QString> map;
        for (const auto& attribute : *this)
            map.insert(attribute.first, attribute.second);
        return map;
    }
};

class UPNPXMLReader {
public:
    enum class Names { AsWritten, Local };
    using Attributes = UPNPXMLAttributes;

    class Handler {
    public:
        virtual ~Handler() = default;
        // The attributes are the handler's to keep (moved from, or emptied); what is left in
        // the list is dropped when the next element starts.
        virtual void startElement(const QString& name, Attributes&& attributes) = 0;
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
