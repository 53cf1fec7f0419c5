/*
 * Turns an icon's value and a colour into a freshly drawn image. A request goes from a named
 * operation to image(), which looks up the icon's row in a constant table, takes its path from
 * pathOf() and has filled() apply the row's size, transform and fill rule. The circled arrow is
 * the exception: it is composed from a disc and another icon's path. The volume image skips the
 * table and hands filled() a row made on the spot. The table is the only shared state and is never
 * changed.
 */
#include "widgets/QVImages.h"

#include "widgets/QVDrawing.h"

#include <QPainter>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace {

using Row = QVImages::Icon;

// The transport icons fill by the even-odd rule, the others by the non-zero rule, under
// which an inner subpath running the other way leaves a hole.
const QList<Row> kIcons{
    {QVIcon::Play, u"imageOfPlayWithColor"_s, {56, 56}, {0, 0}, 1, Qt::OddEvenFill, 1, {18, 16, 20, 24}},
    {QVIcon::Pause, u"imageOfPauseWithColor"_s, {56, 56}, {0, 0}, 1, Qt::OddEvenFill, 2, {18, 16, 20, 24}},
    {QVIcon::FastBackward, u"imageOfFastBackwardWithColor"_s, {56, 56}, {0, 0}, 1, Qt::OddEvenFill, 1,
     {12, 16, 32, 24}},
    {QVIcon::FastForward, u"imageOfFastForwardWithColor"_s, {56, 56}, {0, 0}, 1, Qt::OddEvenFill, 1,
     {12, 16, 32, 24}},
    {QVIcon::Subtitles, u"imageOfSubtitlesWithColor"_s, {44, 44}, {8, 9}, 0.5, Qt::WindingFill, 4, {0, 0, 56, 52}},
    {QVIcon::Timer, u"imageOfTimerWithColor"_s, {29, 29}, {0.5, 0.5}, 0.5, Qt::WindingFill, 2, {0, 0, 56, 56}},
    {QVIcon::TimerSelected, u"imageOfTimerSelectedWithColor"_s, {29, 29}, {0.5, 0.5}, 0.5, Qt::WindingFill, 3,
     {0, 0, 56, 56}},
    {QVIcon::Moon, u"imageOfMoonWithColor"_s, {29, 29}, {0.5, 0.5}, 0.5, Qt::WindingFill, 2, {0, 0, 48, 56.01}},
    {QVIcon::MoonSelected, u"imageOfMoonSelectedWithColor"_s, {29, 29}, {0.5, 0.5}, 0.5, Qt::WindingFill, 1,
     {0, 0, 48, 56.01}},
    {QVIcon::AirPlay, u"imageOfAirPlayWithColor"_s, {44, 44}, {0, 0}, 0.5, Qt::WindingFill, 2, {0, 0, 56, 40}},
    {QVIcon::AirPlaySelected, u"imageOfAirPlaySelectedWithColor"_s, {56, 40}, {0, 0}, 1, Qt::WindingFill, 2,
     {0, 0, 56, 40}},
    {QVIcon::Note, u"imageOfNoteWithColor"_s, {44, 44}, {8, 9}, 0.5, Qt::WindingFill, 1,
     {0.24, 0.56, 55.77, 55.42}},
    {QVIcon::CloudEmpty, u"imageOfCloudEmptyWithColor"_s, {24, 24}, {1, 8.5}, 0.4, Qt::WindingFill, 2,
     {0, 0, 56, 36}},
    {QVIcon::CloudDownload, u"imageOfCloudDownloadWithColor"_s, {24, 24}, {1, 1.3}, 0.4, Qt::WindingFill, 2,
     {0, 0, 56, 54}},
    {QVIcon::CloudDownloadSelected, u"imageOfCloudDownloadSelectedWithColor"_s, {24, 24}, {1, 1.3}, 0.4,
     Qt::WindingFill, 2, {0, 0, 56, 54}},
    {QVIcon::DownloadsArrow, u"imageOfDownloadsArrowWithColor"_s, {8, 9}, {0, 0}, 1, Qt::WindingFill, 1,
     {0.5, 0.5, 7, 8.5}},
    {QVIcon::DownloadsArrowCircle, u"imageOfDownloadsArrowCircleWithColor"_s, {15, 15}, {0, 0}, 1,
     Qt::WindingFill, 1, {0, 0, 15, 15}},
};

// Fills `path` (y-up, in the row's own coordinates) in the row's image.
QImage filled(const Row& row, const QPainterPath& path, const QColor& color, qreal ratio) {
    QImage image = QVDrawing::newImage(row.size, ratio);
    QPainter painter(&image);
    QVDrawing::beginYUp(painter, row.size.height(), ratio);
    // The painter applies the later call to the path first, so a point p lands at translation +
    // scale * p. For the subtitles, scale 0.5 turns the 56 x 52 box into 28 x 26, and the
    // translation (8, 9) centres that in 44 x 44. With the two calls swapped the translation would
    // be halved as well.
    painter.translate(row.translation);
    painter.scale(row.scale, row.scale);
    // The fill rule is a property of the path, so it is set on a copy; the caller's path is const.
    // Under the wrong rule, holes could fill up or overlaps turn empty.
    QPainterPath shape = path;
    shape.setFillRule(row.fillRule);
    painter.fillPath(shape, color);
    return image;
}

// The disc with the downloads arrow cut out of it.
QImage arrowCircle(const Row& row, const QColor& color, qreal ratio) {
    QImage image = QVDrawing::newImage(row.size, ratio);
    QPainter painter(&image);
    QVDrawing::beginYUp(painter, row.size.height(), ratio);
    QPainterPath disc;
    disc.addEllipse(QRectF(0, 0, 15, 15));
    painter.fillPath(disc, color);
    // Clear makes the covered pixels transparent whatever the brush, so the colour passed to the
    // next fill has no effect. The disc must be painted before this mode is set, or there would be
    // nothing to cut.
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    // The arrow's box runs from (0.5, 0.5) to (7.5, 9); the shift moves it to (4, 3) to (11,
    // 11.5), centred across the disc, whose middle is x = 7.5.
    painter.fillPath(QVImages::pathOf(QVIcon::DownloadsArrow).translated(3.5, 2.5), color);
    return image;
}

} // namespace

const QList<QVImages::Icon>& QVImages::icons() { return kIcons; }

// Searches the table in order and returns a reference into it, which stays valid while the program
// runs. A value without a row throws, so image() fails before it draws anything.
const QVImages::Icon& QVImages::iconInfo(QVIcon icon) {
    for (const Row& row : kIcons)
        if (row.icon == icon)
            return row;
    throw std::out_of_range("unknown icon");
}

QImage QVImages::image(QVIcon icon, const QColor& color, qreal devicePixelRatio) {
    const Row& row = iconInfo(icon);
    // This has to come before the general case: pathOf() gives an empty path for the circled
    // arrow, and filled() would return a blank image.
    if (icon == QVIcon::DownloadsArrowCircle)
        return arrowCircle(row, color, devicePixelRatio);
    return filled(row, pathOf(icon), color, devicePixelRatio);
}

// Defines one named operation as a call to image(). A new icon needs an enumerator, a table row, a
// case in pathOf(), a declaration in the header and a line below.
#define QV_IMAGE_OPERATION(NAME, ICON)                                      \
    QImage QVImages::NAME(const QColor& color, qreal devicePixelRatio) {    \
        return image(QVIcon::ICON, color, devicePixelRatio);                \
    }
QV_IMAGE_OPERATION(imageOfPlayWithColor, Play)
QV_IMAGE_OPERATION(imageOfPauseWithColor, Pause)
QV_IMAGE_OPERATION(imageOfFastBackwardWithColor, FastBackward)
QV_IMAGE_OPERATION(imageOfFastForwardWithColor, FastForward)
QV_IMAGE_OPERATION(imageOfSubtitlesWithColor, Subtitles)
QV_IMAGE_OPERATION(imageOfTimerWithColor, Timer)
QV_IMAGE_OPERATION(imageOfTimerSelectedWithColor, TimerSelected)
QV_IMAGE_OPERATION(imageOfMoonWithColor, Moon)
QV_IMAGE_OPERATION(imageOfMoonSelectedWithColor, MoonSelected)
QV_IMAGE_OPERATION(imageOfAirPlayWithColor, AirPlay)
QV_IMAGE_OPERATION(imageOfAirPlaySelectedWithColor, AirPlaySelected)
QV_IMAGE_OPERATION(imageOfNoteWithColor, Note)
QV_IMAGE_OPERATION(imageOfCloudEmptyWithColor, CloudEmpty)
QV_IMAGE_OPERATION(imageOfCloudDownloadWithColor, CloudDownload)
QV_IMAGE_OPERATION(imageOfCloudDownloadSelectedWithColor, CloudDownloadSelected)
QV_IMAGE_OPERATION(imageOfDownloadsArrowWithColor, DownloadsArrow)
QV_IMAGE_OPERATION(imageOfDownloadsArrowCircleWithColor, DownloadsArrowCircle)
#undef QV_IMAGE_OPERATION

QImage QVImages::imageOfVolumeWithColor(const QColor& color, bool high, qreal devicePixelRatio) {
    QVDrawing::PathBuilder speaker;
    speaker.polygon({{4, 17}, {12, 17}, {22, 7}, {22, 37}, {12, 27}, {4, 27}});
    // Each wave is a band between two arcs about the speaker's mouth.
    for (int i = 0; i < (high ? 3 : 1); ++i) {
        // The bands span radii 6 to 9, 12 to 15 and 18 to 21, leaving gaps of 3. The widest
        // reaches x = 22 + 21 = 43, just inside the 44-point image. The inner arc runs backwards
        // so that the two arcs enclose the band.
        const qreal inner = 6 + i * 6, outer = inner + 3;
        speaker.arc({22, 22}, outer, -45, 45, true).arc({22, 22}, inner, 45, -45).close();
    }
    // filled() reads only the size, translation, scale and fill rule, so Play and the subpath
    // count are mere fillers here. With no translation and scale 1, the coordinates above are
    // points of the image.
    return filled(Row{QVIcon::Play, {}, {44, 44}, {}, 1, Qt::WindingFill, 1, {}}, speaker.path(), color,
                  devicePixelRatio);
}
