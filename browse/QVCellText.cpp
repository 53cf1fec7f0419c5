#include "browse/QVCellText.h"

#include <QFontMetricsF>
#include <QTextLayout>

#include <cmath>

namespace {
// More characters than any cell shows on its few lines.
constexpr qsizetype LongestShownText = 1024;
} // namespace

QVCellText QVCellText::layout(const QString& text, const QFont& font, qreal width, qreal maxHeight) {
    QVCellText result;
    const QFontMetricsF metrics(font);
    result.lineHeight = std::round(metrics.lineSpacing());
    if (text.isEmpty() || width <= 0 || result.lineHeight <= 0)
        return result;
    const int maxLines = std::max(1, int(maxHeight / result.lineHeight));
    QString shown = text.left(LongestShownText);
    shown.replace(QLatin1Char('\n'), QLatin1Char(' '));
    QTextLayout textLayout(shown, font);
    textLayout.beginLayout();
    int start = 0;
    for (int line = 0; line < maxLines; ++line) {
        QTextLine textLine = textLayout.createLine();
        if (!textLine.isValid())
            break;
        textLine.setLineWidth(width);
        if (line == maxLines - 1) {
            result.lines << metrics.elidedText(shown.mid(start), Qt::ElideRight, width);
            break;
        }
        result.lines << shown.mid(start, textLine.textLength()).trimmed();
        start += textLine.textLength();
    }
    textLayout.endLayout();
    return result;
}
