// The downloads list file's reader and the Content-Range reader on arbitrary bytes:
// the first byte picks the reader. Every record read back must give its texts.

#include "catalogue/QVTitleInfoEpisode.h"
#include "platform/urlsession/ContentRange.h"
#include "torrents/QVActiveDownload.h"

#include <cstdint>
#include <cstdlib>

// Records read from a list never carry an offer, so the episode's name is never asked.
QString QVTitleInfoEpisode::name() const {
    std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    if (data[0] & 1) {
        if (const auto range = platform::parseContentRange(bytes)) {
            if (range->first > range->last || (range->total >= 0 && range->last >= range->total))
                std::abort();
        }
        return 0;
    }
    for (const auto& record : QVActiveDownload::listFromData(bytes)) {
        (void)record->progressText();
        (void)record->basename();
        (void)record->progress();
    }
    return 0;
}
