// libFuzzer target: an RSS result feed, read item by item.

#include "FuzzInput.h"

#include "torrents/tk/TKRSSParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto torrents = TKRSSParser::torrentsWithData(fuzzBytes(data, size), fuzzResponse());
    if (torrents) {
        for (const auto& torrent : *torrents)
            (void)torrent->isMissingURIs();
    }
    return 0;
}
