#include "playback/QVEngineChoice.h"

#include "playback/QVMedia.h"

#include "subtitles/QVSubtitles.h"
#include "subtitles/QVSubtitlesParser.h"

namespace QVEngineChoice {

bool secondEngineSupportsMedia(const QVMedia& media) {
    if (!media.AVFoundationSupported())
        return false;
    for (const auto& subtitles : media.subtitles()) {
        if (!subtitles || !subtitles->areValid())
            continue;
        if (subtitles->areEmbedded() || !QVSubtitlesParser::canDecodeFormat(subtitles->format()))
            return false;
    }
    return true;
}

} // namespace QVEngineChoice
