/*
 * Turns a caption style, a sharpen value and the user's own arguments into one flat list of libvlc
 * arguments, with newPlayerOptions supplying the inputs for a player that has just been made.
 */
#include "playback/QVVLCPlayerOptions.h"

#include "playback/QVPlayersController.h"
#include "playback/QVVLCPlayer.h"

#include "platform/foundation/UserDefaults.h"
#include "platform/vlc/VideoProcess.h"
#include "subtitles/QVSubtitlesStyle.h"

using namespace Qt::StringLiterals;

namespace QVVLCPlayerOptions {

QStringList userParameters() {
    return platform::UserDefaults::standard().stringArrayForKey(u"VLCParams"_s).value_or(QStringList());
}

QStringList instanceOptions(const QStringList& base, const std::shared_ptr<QVSubtitlesStyle>& style, float sharpen,
                            const QStringList& userParameters) {
    QStringList options = base;
    if (style) {
        // An empty family is left out rather than passed as an option with no value.
        if (!style->fontFamily().isEmpty())
            options << u"--freetype-font=%1"_s.arg(style->fontFamily());
        if (style->bold())
            options << u"--freetype-bold"_s;
        options << u"--freetype-rel-fontsize=%1"_s.arg(style->relativeFontSize());
    }
    // Zero, a negative value and NaN all fail this test and add no filter; 1.5 adds
    // --sharpen-sigma=1.5.
    if (sharpen > 0)
        options << u"--video-filter=sharpen"_s << u"--sharpen-sigma=%1"_s.arg(static_cast<double>(sharpen));
    options += platform::vlc::videoOutputOptions();
    options += userParameters;
    return options;
}

QStringList newPlayerOptions() {
    // The size setting goes into a fresh copy, so the default style itself stays unaltered.
    auto style = std::make_shared<QVSubtitlesStyle>(QVSubtitlesStyle::defaultStyle());
    QVPlayersController::applySettingsToSubtitlesStyle(*style);
    return instanceOptions(QVVLCPlayer::BaseOptions, style, 0.0f, userParameters());
}

} // namespace QVVLCPlayerOptions
