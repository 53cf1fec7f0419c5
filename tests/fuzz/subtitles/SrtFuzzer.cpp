// libFuzzer target for subtitle files as they come from disk or the web: decoding,
// SRT blocks, markup, the credit filter and both writers; the reader must then take
// the writer's output and give no more captions than were written.
#include "subtitles/QVSubtitles.h"
#include "subtitles/QVSubtitlesParser.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QVSubtitlesParser parser;
    const QVCaptionList captions = *parser.decodeData(bytes, QVSubtitlesFormatSRT);
    for (const QVCaption& caption : captions) {
        if (!std::isfinite(caption.start()) || !std::isfinite(caption.end()) || !(caption.end() > caption.start()))
            std::abort();
    }
    const QVCaptionList kept = QVSubtitlesParser::captionsByRemovingUndesirableCaptions(captions);
    const QByteArray srt = *parser.encodeCaptions(kept, QVSubtitlesFormatSRT);
    (void)parser.encodeCaptions(kept, QVSubtitlesFormatWebVTT);
    (void)QVSubtitlesParser::srtDataWithCaptions(kept, false, false);
    const QVCaptionList reread = *parser.decodeData(srt, QVSubtitlesFormatSRT);
    if (reread.size() > kept.size())
        std::abort();
    return 0;
}
