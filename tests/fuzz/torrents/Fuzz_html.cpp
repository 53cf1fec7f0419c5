// libFuzzer target: an HTML result page, with its links, containers, sizes and counts.

#include "FuzzInput.h"

#include "torrents/tk/TKHTMLParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = fuzzBytes(data, size);
    (void)TKHTMLParser::torrentsWithData(bytes, fuzzResponse());
    (void)TKHTMLParser::sizeInText(std::string_view(bytes.constData(), size_t(bytes.size())));
    return 0;
}
