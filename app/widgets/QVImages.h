#pragma once
// The application's drawn glyphs: each call returns a new image of the glyph filled
// in the colour given. Any thread (QImage and QPainter on images only).

#include <QColor>
#include <QImage>

class QVImages {
public:
    static constexpr int DefaultSize = 64;

    [[nodiscard]] static QImage imageOfPlayWithColor(const QColor& color, int size = DefaultSize);
    [[nodiscard]] static QImage imageOfPauseWithColor(const QColor& color, int size = DefaultSize);
    [[nodiscard]] static QImage imageOfFastBackwardWithColor(const QColor& color, int size = DefaultSize);
    [[nodiscard]] static QImage imageOfFastForwardWithColor(const QColor& color, int size = DefaultSize);
    [[nodiscard]] static QImage imageOfNoteWithColor(const QColor& color, int size = DefaultSize);
    [[nodiscard]] static QImage imageOfSubtitlesWithColor(const QColor& color, int size = DefaultSize);
    [[nodiscard]] static QImage imageOfAirPlayWithColor(const QColor& color, int size = DefaultSize);
    [[nodiscard]] static QImage imageOfMoonSelectedWithColor(const QColor& color, int size = DefaultSize);
    // Stand-ins for the system's volume images: a speaker with one or three waves.
    [[nodiscard]] static QImage imageOfVolumeWithColor(const QColor& color, bool high, int size = DefaultSize);
};
