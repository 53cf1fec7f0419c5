// libFuzzer target for downloaded gzip data: inflation fails cleanly and never grows
// beyond its cap.
#include "subtitles/QVSubtitles.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<QByteArray> inflated = QVSubtitles::dataByInflatingData(bytes);
    if (inflated && inflated->size() > QVSubtitles::MaximumInflatedSize)
        std::abort();
    return 0;
}
