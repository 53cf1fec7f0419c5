#pragma once
// Reads a SOAP action response (local names): every element inside "<Action>Response"
// gives an out argument and its text, entities resolved. One parse per object.

#include "Netvane/UPNPTextBlocks.h"
#include "Netvane/UPNPXMLReader.h"

#include <QHash>

class UPNPSoapParser : private UPNPXMLReader::Handler {
public:
    UPNPSoapParser(const QByteArray& data, const QString& action);

    bool parse(std::optional<platform::Error>* error);
    const QHash<QString, QString>& output() const { return m_output; }

    static bool parseData(const QByteArray& data, const QString& action, QHash<QString, QString>* output,
                          std::optional<platform::Error>* error);

private:
    bool wantsAttributes() const override { return false; }
    void startElement(const QString& name, UPNPXMLReader::Attributes&& attributes) override;
    void endElement(const QString& name) override;
    void characters(const char* bytes, int length) override;

    QByteArray m_data;
    QString m_action;
    QString m_marker;
    UPNPTextBuffer m_buffer; // an argument's text so far (a Browse result comes in thousands of pieces)
    QHash<QString, QString> m_output;
    bool m_parsing = false;
};
