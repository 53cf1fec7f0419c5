/*
 * Turns a SOAP fault document into one error. The reader's callbacks gather an element's text in a
 * shared buffer, and each end tag files that text as code, number or message. parse() must run
 * before parsedError(), which combines what was found.
 */
#include "Netvane/UPNPSoapErrorParser.h"

#include "Netvane/UPNPError.h"
#include "Netvane/UPNPParsedObject.h"

#include <QHash>

using namespace Qt::StringLiterals;

namespace {

const QHash<QString, qint64>& faultCodes() {
    static const QHash<QString, qint64> table{{u"versionmismatch"_s, UPNPErrorSoapVersionMismatch},
                                              {u"mustunderstand"_s, UPNPErrorSoapMustUnderstand},
                                              {u"client"_s, UPNPErrorSoapClient},
                                              {u"server"_s, UPNPErrorSoapServer}};
    return table;
}

} // namespace

bool UPNPSoapErrorParser::parse(std::optional<platform::Error>* error) {
    m_soapCode = UPNPErrorSoapUnknown;
    m_upnpCode = 0;
    m_errorMessage.clear();
    m_buffer.resize(0);
    return UPNPXMLReader::parse(m_data, UPNPXMLReader::Names::AsWritten, *this, error);
}

// Drops text standing before a child element, so only an element's own last run is read.
void UPNPSoapErrorParser::startElement(const QString&, UPNPXMLReader::Attributes&&) { m_buffer.resize(0); }

void UPNPSoapErrorParser::endElement(const QString& name) {
    const QString text = QString::fromUtf8(m_buffer);
    m_buffer.resize(0);
    if (name == u"faultcode"_s) {
        const QString code = text.toLower();
        auto it = faultCodes().constFind(code);
        // The prefix varies: "s:Client" is lowercased, missed as a whole, then found as "client".
        const qsizetype colon = code.indexOf(u':');
        if (it == faultCodes().cend() && colon >= 0)
            it = faultCodes().constFind(code.mid(colon + 1));
        if (it != faultCodes().cend())
            m_soapCode = it.value();
    } else if (name == u"faultstring"_s) {
        // errorDescription overwrites the message while faultstring only fills an empty one, so
        // the description wins in either order.
        if (m_errorMessage.isEmpty())
            m_errorMessage = text;
    } else if (name == u"errorCode"_s) {
        m_upnpCode = UPNPReadInt64(text);
    } else if (name == u"errorDescription"_s) {
        if (!text.isEmpty())
            m_errorMessage = text;
    }
}

void UPNPSoapErrorParser::characters(const char* bytes, int length) {
    // Tested before appending, so the last piece may pass the limit; later ones are dropped.
    if (m_buffer.size() < 64 * 1024)
        m_buffer.append(bytes, length);
}

std::optional<platform::Error> UPNPSoapErrorParser::parsedError() const {
    // A fault code alone is not enough for an error.
    if (m_upnpCode == 0 && m_errorMessage.isEmpty())
        return std::nullopt;
    return UPNPMakeErrorWithUnderlying(m_soapCode, m_upnpCode, m_errorMessage);
}

std::optional<platform::Error> UPNPSoapErrorParser::parseErrorWithData(const QByteArray& data) {
    UPNPSoapErrorParser parser(data);
    if (!parser.parse(nullptr))
        return std::nullopt;
    return parser.parsedError();
}
