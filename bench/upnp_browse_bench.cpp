// Parsing a 5,000-item Browse Result shaped as minidlna writes it, reading each item's title,
// class and primary resource, beside a bare libxml2 SAX2 pass over the same bytes in the same
// run. The first pass of each in the process is timed on its own and printed apart: it pays
// for what a process sets up once (the kit's table of names, libxml2's and the allocator's
// first use), many times a later pass. The benchmarks then time later passes, as a browsing
// program makes them, and print both, the ratio (of the medians with repetitions), and for
// one more pass of each, outside the timing, the allocations per item and the peak of the
// bytes held: malloc and its kin are replaced here, so operator new, Qt's containers and
// libxml2 are all counted.

#include "Netvane/UPNPMediaServerObject.h"

#include <benchmark/benchmark.h>
#include <libxml/parser.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>

#include <malloc.h>

// glibc's own entry points, under the replaced ones.
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {

// Counted only while a pass is measured; the timed runs pay one relaxed load per call.
struct AllocationCount {
    std::atomic<bool> on{false};
    std::atomic<long long> calls{0};
    std::atomic<long long> live{0};
    std::atomic<long long> peak{0};

    void added(void* pointer) {
        if (!pointer || !on.load(std::memory_order_relaxed))
            return;
        calls.fetch_add(1, std::memory_order_relaxed);
        const auto size = static_cast<long long>(malloc_usable_size(pointer));
        const long long now = live.fetch_add(size, std::memory_order_relaxed) + size;
        long long seen = peak.load(std::memory_order_relaxed);
        while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
        }
    }
    void removed(void* pointer) {
        if (pointer && on.load(std::memory_order_relaxed))
            live.fetch_sub(static_cast<long long>(malloc_usable_size(pointer)), std::memory_order_relaxed);
    }
};
AllocationCount g_count;

} // namespace

extern "C" {
void* malloc(size_t size) {
    void* pointer = __libc_malloc(size);
    g_count.added(pointer);
    return pointer;
}
void* calloc(size_t count, size_t size) {
    void* pointer = __libc_calloc(count, size);
    g_count.added(pointer);
    return pointer;
}
void* realloc(void* old, size_t size) {
    g_count.removed(old);
    void* pointer = __libc_realloc(old, size);
    g_count.added(pointer);
    return pointer;
}
void* memalign(size_t alignment, size_t size) {
    void* pointer = __libc_memalign(alignment, size);
    g_count.added(pointer);
    return pointer;
}
void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }
int posix_memalign(void** result, size_t alignment, size_t size) {
    *result = memalign(alignment, size);
    return *result ? 0 : ENOMEM;
}
void free(void* pointer) {
    g_count.removed(pointer);
    __libc_free(pointer);
}
}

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

// One parse with the kit, each item read, the objects released.
void kitPass() {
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

struct Counts {
    long elements = 0;
    long characters = 0;
};

void barePass() {
    static const xmlSAXHandler sax = [] {
        xmlSAXHandler handler;
        std::memset(&handler, 0, sizeof handler);
        handler.initialized = XML_SAX2_MAGIC;
        handler.startElementNs = [](void* ctx, const xmlChar*, const xmlChar*, const xmlChar*, int, const xmlChar**,
                                    int, int, const xmlChar**) { ++static_cast<Counts*>(ctx)->elements; };
        handler.characters = [](void* ctx, const xmlChar*, int length) {
            static_cast<Counts*>(ctx)->characters += length;
        };
        return handler;
    }();
    Counts counts;
    xmlParserCtxtPtr parser = xmlCreatePushParserCtxt(const_cast<xmlSAXHandler*>(&sax), &counts, nullptr, 0, nullptr);
    xmlCtxtUseOptions(parser, XML_PARSE_NONET);
    xmlParseChunk(parser, document().constData(), static_cast<int>(document().size()), 1);
    xmlFreeParserCtxt(parser);
    benchmark::DoNotOptimize(counts.elements);
}

void BM_KitParse(benchmark::State& state) {
    for (auto _ : state)
        kitPass();
    state.SetBytesProcessed(state.iterations() * document().size());
}

void BM_BareSAX(benchmark::State& state) {
    for (auto _ : state)
        barePass();
    state.SetBytesProcessed(state.iterations() * document().size());
}

struct PassCost {
    double allocationsPerItem;
    double peakMegabytes;
};

// One pass, counted: allocations made during it, and the most bytes held at once above
// what was held before it.
PassCost counted(void (*pass)()) {
    g_count.calls = 0;
    g_count.live = 0;
    g_count.peak = 0;
    g_count.on = true;
    pass();
    g_count.on = false;
    return {double(g_count.calls) / 5000.0, double(g_count.peak) / (1024.0 * 1024.0)};
}

BENCHMARK(BM_KitParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareSAX)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's time per iteration to print the ratio at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        // With repetitions the median stands for the benchmark.
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median")
                times[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
    std::map<std::string, double> times;
};

} // namespace

namespace {

double millisecondsOf(void (*pass)()) {
    const auto start = std::chrono::steady_clock::now();
    pass();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    (void)document(); // the text itself is no pass's
    const double firstKit = millisecondsOf(kitPass);
    const double firstBare = millisecondsOf(barePass);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double kit = reporter.times["BM_KitParse"];
    const double bare = reporter.times["BM_BareSAX"];
    std::printf("first pass in this process: kit %.2f ms, bare libxml2 SAX %.2f ms, ratio %.2fx\n", firstKit, firstBare,
                firstKit / firstBare);
    if (kit > 0 && bare > 0)
        std::printf("5,000-item Browse Result (%lld bytes), later passes: kit %.2f ms, bare libxml2 SAX %.2f ms, "
                    "ratio %.2fx\n",
                    static_cast<long long>(document().size()), kit, bare, kit / bare);
    const PassCost kitCost = counted(kitPass);
    const PassCost bareCost = counted(barePass);
    std::printf("allocations per item: kit %.1f, bare %.1f; peak held: kit %.1f MB, bare %.1f MB\n",
                kitCost.allocationsPerItem, bareCost.allocationsPerItem, kitCost.peakMegabytes, bareCost.peakMegabytes);
    return 0;
}
