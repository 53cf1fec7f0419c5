#include "playback/QVVLCPlayerOptions.h"

#include "playback/QVPlayersController.h"
#include "playback/QVVLCPlayer.h"

#include "platform/foundation/UserDefaults.h"
#include "subtitles/QVSubtitlesStyle.h"

#include <QDir>

using namespace Qt::StringLiterals;

namespace QVVLCPlayerOptions {

QStringList userParameters() {
    return platform::UserDefaults::standard().stringArrayForKey(u"VLCParams"_s).value_or(QStringList());
}

QStringList outputOptions(const QString& renderNodes) {
    // Without a GPU's render node, libvlc's OpenGL output is drawn by the CPU: on such a
    // machine (a virtual display, a server, a container) it takes seconds to set up and
    // more CPU each frame than the plain X11 output, and hardware decoding can only fail
    // after being tried. With a GPU, libvlc's own choice stands.
    if (!QDir(renderNodes).entryList({u"renderD*"_s}, QDir::System | QDir::Files).isEmpty())
        return {};
    return {u"--vout=xcb_x11"_s, u"--avcodec-hw=none"_s};
}

QStringList instanceOptions(const QStringList& base, const std::shared_ptr<QVSubtitlesStyle>& style, float sharpen,
                            const QStringList& userParameters) {
    static const QStringList output = outputOptions(u"/dev/dri"_s);
    QStringList options = base + output;
    if (style) {
        if (!style->fontFamily().isEmpty())
            options << u"--freetype-font=%1"_s.arg(style->fontFamily());
        if (style->bold())
            options << u"--freetype-bold"_s;
        options << u"--freetype-rel-fontsize=%1"_s.arg(style->relativeFontSize());
    }
    if (sharpen > 0)
        options << u"--video-filter=sharpen"_s << u"--sharpen-sigma=%1"_s.arg(static_cast<double>(sharpen));
    options += userParameters;
    return options;
}

QStringList newPlayerOptions() {
    auto style = std::make_shared<QVSubtitlesStyle>(QVSubtitlesStyle::defaultStyle());
    QVPlayersController::applySettingsToSubtitlesStyle(*style);
    return instanceOptions(QVVLCPlayer::BaseOptions, style, 0.0f, userParameters());
}

} // namespace QVVLCPlayerOptions
