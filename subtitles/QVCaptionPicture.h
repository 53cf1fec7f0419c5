#pragma once
// The picture of the captions shown at one moment: their text laid out in the layer's
// fonts and colours, outlined, on its background, ready to be drawn into every frame
// until the captions change. Made from a copy of everything it depends on, so that it
// can be made on any thread: QVSubtitlesLayer makes the next one on its worker ahead of
// time and keeps the last few it showed.

#include "subtitles/QVCaption.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QTextLayout>

#include <memory>
#include <optional>

// What the picture depends on besides the captions: the layer's frame, scale, fonts
// and colours.
struct QVCaptionLook {
    QRectF frame;
    double contentsScale = 1.0;
    std::optional<QFont> font, boldFont, italicFont, boldItalicFont;
    std::optional<QColor> foreground, stroke, background;
};

struct QVCaptionPicture {
    QImage image; // null when nothing is shown
    QPointF at;   // where its top left goes in the layer
};

namespace QVCaptionPictures {

// Room left and right of the text, and the text's height above the bottom edge.
inline constexpr double HorizontalInset = 30;
inline constexpr double BottomMargin = 15;
// Longest text laid out at once; a longer caption is cut there.
inline constexpr qsizetype MaximumDrawnLength = 8192;

// The captions' texts, one per caption and line: run together ("Hello.Goodbye.") they
// would read as one sentence.
[[nodiscard]] QString displayedText(const QVCaptionList& captions);

struct Layout {
    QTextLayout text;
    QRectF block; // where the text block lies in the layer (y downwards)
};
// The captions laid out, centred at the bottom of the frame; null for no captions.
[[nodiscard]] std::unique_ptr<Layout> layOut(const QVCaptionList& captions, const QVCaptionLook& look);

// The captions painted; any thread.
[[nodiscard]] QVCaptionPicture paint(const QVCaptionList& captions, const QVCaptionLook& look);

} // namespace QVCaptionPictures
