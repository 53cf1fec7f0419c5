#include "Netvane/UPNPSoapParser.h"

using namespace Qt::StringLiterals;

UPNPSoapParser::UPNPSoapParser(const QByteArray& data, const QString& action)
    : m_data(data)
    , m_action(action)
    , m_marker(action + u"Response"_s) {}

bool UPNPSoapParser::parse(std::optional<platform::Error>* error) {
    m_buffer.resize(0);
    m_output.clear();
    m_parsing = false;
    return UPNPXMLReader::parse(m_data, UPNPXMLReader::Names::Local, *this, error);
}

void UPNPSoapParser::startElement(const QString& name, UPNPXMLReader::Attributes&&) {
    m_buffer.resize(0);
    if (name == m_marker)
        m_parsing = true;
}

void UPNPSoapParser::endElement(const QString& name) {
    if (name == m_marker) {
        m_parsing = false;
    } else if (m_parsing) {
        m_output.insert(name, QString::fromUtf8(m_buffer));
        m_buffer.resize(0);
    }
}

void UPNPSoapParser::characters(const char* bytes, int length) {
    if (m_parsing)
        m_buffer.append(bytes, length);
}

bool UPNPSoapParser::parseData(const QByteArray& data, const QString& action, QHash<QString, QString>* output,
                               std::optional<platform::Error>* error) {
    UPNPSoapParser parser(data, action);
    if (!parser.parse(error))
        return false;
    if (output)
        *output = parser.output();
    return true;
}
