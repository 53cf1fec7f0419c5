/*
 * Turns XML into a tree of parsed objects while the reader reports starts, characters and ends. At
 * each start the path of open names is looked up in a table, which may name a factory, a ready
 * object or a skip; without an entry a plain object is made in the parse's arena. The object is
 * attached to the innermost open one and becomes the innermost itself, and its end gives it the
 * collected text. Names, steps and registrations grow and shrink with each element, but the object
 * stack leaves out skipped ones.
 */
#include "Netvane/UPNPParser.h"

#include "Netvane/UPNPHTTPClient.h"
#include "Netvane/UPNPLog.h"

#include <algorithm>

using namespace Qt::StringLiterals;

UPNPParser::UPNPParser(const QByteArray& data, const PathTable& table)
    : m_data(data)
    , m_table(table) {}

UPNPParser::~UPNPParser() = default;

std::unique_ptr<UPNPParser> UPNPParser::parserWithURL(const QUrl& url, std::optional<platform::Error>* error,
                                                      const PathTable& table) {
    UPNPHTTPClient::Request request;
    request.url = url;
    request.timeout = UPNPHTTPClient::descriptionTimeout;
    const UPNPHTTPClient::Reply reply = UPNPHTTPClient::send(request);
    if (reply.error) {
        if (error)
            *error = reply.error;
        return nullptr;
    }
    // The document is loaded but not yet parsed; the URL serves the error message of parse().
    auto parser = std::make_unique<UPNPParser>(reply.body, table);
    parser->setURL(url);
    return parser;
}

UPNPParsedObjectPtr UPNPParser::rootObject() const { return m_objects.isEmpty() ? nullptr : m_objects.first(); }

// Works only while the root is open. The list owns the object and the stack merely points to it,
// so both change together; later children go to the new root, and nothing is carried over from the
// old one.
void UPNPParser::setRootObject(const UPNPParsedObjectPtr& object) {
    if (m_objects.isEmpty() || m_stack.empty())
        return;
    m_objects[0] = object;
    m_stack[0] = object.get();
}

bool UPNPParser::parse(std::optional<platform::Error>* error) {
    std::optional<platform::Error> failure;
    int line = 0;
    int column = 0;
    if (UPNPXMLReader::parse(m_data, UPNPXMLReader::Names::AsWritten, *this, &failure, &line, &column))
        return true;
    const QString message = failure ? failure->localizedDescription() : QString();
    if (m_url.isValid() && !m_url.isEmpty())
        UPNPLogError(u"XML parser error at line %1, column %2 from URL %3: %4"_s.arg(line).arg(column).arg(
            m_url.toString(), message));
    else
        UPNPLogError(u"XML parser error at line %1, column %2: %3"_s.arg(line).arg(column).arg(message));
    if (error)
        *error = failure;
    return false;
}

void UPNPParser::registerObjectForStackPath(const Registration& registration, const QString& path) {
    m_table.insert(path, registration);
    forgetPaths(); // the table may have moved its entries
}

void UPNPParser::forgetPaths() {
    m_steps.clear();
    m_rootSteps.clear();
    // The entries are overwritten, not removed, because endElement takes one off for each open
    // name. Elements below those now open are looked up by their full path.
    std::fill(m_openSteps.begin(), m_openSteps.end(), -1);
}

// Expects `name` to be on m_openNames already, and puts exactly one entry on m_openSteps whichever
// way it returns. Steps form a tree of the paths met so far, so that a repeated element is found
// by its name below its parent's step, without building the path text.
const UPNPParser::Registration* UPNPParser::lookUpPath(const QString& name) {
    constexpr size_t mostSteps = 1024;
    constexpr size_t mostNextSteps = 32;
    if (m_table.isEmpty()) {
        m_openSteps.push_back(-1);
        return nullptr;
    }
    // -2 means that no element is open yet, -1 that the parent has no remembered step.
    const int parent = m_openSteps.empty() ? -2 : m_openSteps.back();
    std::vector<int>* next = parent == -2 ? &m_rootSteps : parent >= 0 ? &m_steps[size_t(parent)].next : nullptr;
    if (next) {
        for (const int index : *next) {
            const QString& known = m_steps[size_t(index)].name;
            if (known.constData() == name.constData() ? known.size() == name.size() : known == name) {
                m_openSteps.push_back(index);
                return m_steps[size_t(index)].registration;
            }
        }
    }
    QString path;
    for (const QString& open : m_openNames) {
        if (&open != &m_openNames.front())
            path += u'.';
        path += open;
    }
    // The key is the open names joined by points: item inside list gives "list.item". A path
    // without an entry is remembered too, as a null registration.
    const auto it = m_table.constFind(path);
    const Registration* registration = it != m_table.cend() ? &it.value() : nullptr;
    if (next && next->size() < mostNextSteps && m_steps.size() < mostSteps) {
        // This must come before m_steps grows: `next` may point into one of its elements, which
        // growing can move.
        next->push_back(int(m_steps.size()));
        m_openSteps.push_back(int(m_steps.size()));
        m_steps.push_back({name, registration, {}});
    } else {
        // Beyond the limits the element gets no step, and so neither do the elements below it;
        // they are still found, by path text.
        m_openSteps.push_back(-1);
    }
    return registration;
}

const UPNPParser::Registration* UPNPParser::objectAtCurrentStack() const {
    return m_registrations.empty() ? nullptr : m_registrations.back();
}

void UPNPParser::startElement(const QString& name, UPNPXMLReader::Attributes&& attributes) {
    // Characters of the parent collected before this child are dropped here.
    m_buffer.clear();
    m_openNames.push_back(name);
    const Registration* registration = lookUpPath(name);
    m_registrations.push_back(registration);

    UPNPParsedObjectPtr object;
    bool made = true; // in this parse's arena
    if (registration) {
        // A skip leaves out the element, not what is inside it: children are looked up by their
        // own paths and attach to the nearest open object. The registration is already stacked,
        // which is how endElement knows that there is no object to close.
        if (std::holds_alternative<Skip>(*registration))
            return;
        if (const auto* factory = std::get_if<Factory>(registration)) {
            object = (*factory)(*m_arena);
        } else {
            object = std::get<UPNPParsedObjectPtr>(*registration);
            made = false;
        }
    }
    // Also reached when a factory returned null.
    if (!object) {
        object = m_arena->make<UPNPParsedObject>();
        made = true;
    }
    object->setNodeName(name);
    // An object given by the caller outlives the parse: its attributes do not hold the arena.
    if (made)
        object->adoptAttributes(attributes, *m_arena);
    else
        object->setAttributes(std::move(attributes));
    // Taken before the move empties `object`. Attaching comes before the push, or the object would
    // become its own parent.
    UPNPParsedObject* opened = object.get();
    attach(std::move(object));
    m_stack.push_back(opened);
}

void UPNPParser::attach(UPNPParsedObjectPtr object) {
    // Usually just the root lands here; when the root is skipped, each of its unskipped children
    // does.
    if (m_stack.empty()) {
        m_objects.append(std::move(object));
        return;
    }
    UPNPParsedObject& parent = *m_stack.back();
    if (!parent.mutableChildren()) {
        // Room for the children of a typical item (title, class, date, a few resources).
        auto children = m_arena->make<UPNPParsedObjectList>();
        children->reserve(8);
        parent.setMutableChildren(std::move(children));
    }
    parent.addChild(std::move(object));
}

QString UPNPParser::bufferText(const QString& name) {
    // Short texts only: a class, a date, a genre repeat; titles and addresses do not.
    constexpr qsizetype longestShared = 64;
    constexpr size_t mostNames = 32;
    // An element whose texts were new this many times in a row (a title, an address) is taken
    // to have a new text every time: its recent texts are no longer compared nor kept.
    constexpr int mostNewInARow = 32;
    const std::string_view bytes = m_buffer.view();
    if (qsizetype(m_buffer.size()) > longestShared)
        return m_texts.text(bytes);
    // Names are compared by address, which relies on equal names being kept once per process.
    auto place = std::find_if(m_recentTexts.begin(), m_recentTexts.end(),
                              [&](const RecentTexts& entry) { return entry.name == name.constData(); });
    if (place == m_recentTexts.end()) {
        if (m_recentTexts.size() >= mostNames)
            return m_texts.text(bytes);
        place = m_recentTexts.insert(m_recentTexts.end(), RecentTexts{name.constData(), {}, 0});
    }
    // Tested before the search that could reset the count, so an element that reaches the limit
    // stays there: after 32 new texts in a row the 33rd is no longer compared.
    if (place->newInARow >= mostNewInARow)
        return m_texts.text(bytes);
    if (const QString* seen = place->texts.find(bytes)) {
        place->newInARow = 0;
        return *seen;
    }
    ++place->newInARow;
    QString text = m_texts.text(bytes);
    place->texts.keep(bytes, text);
    return text;
}

void UPNPParser::endElement(const QString& name) {
    const Registration* registration = objectAtCurrentStack();
    const bool skipped = registration && std::holds_alternative<Skip>(*registration);
    if (!skipped && !m_stack.empty()) {
        // Without characters the text is left alone, so it stays null in a plain object.
        if (!m_buffer.empty())
            m_stack.back()->setText(bufferText(name));
        m_buffer.clear();
        m_stack.pop_back();
    }
    if (!m_registrations.empty())
        m_registrations.pop_back();
    if (!m_openNames.empty()) {
        m_openNames.pop_back();
        m_openSteps.pop_back();
    }
}

// Appends, so that text arriving in several pieces is joined until the element ends.
void UPNPParser::characters(const char* bytes, int length) { m_buffer.append(bytes, size_t(length)); }

std::optional<UPNPParsedObjectList> UPNPParser::parseData(const QByteArray& data, std::optional<platform::Error>* error,
                                                          const PathTable& table) {
    UPNPParser parser(data, table);
    // A failed parse returns nothing, even when objects had already been made.
    if (!parser.parse(error))
        return std::nullopt;
    return parser.objects();
}

std::optional<UPNPParsedObjectList> UPNPParser::parseString(const QString& text, std::optional<platform::Error>* error,
                                                            const PathTable& table) {
    return parseData(text.toUtf8(), error, table);
}
