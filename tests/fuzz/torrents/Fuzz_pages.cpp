// libFuzzer target: the discovery and item-page walks over one page: the OpenSearch link,
// the RSS alternate link, the search form, and the links and trackers of an item page.

#include "FuzzInput.h"

#include "torrents/tk/TKTorrentSearch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes = fuzzBytes(data, size);
    const TKURLResponse response = fuzzResponse();
    (void)TKTorrentSearch::openSearchURLWithData(bytes, response);
    (void)TKTorrentSearch::rssAlternateTemplateWithData(bytes, response, QStringLiteral("show"));
    (void)TKTorrentSearch::formTemplateWithData(bytes, response);
    TKTorrent torrent;
    torrent.readURIsFromPage(bytes, response);
    torrent.setMagnetURI(QStringLiteral("magnet:?xt=urn:btih:0"));
    torrent.addTrackers(TKTorrent::trackersFromPage(bytes, response));
    return 0;
}
