/*
 * Turns a SOAP response into a hash of argument names and texts. The XML reader calls back into
 * the object: the marker element's start opens the collecting, and each end tag inside it stores
 * the text gathered since the last tag. parseData runs one such pass over a temporary object.
 */
#include "Netvane/UPNPSoapParser.h"

using namespace Qt::StringLiterals;

UPNPSoapParser::UPNPSoapParser(const QByteArray& data, const QString& action)
    : m_data(data)
    , m_action(action)
    , m_marker(action + u"Response"_s) {}

bool UPNPSoapParser::parse(std::optional<platform::Error>* error) {
    m_buffer.clear();
    m_output.clear();
    m_parsing = false;
    return UPNPXMLReader::parse(m_data, UPNPXMLReader::Names::Local, *this, error);
}

void UPNPSoapParser::startElement(const QString& name, UPNPXMLReader::Attributes&&) {
    // With B nested in A, A keeps only the text after B's end tag.
    m_buffer.clear();
    if (name == m_marker)
        m_parsing = true;
}

void UPNPSoapParser::endElement(const QString& name) {
    if (name == m_marker) {
        m_parsing = false;
    } else if (m_parsing) {
        // An argument without text is an empty string, not a null one.
        const std::string_view text = m_buffer.view();
        m_output.insert(name, text.empty() ? u""_s : QString::fromUtf8(text.data(), qsizetype(text.size())));
        m_buffer.clear();
    }
}

void UPNPSoapParser::characters(const char* bytes, int length) {
    if (m_parsing)
        m_buffer.append(bytes, size_t(length));
}

bool UPNPSoapParser::parseData(const QByteArray& data, const QString& action, QHash<QString, QString>* output,
                               std::optional<platform::Error>* error) {
    UPNPSoapParser parser(data, action);
    if (!parser.parse(error))
        return false;
    // A failed parse has already returned, so the caller's hash stays as it was.
    if (output)
        *output = parser.output();
    return true;
}
