/*
 * Applies one test to single subtitles, whether they need libvlc, and turns it into two verdicts
 * on a media: no listed subtitles may meet it for the second engine, while one match, text tracks
 * included, is enough for libvlc.
 */
#include "playback/QVEngineChoice.h"

#include "playback/QVMedia.h"

#include "subtitles/QVSubtitles.h"
#include "subtitles/QVSubtitlesParser.h"

#include <algorithm>

namespace QVEngineChoice {

namespace {

bool needsLibvlc(const std::shared_ptr<QVSubtitles>& subtitles) {
    if (!subtitles || !subtitles->areValid())
        return false;
    return subtitles->areEmbedded() || !QVSubtitlesParser::canDecodeFormat(subtitles->format());
}

} // namespace

bool secondEngineSupportsMedia(const QVMedia& media) {
    if (!media.AVFoundationSupported())
        return false;
    const auto subtitles = media.subtitles();
    // An empty list passes, so a supported media without subtitles is accepted.
    return std::none_of(subtitles.begin(), subtitles.end(), needsLibvlc);
}

bool subtitlesNeedLibvlc(const QVMedia& media) {
    const auto subtitles = media.subtitles();
    if (std::any_of(subtitles.begin(), subtitles.end(), needsLibvlc))
        return true;
    const auto text = media.textTracks().value_or(QVMedia::TrackList{});
    // These subtitles are made only for the test; the media's own list stays unchanged.
    return std::any_of(text.begin(), text.end(),
                       [](const auto& track) { return track && needsLibvlc(QVSubtitles::subtitlesWithTrack(*track)); });
}

bool secondEngineLikelyForContainer(const QString& container) {
    return container == QLatin1StringView("mp4") || container == QLatin1StringView("qt");
}

} // namespace QVEngineChoice
