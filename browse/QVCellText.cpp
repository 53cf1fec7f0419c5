#include "browse/QVCellText.h"

#include <QFontMetricsF>
#include <QTextLayout>
#include <QTextOption>

#include <cmath>

namespace {
// More characters than any cell shows on its few lines.
constexpr qsizetype LongestShownText = 1024;

// The start of a text, never ending inside a surrogate pair.
QString startOf(const QString& text) {
    qsizetype length = std::min(text.size(), LongestShownText);
    if (length < text.size() && length > 0 && text.at(length - 1).isHighSurrogate())
        --length;
    return text.left(length);
}
} // namespace

QVCellText QVCellText::layout(const QString& text, const QFont& font, qreal width, qreal maxHeight) {
    QVCellText result;
    const QFontMetricsF metrics(font);
    result.lineHeight = std::round(metrics.lineSpacing());
    if (text.isEmpty() || width <= 0 || result.lineHeight <= 0)
        return result;
    const int maxLines = std::max(1, int(maxHeight / result.lineHeight));
    QString shown = startOf(text);
    shown.replace(QLatin1Char('\n'), QLatin1Char(' '));
    QTextLayout textLayout(shown, font);
    // A file name has no spaces ("Another.Show.S01E01.720p.mkv"): a run wider than the
    // cell breaks where it must, so that every line fits and the name reads from its start.
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    textLayout.setTextOption(option);
    textLayout.beginLayout();
    int start = 0;
    for (int line = 0; line < maxLines; ++line) {
        QTextLine textLine = textLayout.createLine();
        if (!textLine.isValid())
            break;
        textLine.setLineWidth(width);
        if (line == maxLines - 1) {
            result.lines << metrics.elidedText(shown.mid(start).trimmed(), Qt::ElideRight, width);
            break;
        }
        result.lines << shown.mid(start, textLine.textLength()).trimmed();
        start += textLine.textLength();
    }
    textLayout.endLayout();
    return result;
}
