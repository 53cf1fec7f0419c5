#include "browse/QVCellText.h"

#include <QFontMetricsF>
#include <QTextLayout>
#include <QTextOption>

#include <cmath>

namespace {
// More characters than any cell shows on its few lines.
constexpr qsizetype LongestShownText = 1024;

constexpr QChar BreakOpportunity(0x200B); // zero-width space

// The start of a text, never ending inside a surrogate pair.
QString startOf(const QString& text) {
    qsizetype length = std::min(text.size(), LongestShownText);
    if (length < text.size() && length > 0 && text.at(length - 1).isHighSurrogate())
        --length;
    return text.left(length);
}

// Line breaking sees no break after a dot followed by a letter ("Film.mp4" is one word):
// each such dot becomes a place to break, so that a name wider than its cell breaks
// between its parts and its extension stays whole, rather than anywhere inside a part.
QString withBreaksAfterDots(const QString& text) {
    QString marked;
    marked.reserve(text.size() + text.size() / 4);
    for (qsizetype i = 0; i < text.size(); ++i) {
        marked += text.at(i);
        if (text.at(i) == u'.' && i + 1 < text.size() && !text.at(i + 1).isSpace() && text.at(i + 1) != u'.')
            marked += BreakOpportunity;
    }
    return marked;
}

QString shownLine(QString line) {
    return line.remove(BreakOpportunity).trimmed();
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
    shown = withBreaksAfterDots(shown);
    QTextLayout textLayout(shown, font);
    // A file name has no spaces ("Another.Show.S01E01.720p.mkv"): it breaks after its dots,
    // and a part wider than the cell breaks where it must, so that every line fits and the
    // name reads from its start.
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
            result.lines << metrics.elidedText(shownLine(shown.mid(start)), Qt::ElideRight, width);
            break;
        }
        result.lines << shownLine(shown.mid(start, textLine.textLength()));
        start += textLine.textLength();
    }
    textLayout.endLayout();
    return result;
}
