#include "subtitles/QVCaptionPicture.h"

#include "subtitles/QVSubtitlesStyle.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

// The outline: the rendered text's coverage spread around each glyph at a radius of
// 3 % of the font size and painted in the stroke colour. Large glyphs are drawn as
// paths, so blitting the rendered text costs far less than stroking every glyph.
QImage outlineOf(const QImage& text, const QColor& stroke, double radius) {
    QImage outline(text.size(), QImage::Format_ARGB32_Premultiplied);
    outline.setDevicePixelRatio(text.devicePixelRatio());
    outline.fill(Qt::transparent);
    QPainter painter(&outline);
    constexpr int Directions = 12;
    for (int i = 0; i < Directions; ++i) {
        const double angle = 2 * M_PI * i / Directions;
        painter.drawImage(QPointF(std::cos(angle) * radius, std::sin(angle) * radius), text);
    }
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(QRectF(QPointF(0, 0), outline.deviceIndependentSize()), stroke);
    return outline;
}

// Lays out every line at `width`, one under the other; returns the widest line's
// natural width and the total height. Lines far below the layer are never seen, so
// the layout stops there.
QSizeF layOutLines(QTextLayout& layout, double width, double layerHeight) {
    double widest = 0, height = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, height));
        widest = std::max(widest, line.naturalTextWidth());
        height += line.height();
        if (height > layerHeight * 2 + 1000)
            break;
    }
    layout.endLayout();
    return {widest, height};
}

// The format of one attributed run: bold, italic, underline and colour over the base.
QTextCharFormat runFormat(const QVAttributedString::Run& run, const QTextCharFormat& base,
                          const QVCaptionLook& look) {
    QTextCharFormat format = base;
    const bool bold = run.attributes.contains(QVCaptionAttributeBold);
    const bool italic = run.attributes.contains(QVCaptionAttributeItalic);
    const auto& font = bold && italic ? (look.boldItalicFont ? look.boldItalicFont : look.italicFont)
                       : bold         ? look.boldFont
                       : italic       ? look.italicFont
                                      : look.font;
    if (font)
        format.setFont(*font);
    if (run.attributes.contains(QVCaptionAttributeUnderlined))
        format.setFontUnderline(true);
    const QString color = run.attributes.value(QVCaptionAttributeTextColor).toString();
    if (!color.isEmpty()) {
        double r = 0, g = 0, b = 0, a = 0;
        QVSubtitlesStyle::colorComponentsWithColor(color, &r, &g, &b, &a);
        if (a > 0)
            format.setForeground(QColor::fromRgbF(float(r), float(g), float(b), float(a)));
    }
    return format;
}

QList<QTextLayout::FormatRange> formatsOf(const QVCaptionList& captions, qsizetype length,
                                          const QVCaptionLook& look) {
    QTextCharFormat base;
    if (look.font)
        base.setFont(*look.font);
    if (look.foreground)
        base.setForeground(*look.foreground);
    QList<QTextLayout::FormatRange> formats{{0, int(length), base}};
    qsizetype offset = 0;
    for (const QVCaption& caption : captions) {
        if (caption.text()) {
            for (const auto& run : caption.text()->runs()) {
                if (run.attributes.isEmpty() || offset + run.location >= length)
                    continue;
                formats.append({int(offset + run.location), int(run.length), runFormat(run, base, look)});
            }
        }
        offset += caption.plainText().size() + 1;
    }
    return formats;
}

QImage blankImage(const QRectF& area, double scale) {
    QImage image((area.size() * scale).toSize().expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    return image;
}

} // namespace

namespace QVCaptionPictures {

QString displayedText(const QVCaptionList& captions) {
    QStringList texts;
    for (const QVCaption& caption : captions)
        texts.append(caption.plainText());
    return texts.join(QLatin1Char('\n'));
}

std::unique_ptr<Layout> layOut(const QVCaptionList& captions, const QVCaptionLook& look) {
    if (captions.isEmpty())
        return nullptr;
    QString text = displayedText(captions).left(MaximumDrawnLength);
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    const QList<QTextLayout::FormatRange> formats = formatsOf(captions, text.size(), look);

    auto layout = std::make_unique<Layout>();
    layout->text.setText(text);
    if (look.font)
        layout->text.setFont(*look.font);
    layout->text.setFormats(formats);
    QTextOption option(Qt::AlignHCenter);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout->text.setTextOption(option);

    const QRectF& frame = look.frame;
    const double limit = std::max(1.0, frame.width() - HorizontalInset);
    // Measured at the width limit, then laid out again at the block's own width so
    // that each line is centred inside the block.
    QTextLayout measure(text, layout->text.font());
    measure.setFormats(formats);
    measure.setTextOption(option);
    const QSizeF natural = layOutLines(measure, limit, frame.height());
    const double w = std::ceil(float(natural.width()));
    const double h = std::ceil(float(natural.height()));
    layOutLines(layout->text, w, frame.height());
    const double x = std::round(float(frame.width() / 2 - w / 2));
    layout->block = QRectF(x, frame.height() - BottomMargin - h, w, h);
    return layout;
}

QVCaptionPicture paint(const QVCaptionList& captions, const QVCaptionLook& look) {
    const auto layout = layOut(captions, look);
    if (!layout)
        return {};
    // The block with room for the background and the outline, clipped to the layer.
    const QRectF area = layout->block.adjusted(-8, -8, 8, 8).intersected(QRectF(QPointF(0, 0), look.frame.size()));
    if (area.isEmpty())
        return {};
    const double scale = std::max(1.0, look.contentsScale);
    QImage text = blankImage(area, scale);
    {
        QPainter painter(&text);
        painter.setRenderHint(QPainter::Antialiasing);
        layout->text.draw(&painter, layout->block.topLeft() - area.topLeft());
    }
    QVCaptionPicture picture{blankImage(area, scale), area.topLeft()};
    QPainter image(&picture.image);
    image.setRenderHint(QPainter::Antialiasing);
    if (look.background) {
        QPainterPath box;
        box.addRoundedRect(layout->block.adjusted(-5, -5, 5, 5).translated(-area.topLeft()), 3, 3);
        image.fillPath(box, *look.background);
    }
    if (look.stroke && look.stroke->alpha() > 0 && look.font)
        image.drawImage(QPointF(0, 0), outlineOf(text, *look.stroke, std::max(1.0, look.font->pixelSize() * 0.03)));
    image.drawImage(QPointF(0, 0), text);
    return picture;
}

} // namespace QVCaptionPictures
