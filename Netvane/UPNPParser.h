#pragma once
// Builds trees of parsed objects from an XML document (names as written). Per element path
// ("root.device.serviceList.service") a registration decides what an element becomes: a new
// object of a registered kind, an existing object that is filled, or nothing (skipped, its
// children attach to the nearest materialised ancestor). Unregistered paths become plain
// UPNPParsedObjects. One parse runs on the caller's thread; a parser is used once.
// The objects a parse makes (and their child lists) share one arena, freed with the last of
// them: a tree is kept or dropped as a whole.

#include "Netvane/UPNPParseArena.h"
#include "Netvane/UPNPParsedObject.h"
#include "Netvane/UPNPSharedStrings.h"
#include "Netvane/UPNPTextBlocks.h"
#include "Netvane/UPNPXMLReader.h"

#include "platform/foundation/Error.h"

#include <QHash>
#include <QUrl>

#include <functional>
#include <string>
#include <variant>
#include <vector>

class UPNPParser : private UPNPXMLReader::Handler {
public:
    struct Skip {};
    // Makes the object of an element, in the parse's arena.
    using Factory = std::function<UPNPParsedObjectPtr(UPNPParseArena& arena)>;
    using Registration = std::variant<Factory, UPNPParsedObjectPtr, Skip>;
    using PathTable = QHash<QString, Registration>;

    explicit UPNPParser(const QByteArray& data = {}, const PathTable& table = {});
    ~UPNPParser() override;

    // Reads the document at `url` (http only; bounded), then makes a parser over it.
    // Nothing with the read error when the read fails.
    static std::unique_ptr<UPNPParser> parserWithURL(const QUrl& url, std::optional<platform::Error>* error,
                                                     const PathTable& table = {});

    UPNPParsedObjectPtr rootObject() const;
    void setRootObject(const UPNPParsedObjectPtr& object);
    bool parse(std::optional<platform::Error>* error);
    const UPNPParsedObjectList& objects() const { return m_objects; }

    // A factory, an existing object, or nothing (skip).
    void registerObjectForStackPath(const Registration& registration, const QString& path);
    void registerSkipForStackPath(const QString& path) { registerObjectForStackPath(Skip{}, path); }
    // The registration of the innermost open element, or nothing.
    const Registration* objectAtCurrentStack() const;

    const QByteArray& data() const { return m_data; }
    const QUrl& URL() const { return m_url; }
    void setURL(const QUrl& url) { m_url = url; }

    // Parses `data` with `table` and gives the top-level objects, or nothing with the error.
    static std::optional<UPNPParsedObjectList> parseData(const QByteArray& data, std::optional<platform::Error>* error,
                                                         const PathTable& table = {});
    static std::optional<UPNPParsedObjectList> parseString(const QString& text, std::optional<platform::Error>* error,
                                                           const PathTable& table = {});

private:
    void startElement(const QString& name, UPNPXMLReader::Attributes&& attributes) override;
    void endElement(const QString& name) override;
    void characters(const char* bytes, int length) override;

    void attach(UPNPParsedObjectPtr object);
    // The registration of the element just opened (the last of m_openNames).
    const Registration* lookUpPath(const QString& name);
    void forgetPaths();
    // The buffer as text, shared with an equal text read lately in an element of this name.
    QString bufferText(const QString& name);

    QByteArray m_data;
    PathTable m_table;
    std::shared_ptr<UPNPParseArena> m_arena = UPNPParseArena::make();
    QUrl m_url;
    // Per open element (plain vectors: four steps per element, tens of thousands of elements).
    std::vector<QString> m_openNames; // a path is these joined with "."
    std::vector<const Registration*> m_registrations; // per open element, its registration or none
    // Paths met in this parse, as steps from a parent path by a name, with their registration:
    // a listing repeats a few paths thousands of times, and a path's text is looked up in the
    // table only the first time. Bounded; a path past the bounds is looked up each time.
    struct PathStep {
        QString name;
        const Registration* registration = nullptr;
        std::vector<int> next; // the steps from this path
    };
    std::vector<PathStep> m_steps;
    std::vector<int> m_rootSteps;
    std::vector<int> m_openSteps; // per open element, its step, or -1
    // The open materialised objects; each is held by its parent's child list, the top-level
    // list or the path table.
    std::vector<UPNPParsedObject*> m_stack;
    UPNPTextBuffer m_buffer; // the open element's character data so far, as UTF-8
    UPNPTextBlocks m_texts;
    UPNPParsedObjectList m_objects;
    // Per element name (the reader's one string per name), its recent texts; a few names only.
    struct RecentTexts {
        const QChar* name = nullptr;
        UPNPRecentStrings texts;
        int newInARow = 0; // texts of this name not seen lately, one after the other
    };
    std::vector<RecentTexts> m_recentTexts;
};

template <typename T> UPNPParser::Factory UPNPMakeFactory() {
    return [](UPNPParseArena& arena) { return arena.make<T>(); };
}
