#pragma once
// Reads a SOAP fault (names as written): the fault code's kind, the device's UPnP error
// code and the message. One parse per object.

#include "Netvane/UPNPXMLReader.h"

class UPNPSoapErrorParser : private UPNPXMLReader::Handler {
public:
    explicit UPNPSoapErrorParser(const QByteArray& data)
        : m_data(data) {}

    bool parse(std::optional<platform::Error>* error);
    // Nothing when there is neither a UPnP error code nor a message.
    std::optional<platform::Error> parsedError() const;
    qint64 soapCode() const { return m_soapCode; }
    qint64 upnpCode() const { return m_upnpCode; }
    const QString& errorMessage() const { return m_errorMessage; }

    static std::optional<platform::Error> parseErrorWithData(const QByteArray& data);

private:
    bool wantsAttributes() const override { return false; }
    void startElement(const QString& name, UPNPXMLReader::Attributes&& attributes) override;
    void endElement(const QString& name) override;
    void characters(const char* bytes, int length) override;

    QByteArray m_data;
    QByteArray m_buffer;
    qint64 m_soapCode = -2000;
    qint64 m_upnpCode = 0;
    QString m_errorMessage;
};
