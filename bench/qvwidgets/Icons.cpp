// qvwidgets icons: every drawn icon as a PNG named by its operation.

#include "bench/qvwidgets/QVWidgetsCommands.h"
#include "widgets/QVImages.h"

#include <QColor>
#include <QDir>
#include <QPainter>

#include <cmath>

using namespace Qt::StringLiterals;

namespace qvwidgets {

namespace {

// The icons side by side on white, at their pixel sizes, for a look at all of them.
QImage contactSheet(const QList<QImage>& images) {
    // A gap precedes the first icon and follows each one. Icons of 20x10 and 30x40 give a width of
    // 16 + 36 + 46 = 98 and a height of 40 + 32 = 72; an empty list still gives a blank 16x32
    // sheet.
    const int gap = 16;
    int width = gap, height = 0;
    for (const QImage& image : images) {
        width += image.width() + gap;
        height = std::max(height, image.height());
    }
    QImage sheet(width, height + 2 * gap, QImage::Format_RGB32);
    sheet.fill(Qt::white);
    QPainter painter(&sheet);
    int x = gap;
    // Taken by value, because the pixel ratio is changed on the copy. At a ratio of 2 the painter
    // would draw the icon at half its pixel size, while `x` advances by whole pixels.
    for (QImage image : images) {
        image.setDevicePixelRatio(1);
        painter.drawImage(x, gap + (height - image.height()) / 2, image);
        x += image.width() + gap;
    }
    return sheet;
}

} // namespace

int icons(const QStringList& arguments) {
    QString error;
    const auto options =
        Options::parse(arguments, {u"colour"_s, u"scale"_s, u"out"_s, u"sheet"_s}, {u"colour"_s, u"out"_s}, &error);
    if (!options)
        return fail(error);
    const auto colourName = options->value(u"colour"_s);
    const auto outDir = options->value(u"out"_s);
    // Both dereferences rely on parse having refused a command line without these options.
    const QColor colour = QColor::fromString(*colourName);
    if (!colour.isValid())
        return fail(u"not a colour: "_s + *colourName);
    double scale = 1;
    if (const auto text = options->value(u"scale"_s)) {
        const auto value = number(*text);
        // number lets "nan" and "inf" through. Every comparison with nan is false, so the range
        // tests alone would accept it.
        if (!value || !std::isfinite(*value) || *value <= 0 || *value > 64)
            return fail(u"--scale needs a number above 0 and at most 64: "_s + *text);
        scale = *value;
    }
    // Succeeds too when the folder already exists. Arguments are checked before this point, so a
    // bad one leaves nothing on disk.
    if (!QDir().mkpath(*outDir))
        return fail(u"cannot make the folder "_s + *outDir, 1);
    const QDir folder(*outDir);
    QList<QImage> drawn;
    for (const QVImages::Icon& icon : QVImages::icons()) {
        const QImage image = QVImages::image(icon.icon, colour, scale);
        const QString path = folder.filePath(icon.operation + u".png"_s);
        if (!image.save(path, "PNG"))
            return fail(u"cannot write "_s + path, 1);
        out(u"%1\t%2x%3"_s.arg(path).arg(image.width()).arg(image.height()));
        drawn.append(image);
    }
    // Files already written stay in place when a later one fails.
    if (const auto sheet = options->value(u"sheet"_s); sheet && !contactSheet(drawn).save(*sheet, "PNG"))
        return fail(u"cannot write "_s + *sheet, 1);
    return 0;
}

} // namespace qvwidgets
