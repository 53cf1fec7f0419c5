// Parsing a 5,000-item Browse Result shaped as minidlna writes it, reading each item's title,
// class and primary resource, beside a bare libxml2 SAX2 pass over the same bytes in the same
// run. Prints both and the ratio.

#include "Netvane/UPNPMediaServerObject.h"

#include <benchmark/benchmark.h>
#include <libxml/parser.h>

#include <cstdio>
#include <cstring>
#include <map>

namespace {

QByteArray browseResult(int items) {
    QByteArray text = "<DIDL-Lite xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
                      "xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\" "
                      "xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" "
                      "xmlns:dlna=\"urn:schemas-dlna-org:metadata-1-0/\">\n";
    for (int i = 0; i < items; ++i) {
        const QByteArray n = QByteArray::number(i);
        text += "<item id=\"64$" + n + "\" parentID=\"64\" restricted=\"1\"><dc:title>Movie number " + n +
                " &amp; friends</dc:title><upnp:class>object.item.videoItem</upnp:class><dc:date>2026-12-12T18:29:06"
                "</dc:date><res size=\"45718" + n +
                "\" duration=\"1:32:03.000\" bitrate=\"15239\" sampleFrequency=\"44100\" nrAudioChannels=\"2\" "
                "resolution=\"1920x1080\" protocolInfo=\"http-get:*:video/mp4:DLNA.ORG_PN=AVC_MP4_HP_HD_AAC;"
                "DLNA.ORG_OP=01;DLNA.ORG_CI=0;DLNA.ORG_FLAGS=01700000000000000000000000000000\">"
                "http://10.78.0.2:8200/MediaItems/" + n + ".mp4</res><res protocolInfo=\"http-get:*:text/srt:*\">"
                "http://10.78.0.2:8200/Captions/" + n + ".srt</res></item>";
    }
    return text + "</DIDL-Lite>";
}

const QByteArray& document() {
    static const QByteArray bytes = browseResult(5000);
    return bytes;
}

void BM_KitParse(benchmark::State& state) {
    for (auto _ : state) {
        const auto objects = UPNPMediaServerObjectParser::parseData(document(), nullptr);
        qsizetype total = 0;
        for (const auto& object : *objects) {
            const auto item = std::static_pointer_cast<UPNPMediaServerItem>(object);
            total += item->title().size() + item->objectClass().size();
            if (const auto primary = item->primaryResource())
                total += primary->URI().size();
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(state.iterations() * document().size());
}

struct Counts {
    long elements = 0;
    long characters = 0;
};

void BM_BareSAX(benchmark::State& state) {
    xmlSAXHandler sax;
    std::memset(&sax, 0, sizeof sax);
    sax.initialized = XML_SAX2_MAGIC;
    sax.startElementNs = [](void* ctx, const xmlChar*, const xmlChar*, const xmlChar*, int, const xmlChar**, int,
                            int, const xmlChar**) { ++static_cast<Counts*>(ctx)->elements; };
    sax.characters = [](void* ctx, const xmlChar*, int length) { static_cast<Counts*>(ctx)->characters += length; };
    for (auto _ : state) {
        Counts counts;
        xmlParserCtxtPtr parser = xmlCreatePushParserCtxt(&sax, &counts, nullptr, 0, nullptr);
        xmlCtxtUseOptions(parser, XML_PARSE_NONET);
        xmlParseChunk(parser, document().constData(), static_cast<int>(document().size()), 1);
        xmlFreeParserCtxt(parser);
        benchmark::DoNotOptimize(counts.elements);
    }
    state.SetBytesProcessed(state.iterations() * document().size());
}

BENCHMARK(BM_KitParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareSAX)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's time per iteration to print the ratio at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration || run.aggregate_name == "mean")
                times[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    std::map<std::string, double> times;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double kit = 0;
    double bare = 0;
    for (const auto& [name, time] : reporter.times) {
        if (name.rfind("BM_KitParse", 0) == 0)
            kit = time;
        if (name.rfind("BM_BareSAX", 0) == 0)
            bare = time;
    }
    if (kit > 0 && bare > 0)
        std::printf("5,000-item Browse Result (%lld bytes): kit %.2f ms, bare libxml2 SAX %.2f ms, ratio %.2fx\n",
                    static_cast<long long>(document().size()), kit, bare, kit / bare);
    return 0;
}
