// libFuzzer target: an OpenSearch description, over http and over https.

#include "FuzzInput.h"

#include "torrents/tk/TKTorrentSearch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = fuzzBytes(data, size);
    (void)TKTorrentSearch::searchTemplatesWithData(bytes, fuzzResponse(false));
    (void)TKTorrentSearch::searchTemplatesWithData(bytes, fuzzResponse(true));
    return 0;
}
