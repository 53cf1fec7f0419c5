/*
 * Turns the body of a NOTIFY into a flat map of names and values. Both handlers write straight
 * into the map they are given: the first pass fills m_events, and the second adds to a copy that
 * replaces m_events only once the whole LastChange document has been read. A failure in either
 * pass therefore makes parseEventsWithData return nothing rather than half a set.
 */
#include "Netvane/UPNPEventsParser.h"

using namespace Qt::StringLiterals;

namespace {

// First pass: in each property, the first element that ends gives name and trimmed text.
class PropertySetHandler : public UPNPXMLReader::Handler {
public:
    explicit PropertySetHandler(UPNPEventMap& events)
        : m_events(events) {}
    bool wantsAttributes() const override { return false; }
    void startElement(const QString& name, UPNPXMLReader::Attributes&&) override {
        if (name == u"property"_s && !m_grab)
            m_grab = true;
    }
    void endElement(const QString& name) override {
        if (!m_grab)
            return;
        // Text is collected outside properties too, so the trim also removes the line breaks and
        // indentation gathered since the previous value.
        m_events.insert(name, QString::fromUtf8(m_buffer).trimmed());
        m_buffer.resize(0);
        m_grab = false;
    }
    void characters(const char* bytes, int length) override { m_buffer.append(bytes, length); }

private:
    UPNPEventMap& m_events;
    QByteArray m_buffer;
    bool m_grab = false;
};

// Second pass: after the start of "Event", every element start stores its "val".
class LastChangeHandler : public UPNPXMLReader::Handler {
public:
    explicit LastChangeHandler(UPNPEventMap& events)
        : m_events(events) {}
    void startElement(const QString& name, UPNPXMLReader::Attributes&& attributes) override {
        // Testing the flag first keeps Event itself out of the map. With InstanceID val="0"
        // holding Volume val="12", both are stored; a repeated name keeps its last value.
        if (m_insideEvent)
            m_events.insert(name, attributes.value(u"val"_s, u""_s));
        else if (name == u"Event"_s)
            m_insideEvent = true;
    }
    void endElement(const QString&) override {}
    void characters(const char*, int) override {}

private:
    UPNPEventMap& m_events;
    bool m_insideEvent = false;
};

} // namespace

bool UPNPEventsParser::parse(std::optional<platform::Error>* error) {
    m_events.clear();
    PropertySetHandler first(m_events);
    if (!UPNPXMLReader::parse(m_data, UPNPXMLReader::Names::Local, first, error))
        return false;
    const QString lastChange = m_events.value(u"LastChange"_s);
    if (lastChange.isEmpty())
        return true;
    // The raw document must not appear among the events it unfolds into.
    m_events.remove(u"LastChange"_s);
    UPNPEventMap unfolded = m_events;
    LastChangeHandler second(unfolded);
    if (!UPNPXMLReader::parse(lastChange.toUtf8(), UPNPXMLReader::Names::AsWritten, second, error)) {
        m_events.clear();
        return false;
    }
    m_events = unfolded;
    return true;
}

std::optional<UPNPEventMap> UPNPEventsParser::parseEventsWithData(const QByteArray& data,
                                                                  std::optional<platform::Error>* error) {
    UPNPEventsParser parser(data);
    if (!parser.parse(error))
        return std::nullopt;
    return parser.events();
}
