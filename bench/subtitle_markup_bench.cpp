// Times the subtitle reader on captions flooded with markup openers ("<", "&", "<b")
// and on an ordinary caption text, at 100 KB and at 1 MB, and prints the cost per KB
// of each and the ratio of the two: a linear reader keeps the ratio near 1.
//
//   subtitle_markup_bench [--min-seconds S]
//
// Each size is parsed (SRT bytes to captions, decoding included) until at least S seconds
// (default 0.5) of this thread's CPU time have passed, so that a busy machine does not bend
// the figures. Exits 1 when a caption does not come back whole.

#include "subtitles/QVSubtitles.h"
#include "subtitles/QVSubtitlesParser.h"

#include <QByteArray>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// This thread's CPU time in seconds.
double cpuSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

QByteArray captionOf(const QByteArray& unit, qsizetype size) {
    QByteArray text;
    text.reserve(size + unit.size());
    while (text.size() < size)
        text += unit;
    return "1\n00:00:01,000 --> 00:00:02,000\n" + text + ".\n";
}

// Microseconds per KB of caption text, or a negative number when the caption is lost.
double costPerKB(const QByteArray& srt, qsizetype size, double minSeconds) {
    const QVSubtitlesParser parser;
    int rounds = 0;
    const double start = cpuSeconds();
    double elapsed = 0;
    do {
        const std::optional<QVCaptionList> captions = parser.decodeData(srt, QVSubtitlesFormatSRT);
        if (!captions || captions->size() != 1 || captions->first().plainText().size() < size)
            return -1;
        ++rounds;
        elapsed = cpuSeconds() - start;
    } while (elapsed < minSeconds);
    return elapsed * 1e6 / rounds / (double(size) / 1024.0);
}

} // namespace

int main(int argc, char** argv) {
    double minSeconds = 0.5;
    if (argc == 3 && std::strcmp(argv[1], "--min-seconds") == 0)
        minSeconds = std::atof(argv[2]);
    else if (argc != 1) {
        std::fprintf(stderr, "usage: subtitle_markup_bench [--min-seconds S]\n");
        return 1;
    }
    const struct {
        const char* name;
        QByteArray unit;
    } kinds[] = {{"\"<\"", "<"}, {"\"&\"", "&"}, {"\"<b\"", "<b"}, {"text", "Plain words of a caption. "}};
    constexpr qsizetype small = 100 * 1024;
    constexpr qsizetype large = 1024 * 1024;
    std::printf("%-8s %16s %16s %8s\n", "caption", "100 KB (us/KB)", "1 MB (us/KB)", "ratio");
    for (const auto& kind : kinds) {
        const double smallCost = costPerKB(captionOf(kind.unit, small), small, minSeconds);
        const double largeCost = costPerKB(captionOf(kind.unit, large), large, minSeconds);
        if (smallCost < 0 || largeCost < 0) {
            std::fprintf(stderr, "subtitle_markup_bench: the %s caption did not come back whole\n", kind.name);
            return 1;
        }
        std::printf("%-8s %16.2f %16.2f %8.2f\n", kind.name, smallCost, largeCost, largeCost / smallCost);
    }
    return 0;
}
