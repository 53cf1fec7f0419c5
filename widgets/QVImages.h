#pragma once
// The application's drawn icons. Each operation draws one vector glyph, filled in the
// colour given, into a new ARGB32-premultiplied image of the operation's fixed size in
// points times `devicePixelRatio` pixels (the ratio is set on the image). Nothing is
// cached. Any thread (QImage and QPainter on images only).

#include <QColor>
#include <QImage>
#include <QList>
#include <QPainterPath>
#include <QString>

enum class QVIcon {
    Play, Pause, FastBackward, FastForward, Subtitles, Timer, TimerSelected, Moon, MoonSelected,
    AirPlay, AirPlaySelected, Note, CloudEmpty, CloudDownload, CloudDownloadSelected,
    DownloadsArrow, DownloadsArrowCircle,
};

class QVImages {
public:
    // One row of the icons' table: its operation's name, size in points, the translation
    // and scale applied before its y-up path, fill rule, number of subpaths and the box
    // of its path's end points. The circled arrow has no path of its own.
    struct Icon {
        QVIcon icon;
        QString operation;
        QSizeF size;
        QPointF translation;
        qreal scale = 1;
        Qt::FillRule fillRule = Qt::WindingFill;
        int subpaths = 1;
        QRectF pathBox;
    };
    [[nodiscard]] static const QList<Icon>& icons();
    [[nodiscard]] static const Icon& iconInfo(QVIcon icon);
    // The glyph's path in its own y-up coordinates (before the row's transform); empty
    // for the circled arrow.
    [[nodiscard]] static QPainterPath pathOf(QVIcon icon);
    [[nodiscard]] static QImage image(QVIcon icon, const QColor& color, qreal devicePixelRatio = 1);

    [[nodiscard]] static QImage imageOfPlayWithColor(const QColor& color, qreal devicePixelRatio = 1);
    [[nodiscard]] static QImage imageOfPauseWithColor(const QColor& color, qreal devicePixelRatio = 1);
    [[nodiscard]] static QImage imageOfFastBackwardWithColor(const QColor& color, qreal devicePixelRatio = 1);
    [[nodiscard]] static QImage imageOfFastForwardWithColor(const QColor& color, qreal devicePixelRatio = 1);
    [[nodiscard]] static QImage imageOfSubtitlesWithColor(const QColor& color, qreal devicePixelRatio = 1);
    [[nodiscard]] static QImage imageOfTimerWithColor(const QColor& color, qreal devicePixelRatio = 1);
    [[nodiscard]] static QImage imageOfTimerSelectedWithColor(const QColor& color, qreal devicePixelRatio = 1);
    [[nodiscard]] static QImage imageOfMoonWithColor(const QColor& color, qreal devicePixelRatio = 1);
    [[nodiscard]] static QImage imageOfMoonSelectedWithColor(const QColor& color, qreal devicePixelRatio = 1);
    [[nodiscard]] static QImage imageOfAirPlayWithColor(const QColor& color, qreal devicePixelRatio = 1);
    [[nodiscard]] static QImage imageOfAirPlaySelectedWithColor(const QColor& color, qreal devicePixelRatio = 1);
    [[nodiscard]] static QImage imageOfNoteWithColor(const QColor& color, qreal devicePixelRatio = 1);
    [[nodiscard]] static QImage imageOfCloudEmptyWithColor(const QColor& color, qreal devicePixelRatio = 1);
    [[nodiscard]] static QImage imageOfCloudDownloadWithColor(const QColor& color, qreal devicePixelRatio = 1);
    [[nodiscard]] static QImage imageOfCloudDownloadSelectedWithColor(const QColor& color,
                                                                      qreal devicePixelRatio = 1);
    [[nodiscard]] static QImage imageOfDownloadsArrowWithColor(const QColor& color, qreal devicePixelRatio = 1);
    [[nodiscard]] static QImage imageOfDownloadsArrowCircleWithColor(const QColor& color,
                                                                     qreal devicePixelRatio = 1);

    // The player window's stand-ins for the system's volume images (44 x 44): a speaker
    // with one wave, or with three when `high`.
    [[nodiscard]] static QImage imageOfVolumeWithColor(const QColor& color, bool high, qreal devicePixelRatio = 1);
};
