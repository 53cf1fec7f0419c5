// A SOAP action response and a SOAP fault.

#include "FuzzSupport.h"

#include "Netvane/UPNPSoapErrorParser.h"
#include "Netvane/UPNPSoapParser.h"
#include "Netvane/UPNPStringExtensions.h"

#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    upnpFuzzSetUp();
    return 0;
}

// The same bytes go to the response parser, the fault parser and the XML escaper in turn. No
// result is checked, so input that one of them rejects still reaches the others.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QHash<QString, QString> output;
    (void)UPNPSoapParser::parseData(bytes, QStringLiteral("Browse"), &output, nullptr);
    (void)UPNPSoapErrorParser::parseErrorWithData(bytes);
    (void)UPNPEscapeXML(QString::fromUtf8(bytes));
    return 0;
}
