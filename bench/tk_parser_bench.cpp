// The torrent result-page readers (TKHTMLParser, TKRSSParser) against libxml2's bare parse
// of the same bytes: a generated 5 MB HTML page of 20,000 rows and a 20,000-item feed.
// After the usual table it prints, per reader, the ratio of its time to the bare parse.

#include "torrents/tk/TKHTMLParser.h"
#include "torrents/tk/TKRSSParser.h"

#include <benchmark/benchmark.h>
#include <libxml/HTMLparser.h>
#include <libxml/parser.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>

namespace {

// Both generators and both reader benchmarks share this count, so a reader that drops or adds a
// result fails the size check instead of posting a misleading time.
constexpr int kRows = 20000;

// Pads the hexadecimal row number on the left with 'a' to 40 digits, the length of a SHA-1 in hex:
// 255 becomes 38 a's and "ff". The padding is itself a hex digit, so values repeat: 1 and 161 (hex
// a1) give the same hash. The expected row count therefore needs a reader that keeps results with
// equal hashes.
QByteArray hashFor(int i) {
    return QByteArray::number(i, 16).rightJustified(40, 'a');
}

// Built on the first call and kept for the life of the process, so the returned reference stays
// valid and later calls cost next to nothing.
const QByteArray& htmlPage() {
    static const QByteArray page = [] {
        QByteArray html = "<!DOCTYPE html><html><head><title>Search results</title></head><body><table class=results>"
                          "<tr><th>Name</th><th>Link</th><th>Size</th><th>SE</th><th>LE</th></tr>\n";
        for (int i = 0; i < kRows; ++i) {
            const QByteArray n = QByteArray::number(i);
            // The &amp; and &nbsp; entities make both parsers decode text as well as split tags.
            // The moduli vary the two counts from row to row: row 1000 gets 23 and 83.
            html += "<tr><td><a href=\"/torrent/" + n + "/Some.Show.S01E02.720p.HDTV.x264-GRP\">"
                    "Some Show S01E02 720p HDTV x264-GRP " + n + "</a></td><td><a href=\"magnet:?xt=urn:btih:" +
                    hashFor(i) + "&amp;dn=Show\">M</a></td><td>1.37&nbsp;GB</td><td>" +
                    QByteArray::number(i % 977) + "</td><td>" + QByteArray::number(i % 131) + "</td></tr>\n";
        }
        return html + "</table></body></html>";
    }();
    return page;
}

const QByteArray& rssFeed() {
    static const QByteArray feed = [] {
        // The torrent prefix has to be declared on the root, or the torrent:* elements in each
        // item would have no namespace to resolve to.
        QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><rss version=\"2.0\" "
                         "xmlns:torrent=\"http://xmlns.example.org/torrent/\"><channel><title>Results</title>\n";
        for (int i = 0; i < kRows; ++i) {
            const QByteArray n = QByteArray::number(i);
            // The seed count appears in the description and in its own element with the same
            // value, and 1471026299 bytes is the 1.37 GB of the text, counted in units of 2^30.
            xml += "<item><title>Some Show S01E02 720p HDTV x264-GRP " + n + "</title><link>http://tracker.example/item/" + n +
                   "</link><description>Seeds: " + QByteArray::number(i % 977) + " Peers: 12 Size: 1.37 GB</description>"
                   "<torrent:infoHash>" + hashFor(i) + "</torrent:infoHash><torrent:seeds>" + QByteArray::number(i % 977) +
                   "</torrent:seeds><torrent:peers>12</torrent:peers><torrent:contentLength>1471026299"
                   "</torrent:contentLength></item>\n";
        }
        return xml + "</channel></rss>";
    }();
    return feed;
}

// Carries the same address that the bare parses pass as their document URL. The reader benchmarks
// build it anew in each iteration, so its small cost counts towards their time.
TKURLResponse response() {
    TKURLResponse r;
    r.url = QUrl(QStringLiteral("http://tracker.example/search?q=some+show"));
    r.statusCode = 200;
    return r;
}

void BM_HTMLParser(benchmark::State& state) {
    const QByteArray& page = htmlPage();
    for (auto _ : state) {
        const auto torrents = TKHTMLParser::torrentsWithData(page, response());
        if (!torrents || torrents->size() != kRows)
            state.SkipWithError("wrong result count");
    }
    state.SetBytesProcessed(state.iterations() * page.size());
}

void BM_HTMLBareParse(benchmark::State& state) {
    const QByteArray& page = htmlPage();
    for (auto _ : state) {
        // Builds the whole tree and frees it within the timed loop. The options keep going past
        // malformed markup, silence messages that would disturb the timing, and forbid network
        // access.
        htmlDocPtr doc = htmlReadMemory(page.constData(), int(page.size()), "http://tracker.example/search?q=some+show",
                                        "UTF-8", HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
        benchmark::DoNotOptimize(doc);
        xmlFreeDoc(doc);
    }
    state.SetBytesProcessed(state.iterations() * page.size());
}

void BM_RSSParser(benchmark::State& state) {
    const QByteArray& feed = rssFeed();
    for (auto _ : state) {
        const auto torrents = TKRSSParser::torrentsWithData(feed, response());
        if (!torrents || torrents->size() != kRows)
            state.SkipWithError("wrong result count");
    }
    state.SetBytesProcessed(state.iterations() * feed.size());
}

void BM_RSSBareParse(benchmark::State& state) {
    const QByteArray& feed = rssFeed();
    for (auto _ : state) {
        xmlDocPtr doc = xmlReadMemory(feed.constData(), int(feed.size()), "http://tracker.example/search?q=some+show",
                                      "UTF-8", XML_PARSE_RECOVER | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NONET);
        benchmark::DoNotOptimize(doc);
        xmlFreeDoc(doc);
    }
    state.SetBytesProcessed(state.iterations() * feed.size());
}

// Both benchmarks of a pair need the same unit, because the reporter stores times in the unit set
// here and main divides them directly.
BENCHMARK(BM_HTMLParser)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HTMLBareParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RSSParser)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RSSBareParse)->Unit(benchmark::kMillisecond);

// The console table, and each benchmark's real time per iteration kept for the ratios: the
// median of the repetitions when there are several, else the single run's.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const std::string& name = run.run_name.function_name;
            // With repetitions, the other aggregates, such as the mean, are passed over.
            // Remembering the name in medians stops a single run from replacing the median,
            // whichever is reported first.
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                times[name] = run.GetAdjustedRealTime();
                medians.insert(name);
            } else if (run.run_type == Run::RT_Iteration && run.iterations > 0 && !medians.count(name)) {
                times[name] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // Keyed by the bare function name, without the suffixes that repetitions add to the displayed
    // name.
    std::map<std::string, double> times;
    std::set<std::string> medians;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Asking for the sizes also generates both inputs here, before any benchmark runs, so their
    // construction stays out of the timings.
    std::printf("HTML page: %lld bytes, %d rows; RSS feed: %lld bytes, %d items\n",
                static_cast<long long>(htmlPage().size()), kRows, static_cast<long long>(rssFeed().size()), kRows);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Uses find, since a benchmark filtered out on the command line has no entry; its ratio is
    // then left out. A reader at 30 ms against a bare parse at 10 ms prints 3.00.
    auto ratio = [&reporter](const char* reader, const char* bare) {
        const auto r = reporter.times.find(reader);
        const auto b = reporter.times.find(bare);
        if (r != reporter.times.end() && b != reporter.times.end() && b->second > 0)
            std::printf("%s / %s = %.2f\n", reader, bare, r->second / b->second);
    };
    // These strings must match the registered function names exactly, or the lookup finds nothing
    // and no ratio is printed.
    ratio("BM_HTMLParser", "BM_HTMLBareParse");
    ratio("BM_RSSParser", "BM_RSSBareParse");
    return 0;
}
