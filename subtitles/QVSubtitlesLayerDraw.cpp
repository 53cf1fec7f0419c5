// Laying out and painting the captions shown.

#include "subtitles/QVSubtitlesLayer.h"

#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <cmath>

struct QVSubtitlesLayer::Layout {
    QTextLayout text;
    QRectF block;
};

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

} // namespace

namespace {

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

} // namespace

QString QVSubtitlesLayer::displayedText() const {
    // Captions shown at once go on lines of their own: run together ("Hello.Goodbye.")
    // they read as one sentence.
    QStringList texts;
    for (int index : m_current)
        texts.append(m_captions[index].plainText());
    return texts.join(QLatin1Char('\n'));
}

std::unique_ptr<QVSubtitlesLayer::Layout> QVSubtitlesLayer::layoutText() const {
    if (m_current.empty())
        return nullptr;
    QString text = displayedText().left(MaximumDrawnLength);
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);

    QTextCharFormat base;
    if (m_font)
        base.setFont(*m_font);
    if (m_foreground)
        base.setForeground(*m_foreground);
    QList<QTextLayout::FormatRange> formats{{0, int(text.size()), base}};
    qsizetype offset = 0;
    for (int index : m_current) {
        const QVCaption& caption = m_captions[index];
        if (caption.text()) {
            for (const auto& run : caption.text()->runs()) {
                if (run.attributes.isEmpty() || offset + run.location >= text.size())
                    continue;
                QTextCharFormat format = base;
                const bool bold = run.attributes.contains(QVCaptionAttributeBold);
                const bool italic = run.attributes.contains(QVCaptionAttributeItalic);
                const auto& font = bold && italic ? (m_boldItalicFont ? m_boldItalicFont : m_italicFont)
                                   : bold         ? m_boldFont
                                   : italic       ? m_italicFont
                                                  : m_font;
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
                formats.append({int(offset + run.location), int(run.length), format});
            }
        }
        offset += caption.plainText().size() + 1;
    }

    auto layout = std::make_unique<Layout>();
    layout->text.setText(text);
    if (m_font)
        layout->text.setFont(*m_font);
    layout->text.setFormats(formats);
    QTextOption option(Qt::AlignHCenter);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout->text.setTextOption(option);

    const double limit = std::max(1.0, m_frame.width() - HorizontalInset);
    // Measured at the width limit, then laid out again at the block's own width so
    // that each line is centred inside the block.
    QTextLayout measure(text, layout->text.font());
    measure.setFormats(formats);
    measure.setTextOption(option);
    const QSizeF natural = layOutLines(measure, limit, m_frame.height());
    const double w = std::ceil(float(natural.width()));
    const double h = std::ceil(float(natural.height()));
    layOutLines(layout->text, w, m_frame.height());
    const double x = std::round(float(m_frame.width() / 2 - w / 2));
    layout->block = QRectF(x, m_frame.height() - BottomMargin - h, w, h);
    return layout;
}

QRectF QVSubtitlesLayer::textBlockRect() const {
    const auto layout = layoutText();
    return layout ? layout->block : QRectF();
}

void QVSubtitlesLayer::drawInContext(QPainter& painter) {
    if (m_rendered.isNull()) {
        const auto layout = layoutText();
        if (!layout)
            return;
        // The block with room for the background and the outline, clipped to the layer.
        const QRectF area = layout->block.adjusted(-8, -8, 8, 8).intersected(QRectF(QPointF(0, 0), m_frame.size()));
        if (area.isEmpty())
            return;
        const double scale = std::max(1.0, m_contentsScale);
        const auto blank = [&] {
            QImage image((area.size() * scale).toSize().expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(scale);
            image.fill(Qt::transparent);
            return image;
        };
        QImage text = blank();
        {
            QPainter painter(&text);
            painter.setRenderHint(QPainter::Antialiasing);
            layout->text.draw(&painter, layout->block.topLeft() - area.topLeft());
        }
        m_rendered = blank();
        m_renderedAt = area.topLeft();
        QPainter image(&m_rendered);
        image.setRenderHint(QPainter::Antialiasing);
        if (m_background) {
            QPainterPath box;
            box.addRoundedRect(layout->block.adjusted(-5, -5, 5, 5).translated(-area.topLeft()), 3, 3);
            image.fillPath(box, *m_background);
        }
        if (m_stroke && m_font)
            image.drawImage(QPointF(0, 0), outlineOf(text, *m_stroke, std::max(1.0, m_font->pixelSize() * 0.03)));
        image.drawImage(QPointF(0, 0), text);
    }
    painter.drawImage(m_renderedAt, m_rendered);
}
