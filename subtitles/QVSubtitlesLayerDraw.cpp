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
    if (m_stroke && m_font) {
        // A stroke of 3 % of the font size, over the filled glyphs.
        QPen outline(*m_stroke, m_font->pixelSize() * 0.03 * 2);
        outline.setJoinStyle(Qt::RoundJoin);
        base.setTextOutline(outline);
    }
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
    const auto layout = layoutText();
    if (!layout)
        return;
    painter.save();
    painter.setClipRect(QRectF(QPointF(0, 0), m_frame.size()));
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_background) {
        QPainterPath box;
        box.addRoundedRect(layout->block.adjusted(-5, -5, 5, 5), 3, 3);
        painter.fillPath(box, *m_background);
    }
    layout->text.draw(&painter, layout->block.topLeft());
    painter.restore();
}
