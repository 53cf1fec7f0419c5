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
    auto parser = std::make_unique<UPNPParser>(reply.body, table);
    parser->setURL(url);
    return parser;
}

UPNPParsedObjectPtr UPNPParser::rootObject() const { return m_objects.isEmpty() ? nullptr : m_objects.first(); }

void UPNPParser::setRootObject(const UPNPParsedObjectPtr& object) {
    if (m_objects.isEmpty() || m_stack.isEmpty())
        return;
    m_objects[0] = object;
    m_stack[0] = object;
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
}

const UPNPParser::Registration* UPNPParser::objectAtCurrentStack() const {
    return m_registrations.isEmpty() ? nullptr : m_registrations.last();
}

void UPNPParser::startElement(const QString& name, const UPNPXMLReader::Attributes& attributes) {
    m_buffer.resize(0);
    const Registration* registration = nullptr;
    if (!m_table.isEmpty()) {
        m_pathLengths.append(m_path.size());
        if (!m_path.isEmpty())
            m_path += u'.';
        m_path += name;
        const auto it = m_table.constFind(m_path);
        if (it != m_table.cend())
            registration = &it.value();
    }
    m_registrations.append(registration);

    UPNPParsedObjectPtr object;
    if (registration) {
        if (std::holds_alternative<Skip>(*registration))
            return;
        if (const auto* factory = std::get_if<Factory>(registration))
            object = (*factory)(*m_arena);
        else
            object = std::get<UPNPParsedObjectPtr>(*registration);
    }
    if (!object)
        object = m_arena->make<UPNPParsedObject>();
    object->setNodeName(name);
    object->setAttributes(attributes);
    attach(object);
    m_stack.append(object);
}

void UPNPParser::attach(const UPNPParsedObjectPtr& object) {
    if (m_stack.isEmpty()) {
        m_objects.append(object);
        return;
    }
    UPNPParsedObject& parent = *m_stack.last();
    if (!parent.mutableChildren()) {
        // Room for the children of a typical item (title, class, date, a few resources).
        auto children = m_arena->make<UPNPParsedObjectList>();
        children->reserve(8);
        parent.setMutableChildren(std::move(children));
    }
    parent.addChild(object);
}

QString UPNPParser::bufferText(const QString& name) {
    // Short texts only: a class, a date, a genre repeat; titles and addresses do not.
    constexpr qsizetype longestShared = 64;
    constexpr size_t mostNames = 32;
    if (m_buffer.size() > longestShared)
        return QString::fromUtf8(m_buffer);
    const std::string_view bytes(m_buffer.constData(), size_t(m_buffer.size()));
    auto place = std::find_if(m_recentTexts.begin(), m_recentTexts.end(),
                              [&](const auto& entry) { return entry.first == name.constData(); });
    if (place == m_recentTexts.end()) {
        if (m_recentTexts.size() >= mostNames)
            return QString::fromUtf8(m_buffer);
        place = m_recentTexts.emplace(m_recentTexts.end(), name.constData(), UPNPRecentStrings());
    }
    if (const QString* seen = place->second.find(bytes))
        return *seen;
    QString text = QString::fromUtf8(m_buffer);
    place->second.keep(bytes, text);
    return text;
}

void UPNPParser::endElement(const QString& name) {
    const Registration* registration = objectAtCurrentStack();
    const bool skipped = registration && std::holds_alternative<Skip>(*registration);
    if (!skipped && !m_stack.isEmpty()) {
        if (!m_buffer.isEmpty())
            m_stack.last()->setText(bufferText(name));
        m_buffer.resize(0);
        m_stack.removeLast();
    }
    if (!m_registrations.isEmpty())
        m_registrations.removeLast();
    if (!m_pathLengths.isEmpty())
        m_path.truncate(m_pathLengths.takeLast());
}

void UPNPParser::characters(const char* bytes, int length) { m_buffer.append(bytes, length); }

std::optional<UPNPParsedObjectList> UPNPParser::parseData(const QByteArray& data, std::optional<platform::Error>* error,
                                                          const PathTable& table) {
    UPNPParser parser(data, table);
    if (!parser.parse(error))
        return std::nullopt;
    return parser.objects();
}

std::optional<UPNPParsedObjectList> UPNPParser::parseString(const QString& text, std::optional<platform::Error>* error,
                                                            const PathTable& table) {
    return parseData(text.toUtf8(), error, table);
}
